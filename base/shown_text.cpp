#include "base/shown_text.h"

#include <cstdio>

namespace zul {

std::string without_credentials(std::string text) {
  for (auto scheme = text.find("://"); scheme != std::string::npos;
       scheme = text.find("://", scheme + 3)) {
    const auto host = scheme + 3;
    const auto end = text.find_first_of("/?#\" \t\r\n", host);
    const auto at = text.rfind('@', end == std::string::npos ? text.size() - 1 : end - 1);
    if (at != std::string::npos && at >= host) text.erase(host, at + 1 - host);
  }
  return text;
}

std::string printable(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (const unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace zul
