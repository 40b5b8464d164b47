#include "transfer/response_head.h"

#include <cstring>

namespace zul {
namespace {

// Whether `line` is a header named `name` (lower case), whatever its case.
bool same_name(const char* line, std::size_t size, const char* name) {
  const std::size_t length = std::strlen(name);
  if (size <= length || line[length] != ':') return false;
  for (std::size_t i = 0; i < length; ++i) {
    const char c = line[i];
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != name[i]) return false;
  }
  return true;
}

// The value of the header `line` of `size` bytes whose name is `name_length`
// long, without the blanks and line end around it.
std::string value_of(const char* line, std::size_t size, std::size_t name_length) {
  std::size_t begin = name_length + 1;
  std::size_t end = size;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(line[begin])) ++begin;
  while (end > begin && blank(line[end - 1])) --end;
  return std::string(line + begin, end - begin);
}

// Reads the digits of `text` from `at` up to a byte outside 0-9.
bool read_number(const std::string& text, std::size_t& at, std::uint64_t& number) {
  const std::size_t begin = at;
  number = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const unsigned digit = static_cast<unsigned>(text[at] - '0');
    if (number > (UINT64_MAX - digit) / 10) return false;
    number = number * 10 + digit;
    ++at;
  }
  return at > begin && at - begin <= 19;
}

}  // namespace

void response_headers::take(const char* line, std::size_t size) {
  if (size >= 5 && std::memcmp(line, "HTTP/", 5) == 0) {
    *this = {};
    return;
  }
  for (auto [name, kept] : {std::pair{"etag", &etag}, std::pair{"last-modified", &last_modified},
                            std::pair{"content-range", &content_range}}) {
    if (same_name(line, size, name)) *kept = value_of(line, size, std::strlen(name));
  }
}

std::string response_headers::validator() const {
  const bool strong = !etag.empty() && etag.compare(0, 2, "W/") != 0;
  return strong ? etag : last_modified;
}

void read_content_range(const std::string& text, response_head& head) {
  std::size_t at = 6;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t total = 0;
  if (text.compare(0, 6, "bytes ") != 0 || !read_number(text, at, first) || at >= text.size() ||
      text[at++] != '-' || !read_number(text, at, last) || at >= text.size() || text[at++] != '/' ||
      last < first) {
    return;
  }
  if (text.compare(at, std::string::npos, "*") != 0) {
    if (!read_number(text, at, total) || at != text.size() || last >= total) return;
  }
  head.ranged = true;
  head.start = first;
  head.end = last + 1;
  head.total = total;
}

}  // namespace zul
