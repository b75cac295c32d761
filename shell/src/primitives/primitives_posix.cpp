// Linux: random bytes from getrandom, SHA-256 and Base64 from GLib.
#include "primitives/primitives.h"

#include <glib.h>
#include <sys/random.h>

#include <memory>
#include <stdexcept>

namespace ovrin::primitives {

void fillRandom(unsigned char* out, std::size_t size) {
  // With flags 0 getrandom waits until the kernel's generator is ready. It may return fewer bytes
  // than asked or be interrupted, which fillFrom handles.
  fillFrom([](unsigned char* to, std::size_t n) { return static_cast<long>(getrandom(to, n, 0)); }, out, size);
}

std::string sha256(std::string_view data) {
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(g_checksum_new(G_CHECKSUM_SHA256),
                                                                   &g_checksum_free);
  if (!checksum) throw std::runtime_error("SHA-256 through GLib failed");
  g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(data.data()), static_cast<gssize>(data.size()));
  std::string digest(32, '\0');
  // The length goes in as the room available and comes back as the bytes written, 32 for SHA-256.
  gsize length = digest.size();
  g_checksum_get_digest(checksum.get(), reinterpret_cast<guint8*>(digest.data()), &length);
  return digest;
}

std::string base64(std::string_view bytes) {
  // GLib allocates the text, so g_free must release it; the return copies it into a string first.
  std::unique_ptr<gchar, decltype(&g_free)> text(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
  return text.get();
}

}  // namespace ovrin::primitives
