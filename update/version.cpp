/*
 * Reads the release tag from the version file and derives addresses and a display text from it.
 * read_first_line returns the raw line, release_tag cuts three bytes out of it, and release_url
 * and dotted_version take that tag. The tag stays raw bytes until then, so encoding and masking
 * happen only where it is used.
 */
#include "update/version.h"

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

namespace zul {
namespace {

// Passes over a UTF-8 byte order mark, which is three bytes long: <BOM>120 gives the tag "120".
constexpr std::size_t tag_offset = 3;
constexpr std::size_t tag_length = 3;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

outcome<std::string> read_first_line(const std::string& path, std::size_t max_bytes) {
  file_handle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    return failure{cause::file, "No se pudo abrir el archivo de version " + path + ": " +
                                    describe_error(errno) + "."};
  }
  std::string line;
  // The size is tested before a byte is taken, so a line at the limit is cut there without an
  // error. `c` is an int so that the byte 0xFF is not mistaken for EOF.
  for (int c; line.size() < max_bytes && (c = std::getc(file.get())) != EOF && c != '\n';) {
    line.push_back(static_cast<char>(c));
  }
  // getc returns EOF for a read error too; without this test a line cut by one would pass as
  // whole.
  if (std::ferror(file.get())) {
    return failure{cause::file, "No se pudo leer el archivo de version " + path + ": " +
                                    describe_error(errno) + "."};
  }
  return line;
}

std::string char_to_text(char c) {
  return std::string(1, c);
}

outcome<std::string> release_tag(const std::string& first_line, const std::string& path) {
  if (first_line.size() < tag_offset + tag_length) {
    return failure{cause::version_format,
                   "El archivo de version " + path + " no es valido: su primera linea tiene " +
                       std::to_string(first_line.size()) + " bytes y necesita al menos 6."};
  }
  std::string tag;
  for (std::size_t at = tag_offset; at < tag_offset + tag_length; ++at) {
    tag += char_to_text(first_line[at]);
  }
  return tag;
}

std::string version_file_url(const std::string& base_url) {
  return base_url + "VERSION.txt";
}

std::string release_url(const std::string& base_url, const std::string& tag) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = base_url;
  for (unsigned char c : tag) {
    if (unreserved(c)) {
      url.push_back(static_cast<char>(c));
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 0xF];
    }
  }
  return url + "/ZUL.exe";
}

std::string dotted_version(const std::string& tag) {
  std::string shown;
  for (char c : tag) {
    // Where char is signed, bytes from 0x80 up would be negative and, without the cast, come out
    // as '?'.
    const auto byte = static_cast<unsigned char>(c);
    if (!shown.empty()) shown += '.';
    shown += (byte < 0x20 || byte == 0x7F) ? '?' : c;
  }
  return shown;
}

}  // namespace zul
