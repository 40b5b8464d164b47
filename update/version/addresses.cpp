/*
 * Builds the server addresses of the version file, a release and an updater build, and the dotted
 * text that shows a tag. No function adds a slash after base_url, so it must already end in one.
 */
#include "update/version/addresses.h"

#include "verify/trusted_comment.h"

namespace zul {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string char_to_text(char c) {
  return std::string(1, c);
}

std::string version_file_url(const std::string& base_url) {
  return base_url + "VERSION.txt";
}

std::string release_url(const std::string& base_url, const std::string& tag) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = base_url;
  // Taken as unsigned so that both halves of the byte index `hex` within 0 to 15: '/' is 0x2F and
  // becomes "%2F".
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
    const auto byte = static_cast<unsigned char>(c);
    if (!shown.empty()) shown += '.';
    shown += (byte < 0x20 || byte == 0x7F) ? '?' : c;
  }
  return shown;
}

std::string updater_url(const std::string& base_url, std::uint64_t build) {
  return base_url + "updater/" + std::to_string(build) + "/" + updater_file;
}

}  // namespace zul
