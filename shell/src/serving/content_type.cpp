/*
 * Picks a MIME type from a file's bytes first and its name second. contentTypeFor hands the body
 * to sniffContentType, which walks the signature table, then tries HTML, XML and shell script
 * text; an empty answer sends contentTypeFor on to the extension table and at last to "text/html".
 * The types returned are views of string literals, so they outlive the body and path passed in.
 * Both tables are constant, so calls share no changing state and may come in any order.
 */
#include "serving/content_type.h"

#include <array>
#include <cstring>

namespace ovrin::serving {

namespace {

// The size test comes first, so a short body is a plain mismatch and never read past its end:
// "ustar" at 257 needs at least 262 bytes. The first byte is compared before memcmp to drop most
// mismatches cheaply. magic must not be empty, because magic[0] is read.
bool at(std::string_view body, size_t offset, std::string_view magic) {
  return body.size() >= offset + magic.size() && body[offset] == magic[0] &&
         std::memcmp(body.data() + offset, magic.data(), magic.size()) == 0;
}

using namespace std::string_view_literals;

struct Signature {
  size_t offset;
  // Written with the sv suffix in the table because some signatures contain zero bytes; built from
  // a bare literal, "II*\0" would lose its last byte and "\0asm" would be empty.
  std::string_view magic;
  std::string_view type;
};

// Fixed-position signatures of binary formats. Checked in order; the first match wins.
constexpr std::array kSignatures{
    // Images
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{8, "WEBP"sv, "image/webp"},  // with RIFF at 0, checked below
    Signature{0, "BM"sv, "image/bmp"},  // with four zero bytes at 6, checked below
    Signature{0, "II*\0"sv, "image/tiff"},
    Signature{0, "MM\0*"sv, "image/tiff"},
    Signature{0, "\0\0\1\0"sv, "image/vnd.microsoft.icon"},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    Signature{0, "\xFF\x0A"sv, "image/jxl"},
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{4, "ftypheic"sv, "image/heic"},
    Signature{4, "ftypheix"sv, "image/heic"},
    Signature{4, "ftypmif1"sv, "image/heif"},
    // Audio
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "\xFF\xFB"sv, "audio/mpeg"},
    Signature{0, "\xFF\xF3"sv, "audio/mpeg"},
    Signature{0, "\xFF\xF2"sv, "audio/mpeg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{8, "WAVE"sv, "audio/x-wav"},  // with RIFF at 0
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{0, "#!AMR"sv, "audio/amr"},
    Signature{4, "ftypM4A"sv, "audio/m4a"},
    // Video
    Signature{4, "ftypqt"sv, "video/quicktime"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{8, "AVI "sv, "video/x-msvideo"},  // with RIFF at 0
    Signature{0, "FLV\x01"sv, "video/x-flv"},
    // Archives
    Signature{0, "PK\x03\x04"sv, "application/zip"},  // office documents refined below
    Signature{0, "PK\x05\x06"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "\xFD" "7zXZ\0"sv, "application/x-xz"},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    Signature{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "application/x-ole-storage"},
    // Fonts
    Signature{0, "wOFF"sv, "application/font-woff"},
    Signature{0, "wOF2"sv, "application/font-woff"},
    Signature{0, "\0\1\0\0\0"sv, "application/font-sfnt"},
    Signature{0, "OTTO"sv, "application/font-sfnt"},
    // Executables and bytecode
    Signature{0, "\x7F" "ELF"sv, "application/x-executable"},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    Signature{0, "\xCF\xFA\xED\xFE"sv, "application/x-mach-binary"},
    Signature{0, "\xCE\xFA\xED\xFE"sv, "application/x-mach-binary"},
    Signature{0, "\0asm"sv, "application/wasm"},
    Signature{0, "dex\n"sv, "application/vnd.android.dex"},
};

bool isHtmlSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Only text is folded to upper case, so prefix must already be upper case: "<html" matches
// "<HTML", but a lower-case prefix letter could never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = text[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a -= 32;
    if (a != b) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 17> kHtmlStarts{
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV", "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR",    "<P",   "<!--",
};

// Leading white space is skipped, so a body of nothing but spaces leaves an empty text and gives
// false.
bool looksLikeHtml(std::string_view body) {
  size_t i = 0;
  while (i < body.size() && isHtmlSpace(body[i])) ++i;
  std::string_view text = body.substr(i);
  for (std::string_view start : kHtmlStarts) {
    // The character after the tag name must be '>' or a space, which keeps "<B" from matching
    // "<BODY>" or "<BR>" and makes the order of the list irrelevant. A body that ends right after
    // the name does not count.
    if (startsWithNoCase(text, start) && text.size() > start.size() &&
        (text[start.size()] == '>' || text[start.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

// Member names are stored uncompressed in a zip, so a plain text search finds them. It covers the
// first 4096 bytes, or the whole body when shorter, and the folders are tried in a fixed order
// whatever their position; with none found the file stays a plain zip.
std::string_view refineZip(std::string_view body) {
  // Office Open XML packages are zip files whose first member lives under a telling folder.
  std::string_view head = body.substr(0, 4096);
  if (head.find("word/") != std::string_view::npos) {
    return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  }
  if (head.find("xl/") != std::string_view::npos) {
    return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  }
  if (head.find("ppt/") != std::string_view::npos) {
    return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  }
  return "application/zip";
}

struct Extension {
  std::string_view ext;
  std::string_view type;
};

constexpr std::array kExtensions{
    Extension{"css", "text/css"},
    Extension{"less", "text/css"},
    Extension{"sass", "text/css"},
    Extension{"styl", "text/css"},
    Extension{"csv", "text/csv"},
    Extension{"html", "text/html"},
    Extension{"ico", "image/vnd.microsoft.icon"},
    Extension{"js", "text/javascript"},
    Extension{"mjs", "text/javascript"},
    Extension{"json", "application/json"},
    Extension{"jsonld", "application/ld+json"},
    Extension{"mp4", "video/mp4"},
    Extension{"bin", "application/octet-stream"},
    Extension{"rtf", "application/rtf"},
    Extension{"svg", "image/svg+xml"},
    Extension{"txt", "text/plain"},
};

}  // namespace

// Table order matters where signatures overlap: "ftypqt" and the image and audio brands must stand
// before the bare "ftyp", which would otherwise claim them all as video/mp4.
std::string_view sniffContentType(std::string_view body) {
  for (const Signature& s : kSignatures) {
    if (!at(body, s.offset, s.magic)) continue;
    // Offset 8 itself selects this check, so any signature added at that offset will also require
    // RIFF at 0.
    if (s.offset == 8 && !at(body, 0, "RIFF")) continue;
    // "BM" is short enough to open ordinary text, so the zero bytes are required too; "BMW models"
    // fails here and the search goes on.
    if (s.type == "image/bmp" && !at(body, 6, "\0\0\0\0"sv)) continue;
    if (s.type == "application/zip" && s.magic == "PK\x03\x04"sv) return refineZip(body);
    return s.type;
  }
  if (looksLikeHtml(body)) return "text/html";
  // Unlike HTML, these two must start at the very first byte; a leading space or newline defeats
  // them.
  if (at(body, 0, "<?xml")) return "text/xml";
  if (at(body, 0, "#!")) return "text/x-shellscript";
  return {};
}

std::string_view contentTypeFor(std::string_view path, std::string_view body) {
  // An SVG may open with "<?xml" or a comment, which sniffing would report as text/xml or
  // text/html, so the extension decides. The test is case-sensitive.
  if (!path.ends_with(".svg")) {
    if (std::string_view sniffed = sniffContentType(body); !sniffed.empty()) return sniffed;
  }
  // The last dot of the whole path counts, even one in a folder name: "v1.2/page" gives "2/page",
  // which matches no entry and ends as text/html.
  if (size_t dot = path.rfind('.'); dot != std::string_view::npos) {
    std::string_view ext = path.substr(dot + 1);
    for (const Extension& e : kExtensions) {
      if (e.ext == ext) return e.type;
    }
  }
  return "text/html";
}

}  // namespace ovrin::serving
