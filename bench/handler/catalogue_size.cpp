// Prints the embedded catalogue's figures as JSON: keys, distinct stored streams, the raw
// bytes of every file and the compressed bytes actually stored (shared streams once).
#include <cstdio>
#include <set>

#include "catalogue/catalogue.h"

int main() {
  const auto& catalogue = ovrin::catalogue::embedded();
  std::set<const char*> distinct;
  std::size_t raw = 0, compressed = 0, keys = 0;
  for (const auto& entry : catalogue.entries()) {
    ++keys;
    raw += catalogue.lookup(entry.key).value_or("").size();
    if (distinct.insert(entry.stream.data()).second) compressed += entry.stream.size();
  }
  std::printf("{\"keys\":%zu,\"distinct\":%zu,\"raw\":%zu,\"compressed\":%zu}\n", keys, distinct.size(), raw,
              compressed);
  return 0;
}
