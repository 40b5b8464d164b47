#include "base/proxy_lists.h"

#include <cctype>

namespace zul {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Entries of a proxy or bypass list, which Windows separates with semicolons
// or blanks.
template <typename Visit>
void for_each_entry(const std::string& list, Visit visit) {
  std::size_t start = 0;
  while (start < list.size()) {
    const auto end = list.find_first_of("; \t\r\n", start);
    const std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
    if (!entry.empty() && visit(entry)) return;
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

// Case-insensitive match of `text` against a pattern where '*' stands for any
// run of characters.
bool wildcard_match(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                         std::tolower(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

url_parts split_url(const std::string& url) {
  url_parts parts;
  const auto separator = url.find("://");
  if (separator == std::string::npos) return parts;
  parts.scheme = lower(url.substr(0, separator));
  std::size_t start = separator + 3;
  const auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    parts.host = authority.substr(0, authority.find(']') + 1);
  } else {
    parts.host = authority.substr(0, authority.find(':'));
  }
  parts.host = lower(parts.host);
  return parts;
}

std::string proxy_from_list(const std::string& list, const std::string& scheme) {
  std::string chosen;
  for_each_entry(list, [&](const std::string& entry) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      chosen = entry;
    } else if (lower(entry.substr(0, equals)) == scheme) {
      chosen = entry.substr(equals + 1);
    }
    return !chosen.empty();
  });
  return chosen;
}

bool bypasses_proxy(const std::string& list, const std::string& host) {
  bool found = false;
  for_each_entry(list, [&](const std::string& entry) {
    found = lower(entry) == "<local>" ? host.find('.') == std::string::npos
                                      : wildcard_match(entry, host);
    return found;
  });
  return found;
}

}  // namespace zul
