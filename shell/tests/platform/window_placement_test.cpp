#include "platform/common/window_placement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ovrin::platform {
namespace {

// The main window: 1280 x 820 client, at least 980 x 640, centred.
PlacementRequest mainWindow(PixelRect workArea, double scale) {
  PlacementRequest r;
  r.workArea = workArea;
  r.scale = scale;
  // A Windows 10/11 frame: 8 px borders and a 31 px title bar at 100 %, scaled with the monitor.
  const auto px = [scale](int n) { return static_cast<int>(std::lround(n * scale)); };
  r.frame = {px(8), px(31), px(8), px(8)};
  r.width = 1280;
  r.height = 820;
  r.minWidth = 980;
  r.minHeight = 640;
  return r;
}

struct Case {
  const char* name;
  PixelRect workArea;
  double scale;
  PixelRect window;
  int minTrackWidth, minTrackHeight;
};

TEST(WindowPlacement, PlacesTheMainWindowInsideTheWorkArea) {
  const Case cases[] = {
      // Fits: the wanted size, centred. (Frame at 125 %: 10, 39, 10, 10; at 150 %: 12, 47, 12, 12.)
      {"1080p at 100 %", {0, 0, 1920, 1040}, 1.0, {312, 90, 312 + 1296, 90 + 859}, 996, 679},
      {"1440p at 125 %", {0, 0, 2560, 1400}, 1.25, {470, 163, 470 + 1620, 163 + 1074}, 1245, 849},
      {"4K at 150 %", {0, 0, 3840, 2100}, 1.5, {948, 405, 948 + 1944, 405 + 1289}, 1494, 1019},
      {"4K at 200 %", {0, 0, 3840, 2100}, 2.0, {624, 191, 624 + 2592, 191 + 1718}, 1992, 1358},
      // Too tall or too wide: the work area, the minimum still held where it fits.
      {"1080p laptop at 150 %", {0, 0, 1920, 1040}, 1.5, {0, 0, 1920, 1040}, 1494, 1019},
      {"1080p laptop at 125 %", {0, 0, 1920, 1040}, 1.25, {150, 0, 150 + 1620, 1040}, 1245, 849},
      {"1366 x 768 at 100 %", {0, 0, 1366, 728}, 1.0, {35, 0, 35 + 1296, 728}, 996, 679},
      // Smaller than the minimum: the minimum gives way to the work area.
      {"1366 x 768 at 125 %", {0, 0, 1366, 728}, 1.25, {0, 0, 1366, 728}, 1245, 728},
      {"1080p at 200 %", {0, 0, 1920, 1040}, 2.0, {0, 0, 1920, 1040}, 1920, 1040},
      {"1366 x 768 at 200 %", {0, 0, 1366, 728}, 2.0, {0, 0, 1366, 728}, 1366, 728},
      // The work area need not start at 0: taskbar at the top, a second monitor on the left.
      {"taskbar at the top", {0, 48, 1920, 1080}, 1.0, {312, 48 + 86, 312 + 1296, 48 + 86 + 859}, 996, 679},
      {"monitor left of the primary", {-1920, 0, 0, 1040}, 1.5, {-1920, 0, 0, 1040}, 1494, 1019},
      {"monitor right of the primary", {1920, 0, 4480, 1400}, 1.0, {1920 + 632, 270, 1920 + 632 + 1296, 270 + 859}, 996, 679},
  };
  for (const Case& c : cases) {
    const Placement p = placeWindow(mainWindow(c.workArea, c.scale));
    EXPECT_EQ(p.window, c.window) << c.name << ": got " << p.window.left << "," << p.window.top << " "
                                  << p.window.width() << "x" << p.window.height();
    EXPECT_EQ(p.minTrackWidth, c.minTrackWidth) << c.name;
    EXPECT_EQ(p.minTrackHeight, c.minTrackHeight) << c.name;
  }
}

// Whatever the screen and scale: inside the work area, centred, no smaller than the minimum
// (or the work area), no larger than the wanted size.
TEST(WindowPlacement, StaysInsideEveryWorkAreaAtEveryScale) {
  const PixelRect workAreas[] = {{0, 0, 1366, 728},    {0, 0, 1280, 680},  {0, 0, 1920, 1040}, {0, 40, 1920, 1080},
                                 {0, 0, 2560, 1400},   {0, 0, 3840, 2100}, {-1280, -200, 0, 824}, {0, 0, 800, 560}};
  for (const PixelRect& work : workAreas) {
    for (double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.25, 2.5, 3.0}) {
      const PlacementRequest r = mainWindow(work, scale);
      const Placement p = placeWindow(r);
      const PixelRect& w = p.window;
      SCOPED_TRACE(testing::Message() << work.width() << "x" << work.height() << " at " << scale);
      EXPECT_GE(w.left, work.left);
      EXPECT_GE(w.top, work.top);
      EXPECT_LE(w.right, work.right);
      EXPECT_LE(w.bottom, work.bottom);
      EXPECT_LE(std::abs((w.left - work.left) - (work.right - w.right)), 1);
      EXPECT_LE(std::abs((w.top - work.top) - (work.bottom - w.bottom)), 1);
      EXPECT_GE(w.width(), p.minTrackWidth);
      EXPECT_GE(w.height(), p.minTrackHeight);
      EXPECT_EQ(p.minTrackWidth, std::min(static_cast<int>(std::lround(980 * scale)) + r.frame.left + r.frame.right, work.width()));
      EXPECT_EQ(p.minTrackHeight, std::min(static_cast<int>(std::lround(640 * scale)) + r.frame.top + r.frame.bottom, work.height()));
      EXPECT_LE(w.width(), static_cast<int>(std::lround(1280 * scale)) + r.frame.left + r.frame.right);
      EXPECT_LE(w.height(), static_cast<int>(std::lround(820 * scale)) + r.frame.top + r.frame.bottom);
    }
  }
}

TEST(WindowPlacement, NotCentredStartsAtTheWorkAreasCorner) {
  PlacementRequest r = mainWindow({100, 50, 2660, 1450}, 1.0);
  r.centred = false;
  EXPECT_EQ(placeWindow(r).window, (PixelRect{100, 50, 100 + 1296, 50 + 859}));
}

// Popups: the page's requested size or 1024 x 768 client, never beyond the work area (the
// laptop screen cannot hold 768 logical pixels plus a frame even at 100 %).
TEST(WindowPlacement, PlacesPopupsLikeTheMainWindow) {
  const auto frameAt = [](double scale) {
    const auto px = [scale](int n) { return static_cast<int>(std::lround(n * scale)); };
    return FrameInsets{px(8), px(31), px(8), px(8)};
  };
  struct PopupCase {
    const char* name;
    PixelRect workArea;
    double scale;
    PopupSize asked;
    PixelRect window;
  };
  const PopupCase cases[] = {
      {"1080p at 100 %, default size", {0, 0, 1920, 1040}, 1.0, {}, {440, 116, 440 + 1040, 116 + 807}},
      {"1366 x 768 at 100 %, default size", {0, 0, 1366, 728}, 1.0, {}, {163, 0, 163 + 1040, 728}},
      {"1366 x 768 at 150 %, default size", {0, 0, 1366, 728}, 1.5, {}, {0, 0, 1366, 728}},
      {"1080p at 100 %, the page's 600 x 400", {0, 0, 1920, 1040}, 1.0, {true, 600, 400}, {652, 300, 652 + 616, 300 + 439}},
      {"1080p at 200 %, the page's 600 x 400", {0, 0, 1920, 1040}, 2.0, {true, 600, 400}, {344, 81, 344 + 1232, 81 + 878}},
      {"1366 x 768, the page asks for more than the screen", {0, 0, 1366, 728}, 1.0, {true, 5000, 5000}, {0, 0, 1366, 728}},
      {"a size without a height is no size", {0, 0, 1920, 1040}, 1.0, {true, 600, 0}, {440, 116, 440 + 1040, 116 + 807}},
      {"the main window on a monitor left of the primary", {-1920, 0, 0, 1040}, 1.25, {}, {-1920 + 310, 15, -1920 + 310 + 1300, 15 + 1009}},
  };
  for (const PopupCase& c : cases) {
    const Placement p = placeWindow(popupRequest(c.workArea, c.scale, frameAt(c.scale), c.asked));
    EXPECT_EQ(p.window, c.window) << c.name << ": got " << p.window.left << "," << p.window.top << " "
                                  << p.window.width() << "x" << p.window.height();
  }
}

}  // namespace
}  // namespace ovrin::platform
