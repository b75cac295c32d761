// Where the main window opens and how small it may be dragged, as arithmetic on the monitor's
// work area: toolkit-free, so the rule is tested with a table over scales and screens.
#pragma once

namespace ovrin::platform {

// A rectangle in physical pixels, right and bottom exclusive (as Win32's RECT).
struct PixelRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const PixelRect&) const = default;
};

// What the frame (borders and title bar) adds around the client area, in physical pixels at
// the monitor's scale.
struct FrameInsets {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct PlacementRequest {
  PixelRect workArea;   // the monitor's work area (without the taskbar)
  double scale = 1.0;   // the monitor's scale factor (DPI / 96)
  FrameInsets frame;
  int width = 0, height = 0;        // wanted client size, logical pixels
  int minWidth = 0, minHeight = 0;  // minimum client size, logical pixels
  bool centred = true;
};

struct Placement {
  PixelRect window;                        // the outer window rectangle
  int minTrackWidth = 0, minTrackHeight = 0;  // smallest outer size dragging may give
};

// The outer size for the smallest client size, never larger than the work area: on a screen
// too small for it the window may still be made to fit.
void minimumTrackSize(const PlacementRequest& request, int& width, int& height);

// The window inside the work area: the wanted size where it fits, else as much of it as the
// work area holds; centred in the work area (its top-left corner when not centred).
Placement placeWindow(const PlacementRequest& request);

// A popup window (a remote session, a console page a script opens) keeps the main window's rule
// on the main window's monitor: the client size a page asked for in window.open's features
// where it gave one, else kPopupWidth x kPopupHeight, both logical pixels; centred; no minimum.
inline constexpr int kPopupWidth = 1024, kPopupHeight = 768;
struct PopupSize {
  bool given = false;  // the page's features named a width and a height
  int width = 0, height = 0;
};
PlacementRequest popupRequest(PixelRect workArea, double scale, FrameInsets frame, PopupSize asked);

}  // namespace ovrin::platform
