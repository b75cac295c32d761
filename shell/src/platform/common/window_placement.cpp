/*
 * Turns logical client sizes into an outer window rectangle in physical pixels: scale, add the
 * frame, raise to the minimum, cap to the work area, then position.
 */
#include "platform/common/window_placement.h"

#include <algorithm>
#include <cmath>

namespace ovrin::platform {
namespace {

// Rounds to the nearest pixel, halves away from zero: 1023 at 1.5 gives 1535.
int physical(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

}  // namespace

void minimumTrackSize(const PlacementRequest& r, int& width, int& height) {
  width = std::min(physical(r.minWidth, r.scale) + r.frame.left + r.frame.right, r.workArea.width());
  height = std::min(physical(r.minHeight, r.scale) + r.frame.top + r.frame.bottom, r.workArea.height());
}

Placement placeWindow(const PlacementRequest& r) {
  Placement p;
  minimumTrackSize(r, p.minTrackWidth, p.minTrackHeight);
  const int wantedWidth = std::max(physical(r.width, r.scale) + r.frame.left + r.frame.right, p.minTrackWidth);
  const int wantedHeight = std::max(physical(r.height, r.scale) + r.frame.top + r.frame.bottom, p.minTrackHeight);
  // The minimum is already capped to the work area, so this cap cannot undercut it.
  const int width = std::min(wantedWidth, r.workArea.width());
  const int height = std::min(wantedHeight, r.workArea.height());
  int left = r.workArea.left, top = r.workArea.top;
  if (r.centred) {
    // An odd spare pixel falls on the right: 1921 - 1536 leaves 192 before and 193 after.
    left += (r.workArea.width() - width) / 2;
    top += (r.workArea.height() - height) / 2;
  }
  p.window = {left, top, left + width, top + height};
  return p;
}

PlacementRequest popupRequest(PixelRect workArea, double scale, FrameInsets frame, PopupSize asked) {
  PlacementRequest r;
  r.workArea = workArea;
  r.scale = scale;
  r.frame = frame;
  // One non-positive dimension discards both, so asked and default sizes never mix.
  const bool given = asked.given && asked.width > 0 && asked.height > 0;
  r.width = given ? asked.width : kPopupWidth;
  r.height = given ? asked.height : kPopupHeight;
  r.centred = true;
  return r;
}

}  // namespace ovrin::platform
