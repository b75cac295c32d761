# cmake -DINPUT=<raw rgba file> -DOUTPUT=<.cpp> -DSIZE=<pixels> -P embed-rgba.cmake
# Turns the raw RGBA rendering of the window icon into a C++ array.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
math(EXPR expected "${SIZE} * ${SIZE} * 4")
if(NOT bytes EQUAL expected)
  message(FATAL_ERROR "${INPUT}: ${bytes} bytes, expected ${expected}")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " body "${body}")
file(WRITE ${OUTPUT} "// Generated from packaging/icon.svg at build time; do not edit.
#include \"ovrin/window_icon.h\"

#include <array>

namespace ovrin::icon {
namespace {
constexpr std::array<std::uint8_t, ${expected}> kPixels = {
    ${body}
};
static_assert(kWindowIconSize == ${SIZE});
}  // namespace

std::span<const std::uint8_t> windowIcon() { return kPixels; }

}  // namespace ovrin::icon
")
