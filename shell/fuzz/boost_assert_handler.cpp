// Boost's assertions in the fuzz build: every one aborts, as without this handler, except one
// of Beast's (Boost 1.81's basic_parser::parse_chunk_header) that does not hold for valid input.
// When the last chunk of a body ("0\r\n") is its first, and its trailer has not come whole, the
// parser is called again with the same bytes plus more, and asserts that at least five are there,
// counting the CRLF that ends a preceding chunk. With no preceding chunk, three are enough
// ("0\r\n" trickled in one byte at a time meets it); the code after the assertion reads only
// what it has found, and release builds compile the assertion out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boost {

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
  if (std::strcmp(expr, "n >= 5") == 0 && std::strstr(function, "parse_chunk_header") != nullptr) return;
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed%s%s.\n", file, line, function, expr, msg ? ": " : "",
               msg ? msg : "");
  std::fflush(stderr);
  std::abort();
}

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  assertion_failed_msg(expr, nullptr, function, file, line);
}

}  // namespace boost
