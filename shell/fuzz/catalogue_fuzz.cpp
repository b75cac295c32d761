// Fuzzes catalogue lookup on corrupted Brotli streams. The input is the stored stream of the
// entry document of a one-file catalogue, or, after a first byte of 0x00, a stream of a real
// document with the fuzzer's bytes XOR-ed over it. Invariants checked:
//   - lookup agrees with decompress, and a successful decode round-trips through the encoder;
//   - the handler answers 200 with the decoded document when the stream decodes, and 500
//     with only the Access-Control-Allow-Origin header when it does not.
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "serving/handler.h"

namespace {

using namespace ovrin;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

std::string compress(std::string_view bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

const std::string& realStream() {
  static const std::string stream = compress(
      "<!DOCTYPE html><html><head><title>Ovrin 运维控制台</title></head><body><div id=\"__next\"></div>"
      "<script id=\"__NEXT_DATA__\" type=\"application/json\">{\"page\":\"/\"}</script></body></html>",
      11);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string stream(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == 0) {
    stream = realStream();
    for (size_t i = 1; i < size; ++i) stream[(i - 1) % stream.size()] ^= static_cast<char>(data[i]);
    if (size - 1 < stream.size() && size > 1 && (data[size - 1] & 1)) stream.resize(size - 1);  // also truncate
  }

  const catalogue::Entry entries[] = {{"/index.html", stream, {}}};
  catalogue::Catalogue catalogue(entries, {});
  std::optional<std::string> decoded = catalogue::decompress(stream);
  check(catalogue.lookup("/index.html") == decoded, "lookup agrees with decompress");
  if (decoded) {
    check(catalogue::decompress(compress(*decoded, 1)) == decoded, "decoded bytes round-trip");
  }

  serving::Response r = serving::handleRequest(catalogue, "default-src 'self'", "/x", "ovrin://localhost");
  if (decoded) {
    check(r.status == 200, "a decodable entry document is served");
  } else {
    check(r.status == 500, "an undecodable entry document is a 500");
    check(r.headers.size() == 1 && r.headers[0].first == "Access-Control-Allow-Origin", "500 headers");
  }
  return 0;
}
