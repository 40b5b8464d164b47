#include "base/field_line.h"

#include <limits>

namespace zul {

std::string field_line(const std::vector<std::string>& fields, char separator) {
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += separator;
    line += field;
  }
  return line + '\n';
}

std::optional<std::vector<std::string>> read_field_line(std::string_view text, std::size_t count,
                                                        char separator) {
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  std::vector<std::string> fields;
  for (;;) {
    const std::size_t end = text.find(separator);
    const std::string_view field = text.substr(0, end);
    if (field.empty() || field.find('\n') != std::string_view::npos || fields.size() == count) {
      return std::nullopt;
    }
    fields.emplace_back(field);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (fields.size() != count) return std::nullopt;
  return fields;
}

std::optional<std::uint64_t> decimal_field(std::string_view field) {
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool hex_field(std::string_view field) {
  return !field.empty() && field.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace zul
