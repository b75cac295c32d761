#include "export.h"

#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "catalogue/placeholders.h"
#include "document.h"

namespace ovrin::catalogue_gen {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  return std::move(bytes).str();
}

std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal holding exactly `bytes`: printable ASCII as is, the rest as
// three-digit octal escapes (which, unlike \x, never swallow a following character).
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  out.reserve(bytes.size() * 3 + 8);
  static const char* digits = "01234567";
  size_t column = 0;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      column += 1;
    } else {
      out += '\\';
      out += digits[(c >> 6) & 7];
      out += digits[(c >> 3) & 7];
      out += digits[c & 7];
      column += 4;
    }
    if (column >= 120) {  // adjacent literals are joined by the compiler
      out += "\"\n    \"";
      column = 0;
    }
  }
  out += "\"sv";
  return out;
}

// Why a file of the export cannot become an entry, or empty when it can. Only regular files
// can: a symbolic link would make the catalogue depend on whatever it points to at build time,
// and devices, pipes and sockets have no bytes to store.
std::string unstorable(fs::file_type type) {
  switch (type) {
    case fs::file_type::regular:
    case fs::file_type::directory:
      return {};
    case fs::file_type::symlink:
      return "a symbolic link";
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
    case fs::file_type::character:
      return "a device file";
    default:
      return "not a regular file";
  }
}

}  // namespace

GeneratedCatalogue readExport(const fs::path& root) {
  std::error_code error;
  if (!fs::is_directory(root, error)) throw std::runtime_error("not a folder: " + root.string());

  // Every regular file is an entry, dotfiles and dot-folders included: the export is exactly
  // what the pages may ask for. Anything else stops the build rather than go missing quietly.
  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    fs::path relative = fs::relative(it->path(), root);
    fs::file_type type = it->symlink_status().type();
    if (std::string why = unstorable(type); !why.empty()) {
      throw std::runtime_error("cannot store " + it->path().string() + " in the catalogue: it is " + why);
    }
    if (type == fs::file_type::regular) files.emplace_back("/" + relative.generic_string(), it->path());
  }
  std::sort(files.begin(), files.end());

  GeneratedCatalogue catalogue;
  std::map<std::string, size_t> valueOf;  // stored bytes → index of their stream
  for (const auto& [key, path] : files) {
    std::string bytes = readFile(path);
    GeneratedEntry entry{key, 0, {}};
    if (key.ends_with(".js")) catalogue.scriptHashes.push_back(hashSource(bytes));
    if (key.ends_with(".html")) {
      if (bytes.find(catalogue::kPlaceholderPrefix) != std::string::npos) {
        throw std::runtime_error(key + " already contains the nonce placeholder text \"" +
                                 std::string(catalogue::kPlaceholderPrefix) + "\"");
      }
      ProcessedDocument document = processDocument(bytes);
      bytes = std::move(document.html);
      entry.documentHashes = std::move(document.scriptHashes);
    }
    catalogue.rawBytes += bytes.size();
    auto [it, inserted] = valueOf.try_emplace(std::move(bytes), catalogue.values.size());
    if (inserted) catalogue.values.push_back(compress(it->first));
    entry.value = it->second;
    catalogue.entries.push_back(std::move(entry));
  }
  bool hasEntryDocument = std::any_of(catalogue.entries.begin(), catalogue.entries.end(),
                                      [](const GeneratedEntry& e) { return e.key == "/index.html"; });
  if (!hasEntryDocument) throw std::runtime_error("no entry document index.html in " + root.string());
  return catalogue;
}

std::string emitSource(const GeneratedCatalogue& catalogue, const std::string& function) {
  std::ostringstream out;
  out << "// Generated by catalogue-gen from the pages' static export. Do not edit.\n"
         "#include <span>\n#include <string_view>\n\n#include \"catalogue/catalogue.h\"\n\n"
         "namespace ovrin::catalogue {\n\nnamespace {\n\nusing namespace std::string_view_literals;\n\n";
  for (size_t i = 0; i < catalogue.values.size(); ++i) {
    out << "constexpr std::string_view kValue" << i << " =\n    " << literal(catalogue.values[i]) << ";\n";
  }
  out << "\n";
  if (catalogue.scriptHashes.empty()) {
    out << "constexpr std::span<const std::string_view> kScriptHashes{};\n";
  } else {
    out << "constexpr std::string_view kScriptHashes[] = {\n";
    for (const std::string& h : catalogue.scriptHashes) out << "    " << literal(h) << ",\n";
    out << "};\n";
  }
  for (size_t i = 0; i < catalogue.entries.size(); ++i) {
    const GeneratedEntry& e = catalogue.entries[i];
    if (e.documentHashes.empty()) continue;
    out << "constexpr std::string_view kDocumentHashes" << i << "[] = {\n";
    for (const std::string& h : e.documentHashes) out << "    " << literal(h) << ",\n";
    out << "};\n";
  }
  out << "\nconstexpr Entry kEntries[] = {\n";
  for (size_t i = 0; i < catalogue.entries.size(); ++i) {
    const GeneratedEntry& e = catalogue.entries[i];
    out << "    {" << literal(e.key) << ", kValue" << e.value << ", ";
    if (e.documentHashes.empty()) {
      out << "{}";
    } else {
      out << "kDocumentHashes" << i;
    }
    out << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
      << "const Catalogue& " << function << "() {\n"
      << "  static const Catalogue catalogue(kEntries, kScriptHashes);\n"
      << "  return catalogue;\n}\n\n}  // namespace ovrin::catalogue\n";
  return out.str();
}

}  // namespace ovrin::catalogue_gen
