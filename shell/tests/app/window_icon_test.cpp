// The window icon compiled into the executable: a white shield centred on the brand blue.
#include "ovrin/window_icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using Pixel = std::array<std::uint8_t, 4>;

Pixel at(int x, int y) {
  const auto pixels = ovrin::icon::windowIcon();
  const auto i = static_cast<std::size_t>((y * ovrin::icon::kWindowIconSize + x) * 4);
  return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
}

constexpr Pixel kBrand = {0x00, 0x87, 0xff, 0xff};
constexpr Pixel kWhite = {0xff, 0xff, 0xff, 0xff};

TEST(WindowIcon, IsThirtyTwoSquareRgbaRowsTopToBottom) {
  ASSERT_EQ(ovrin::icon::windowIcon().size(), 32u * 32u * 4u);
  struct Case {
    int x, y;
    Pixel expected;
    const char* where;
  };
  // The shield spans x 5..26 and y 4..28 at this size: its flat top edge is at y 4 and its
  // point at y 28, so a flipped image shows up at (16, 5) and (16, 27).
  const Case cases[] = {
      {0, 0, kBrand, "top-left corner"},     {31, 0, kBrand, "top-right corner"},
      {0, 31, kBrand, "bottom-left corner"}, {31, 31, kBrand, "bottom-right corner"},
      {16, 16, kWhite, "centre"},            {16, 5, kWhite, "below the top edge"},
      {16, 2, kBrand, "above the shield"},   {6, 26, kBrand, "beside the point"},
      {25, 26, kBrand, "beside the point"},  {2, 16, kBrand, "left margin"},
  };
  for (const auto& c : cases) EXPECT_EQ(at(c.x, c.y), c.expected) << c.where << " (" << c.x << ", " << c.y << ")";
}

TEST(WindowIcon, IsOpaqueAndMirrorSymmetric) {
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      EXPECT_EQ(at(x, y)[3], 0xff) << x << "," << y;
      // the artwork is symmetric about x = 16; antialiasing of the slanted edges differs a little
      // between the sides, a shifted or cut shield by far more
      const Pixel a = at(x, y), b = at(31 - x, y);
      for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(a[ch], b[ch], 32) << x << "," << y;
    }
  }
}

}  // namespace
