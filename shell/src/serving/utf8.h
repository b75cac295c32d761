// Lossy UTF-8: every maximal invalid subsequence becomes U+FFFD, as browsers decode it.
#pragma once

#include <string>
#include <string_view>

namespace ovrin::serving {

// Length of the longest valid UTF-8 prefix of `bytes`.
size_t validUtf8Prefix(std::string_view bytes) noexcept;

// `bytes` with invalid sequences replaced by U+FFFD. Valid input is moved through unchanged,
// without a copy.
std::string toValidUtf8(std::string bytes);

}  // namespace ovrin::serving
