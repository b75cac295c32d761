// catalogue-gen: build step that turns the pages' static export into C++ source.
//   catalogue-gen <export folder> <output.cpp> [function name, default "embedded"]
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>

#include "export.h"

// Exits with 2 for a wrong argument count, 1 for any exception and 0 on success, so a build can
// stop on failure.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: catalogue-gen <export folder> <output.cpp> [function name]\n");
    return 2;
  }
  std::string function = argc == 4 ? argv[3] : "embedded";
  try {
    auto catalogue = ovrin::catalogue_gen::readExport(argv[1]);
    // The source is complete in memory before the output is opened and truncated, so a bad export
    // leaves an earlier output file untouched.
    std::string source = ovrin::catalogue_gen::emitSource(catalogue, function);

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << source;
    // Flushing here brings out a failed open or write before success is reported.
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    // Counts each distinct stream once, whereas rawBytes counts shared content once per key.
    size_t compressed = 0;
    for (const std::string& v : catalogue.values) compressed += v.size();
    std::printf("catalogue-gen: %s: %zu keys, %zu distinct values, %zu bytes of files, %zu bytes of streams\n",
                function.c_str(), catalogue.entries.size(), catalogue.values.size(), catalogue.rawBytes, compressed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "catalogue-gen: %s\n", e.what());
    return 1;
  }
  return 0;
}
