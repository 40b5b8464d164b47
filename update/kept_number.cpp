/*
 * Keeps a number as one line of digits, and reads back nothing unless the file has exactly that
 * form.
 */
#include "update/kept_number.h"

#include <charconv>
#include <fstream>

#include "transfer/staged_file.h"
#include "update/version.h"

namespace zul {

std::optional<std::uint64_t> read_kept_number(const std::string& path, std::size_t max_digits) {
  auto line = read_first_line(path, max_digits + 1);
  if (!line || line->empty() || line->size() > max_digits ||
      line->find_first_not_of("0123456789") != std::string::npos ||
      (line->size() > 1 && (*line)[0] == '0')) {
    return std::nullopt;
  }
  // Nothing may follow the line feed: a file with more is not one of ours.
  std::ifstream whole(path, std::ios::binary | std::ios::ate);
  // Opened at its end, the file tells its size: "42\n" gives 3, the line's 2 plus 1, while "42"
  // without a line feed gives 2 and is refused. A file that fails to open gives -1, which matches
  // no line's length.
  if (static_cast<std::size_t>(whole.tellg()) != line->size() + 1) return std::nullopt;
  std::uint64_t number = 0;
  const char* end = line->data() + line->size();
  if (const auto [stop, error] = std::from_chars(line->data(), end, number);
      error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return number;
}

outcome<void> keep_number(const std::string& path, std::uint64_t number) {
  return replace_with_text(path, std::to_string(number) + "\n");
}

}  // namespace zul
