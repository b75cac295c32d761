/*
 * Pins down the rule that picks a Content-Type from a request path and the first bytes of the
 * body. One table holds path, body and expected type, and a single loop passes each row to
 * contentTypeFor, so a new case is just a new row. The rows settle which rule wins: a recognised
 * signature or text opening beats the extension, a .svg path ignores the body, and an extension
 * outside the table gives text/html.
 */
#include <gtest/gtest.h>

#include "serving/content_type.h"

namespace ovrin::serving {
namespace {

using namespace std::string_view_literals;

// Rows that share a path but differ in body isolate one rule. With an empty body a.bin is
// application/octet-stream; with "RIFF", four more bytes and "WEBP" it is image/webp, and with
// "WAVE" in that last place audio/x-wav. The four bytes at offset 8 therefore choose among the
// RIFF types.
TEST(ContentType, ByPathAndBody) {
  const std::string_view html = "<!DOCTYPE html><html><head></head></html>";
  const std::string_view json = "{\"name\":\"Ovrin\"}";
  const std::string_view js = "(self.webpackChunk=self.webpackChunk||[]).push([[1],{}]);";
  const std::string_view css = "*,:after,:before{box-sizing:border-box}";
  const std::string_view svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
  // The sv suffix takes the length from the literal itself. Built from a plain char pointer, the
  // view would stop at the first NUL and keep only the eight signature bytes, without the IHDR
  // part.
  const std::string_view png = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv;
  struct Case {
    std::string_view path;
    // An empty body leaves nothing to recognise, so those rows test the extension alone: "a.less"
    // with "" must give text/css.
    std::string_view body;
    std::string_view type;
  } cases[] = {
      // The catalogue's own kinds of file.
      {"index.html", html, "text/html"},
      {"devices", html, "text/html"},               // judged by the request path, not the key
      {"no/such/page.png", html, "text/html"},      // fallback document: HTML by its body
      {"no/such/page.js", html, "text/html"},
      {"sw.js", js, "text/javascript"},
      {"_next/static/css/site.css", css, "text/css"},
      {"manifest.webmanifest", json, "text/html"},  // unknown extension
      {"icon.svg", svg, "image/svg+xml"},
      {"icon.svg", "<html> pretending"sv, "image/svg+xml"},  // no sniffing for .svg paths
      {"icon.svg", png, "image/svg+xml"},
      // The extension table.
      {"a.less", "", "text/css"},
      {"a.sass", "", "text/css"},
      {"a.styl", "", "text/css"},
      {"a.csv", "a,b", "text/csv"},
      {"a.ico", "", "image/vnd.microsoft.icon"},
      {"a.mjs", "export{}", "text/javascript"},
      {"a.json", json, "application/json"},
      {"a.jsonld", json, "application/ld+json"},
      {"a.mp4", "", "video/mp4"},
      {"a.bin", "", "application/octet-stream"},
      {"a.rtf", "", "application/rtf"},
      {"a.txt", "hello", "text/plain"},
      {"a.JS", js, "text/html"},         // extensions are case-sensitive
      {"a.js/b", js, "text/html"},       // the text after the last dot is "js/b"
      {"archive.tar.gz", "x", "text/html"},
      {"noextension", "plain", "text/html"},
      {"", "", "text/html"},
      // Signatures win over the extension.
      {"logo.txt", png, "image/png"},
      {"a.css", "\xFF\xD8\xFF\xE0"sv, "image/jpeg"},
      {"a.js", "GIF89a...."sv, "image/gif"},
      {"a.bin", "RIFF\0\0\0\0WEBPVP8 "sv, "image/webp"},
      {"a.bin", "RIFF\0\0\0\0WAVEfmt "sv, "audio/x-wav"},
      {"a.bin", "RIFF\0\0\0\0AVI LIST"sv, "video/x-msvideo"},
      {"a.bin", "\0\0\0\x18" "ftypmp42"sv, "video/mp4"},
      {"a.bin", "\0\0\0\x18" "ftypavif"sv, "image/avif"},
      {"a.bin", "ID3\3\0"sv, "audio/mpeg"},
      {"a.bin", "OggS\0"sv, "audio/ogg"},
      {"a.bin", "%PDF-1.7"sv, "application/pdf"},
      {"a.bin", "PK\3\4\x14\0\0\0word/document.xml"sv,
       "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.bin", "PK\3\4\x14\0\0\0other.txt"sv, "application/zip"},
      {"a.bin", "\x1F\x8B\x08"sv, "application/gzip"},
      {"a.bin", "wOF2\0\1"sv, "application/font-woff"},
      {"a.bin", "\x7F" "ELF\2\1"sv, "application/x-executable"},
      {"a.bin", "MZ\x90\0"sv, "application/vnd.microsoft.portable-executable"},
      {"a.bin", "\0asm\1\0\0\0"sv, "application/wasm"},
      {"a.bin", "BM\x36\0\0\0\0\0\0\0"sv, "image/bmp"},
      {"a.txt", "BMW cars"sv, "text/plain"},  // "BM" alone is not a bitmap
      {"a.ico", "\0\0\1\0\1\0"sv, "image/vnd.microsoft.icon"},
      // The three text kinds.
      {"a.txt", "<?xml version=\"1.0\"?><a/>", "text/xml"},
      {"a.txt", "#!/bin/sh\necho", "text/x-shellscript"},
      {"a.txt", "  \n\t<html>", "text/html"},
      {"a.txt", "<HtMl lang=x>", "text/html"},
      {"a.txt", "<!doctype html>", "text/html"},
      {"a.txt", "<!DOCTYPE HTML>", "text/html"},
      {"a.txt", "<!-- note -->", "text/html"},
      {"a.txt", "<p>para</p>", "text/html"},
      {"a.txt", "<b>bold", "text/html"},
      {"a.txt", "<br>", "text/html"},
      {"a.txt", "<h1>Title", "text/html"},
      {"a.txt", "<a href=x>", "text/html"},
      {"a.txt", "<script>x</script>", "text/html"},
      {"a.txt", "<html", "text/plain"},         // needs ">" or a space after the name
      {"a.txt", "<htmlx>", "text/plain"},
      {"a.txt", "<html\n>", "text/plain"},
      {"a.txt", "<pre>", "text/plain"},
      {"a.txt", "<h2>", "text/plain"},
      {"a.txt", "x<html>", "text/plain"},
      {"a.css", "<style>", "text/html"},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining rows run after a mismatch. Path and body are both printed because
    // a.bin and a.txt occur in many rows, so the path alone would not tell which one failed.
    EXPECT_EQ(contentTypeFor(c.path, c.body), c.type) << "path \"" << c.path << "\" body \"" << c.body << "\"";
  }
}

}  // namespace
}  // namespace ovrin::serving
