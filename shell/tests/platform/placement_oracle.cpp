// placement_oracle: the window placement rule (platform/common/window_placement.cpp) as a command, for
// the Windows suite, which reads where ovrin-console.exe's windows really opened under Wine from
// the test runtime's log and asks this what the rule says for that work area, scale and frame.
//
//   placement_oracle --work L,T,R,B --scale S --frame W,H --client W,H --minimum W,H
//   placement_oracle --work L,T,R,B --scale S --frame W,H --popup [W,H]
//
// --frame is what the frame adds in all (outer size minus client size, physical pixels): the
// rule only ever adds the two sides together. --client and --minimum are the main window's
// wanted and smallest client sizes in logical pixels; --popup asks for a popup's placement, with
// the size the page gave in its window features or, without one, the popups' default size.
// Prints one JSON object: the outer window rectangle, the smallest outer size dragging may
// give, the wanted client size in physical pixels and whether the wanted window fits the work
// area.
#include "platform/common/window_placement.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace ovrin::platform;

[[noreturn]] void usage(const std::string& why) {
  std::cerr << "placement_oracle: " << why << "\n"
            << "usage: placement_oracle --work L,T,R,B --scale S --frame W,H (--client W,H --minimum W,H | --popup [W,H])\n";
  std::exit(2);
}

std::optional<std::pair<int, int>> pair(const std::string& text) {
  int a = 0, b = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%d,%d%c", &a, &b, &tail) != 2) return std::nullopt;
  return std::pair{a, b};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<PixelRect> work;
  std::optional<double> scale;
  std::optional<std::pair<int, int>> frame, client, minimum, popupSize;
  bool popup = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--work") {
      PixelRect r;
      char tail = 0;
      const std::string v = value();
      if (std::sscanf(v.c_str(), "%d,%d,%d,%d%c", &r.left, &r.top, &r.right, &r.bottom, &tail) != 4) usage("--work " + v);
      work = r;
    } else if (arg == "--scale") {
      const std::string v = value();
      char* end = nullptr;
      scale = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end || *scale <= 0) usage("--scale " + v);
    } else if (arg == "--frame" || arg == "--client" || arg == "--minimum") {
      const std::string v = value();
      const auto p = pair(v);
      if (!p) usage(arg + " " + v);
      (arg == "--frame" ? frame : arg == "--client" ? client : minimum) = p;
    } else if (arg == "--popup") {
      popup = true;
      if (i + 1 < argc && argv[i + 1][0] != '-') {
        popupSize = pair(argv[++i]);
        if (!popupSize) usage(std::string("--popup ") + argv[i]);
      }
    } else {
      usage("unknown argument " + arg);
    }
  }
  if (!work || !scale || !frame) usage("--work, --scale and --frame are needed");
  if (!popup && (!client || !minimum)) usage("the main window needs --client and --minimum");

  const FrameInsets insets{frame->first, frame->second, 0, 0};
  PlacementRequest request;
  if (popup) {
    request = popupRequest(*work, *scale, insets,
                           popupSize ? PopupSize{true, popupSize->first, popupSize->second} : PopupSize{});
  } else {
    request.workArea = *work;
    request.scale = *scale;
    request.frame = insets;
    request.width = client->first;
    request.height = client->second;
    request.minWidth = minimum->first;
    request.minHeight = minimum->second;
  }
  const Placement placed = placeWindow(request);
  // The same request on a work area that holds anything: the window the rule wants before the
  // screen limits it.
  PlacementRequest unbounded = request;
  unbounded.workArea = {0, 0, 1 << 20, 1 << 20};
  const PixelRect wanted = placeWindow(unbounded).window;

  const nlohmann::json out = {
      {"window", {{"left", placed.window.left}, {"top", placed.window.top}, {"right", placed.window.right}, {"bottom", placed.window.bottom}}},
      {"minTrack", {{"width", placed.minTrackWidth}, {"height", placed.minTrackHeight}}},
      {"wantedClient", {{"width", wanted.width() - frame->first}, {"height", wanted.height() - frame->second}}},
      {"fits", wanted.width() <= work->width() && wanted.height() <= work->height()},
  };
  std::cout << out.dump() << "\n";
  return 0;
}
