/*
 * Takes the release tag, the updater's build and the rollout shares out of a version file's text,
 * keeping no state between calls. The build and the shares both go through later_lines, whose
 * views point into the caller's text and last no longer than it. A malformed later line counts as
 * absent, while a first line too short for a tag is a failure. No signature is checked here, so
 * the caller has to pass only the text it believes.
 */
#include "update/version/lines.h"

#include <charconv>
#include <vector>

#include "update/version/addresses.h"
#include "update/version/messages.h"
#include "verify/version_statement.h"

namespace zul {
namespace {

constexpr std::size_t tag_offset = 3;
constexpr std::size_t tag_length = 3;
constexpr std::string_view announcement_word = "updater ";
// Shares are looked for this far: the lines before them are few.
constexpr int share_lines_max = 16;

// The lines of `text` after the first, at most `count`, without their line
// feeds; a last line without one counts.
std::vector<std::string_view> later_lines(std::string_view text, int count) {
  std::vector<std::string_view> lines;
  std::size_t at = text.find('\n');
  while (at != std::string_view::npos && static_cast<int>(lines.size()) < count) {
    const std::size_t start = at + 1;
    // A line feed that ends the text opens no further line: "a\n" gives none, "a\n\n" gives one
    // empty line.
    if (start == text.size()) break;
    at = text.find('\n', start);
    lines.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
  }
  return lines;
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The share a line gives when it is "rollout <word> <0-100>"; -1 for any
// other line.
int share_of(std::string_view line, std::string_view word) {
  line = without_cr(line);
  const std::string start = "rollout " + std::string(word) + " ";
  if (line.compare(0, start.size(), start) != 0) return -1;
  const std::string_view digits = line.substr(start.size());
  // Three digits at most always fit an int, so from_chars below cannot fail. "007" gives 7; "+5"
  // and an empty number are refused here, "101" by the range check.
  if (digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return -1;
  }
  int share = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), share);
  return share <= 100 ? share : -1;
}

}  // namespace

std::string first_line(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

outcome<std::string> release_tag(const std::string& first_line, const std::string& source) {
  if (first_line.size() < tag_offset + tag_length) {
    return failure{cause::version_format, version_text::no_tag(source, first_line.size())};
  }
  std::string tag;
  for (std::size_t at = tag_offset; at < tag_offset + tag_length; ++at) {
    tag += char_to_text(first_line[at]);
  }
  return tag;
}

std::optional<std::uint64_t> announced_updater_build(std::string_view text) {
  const auto lines = later_lines(text, 1);
  if (lines.empty()) return std::nullopt;
  const std::string_view line = without_cr(lines.front());
  if (line.compare(0, announcement_word.size(), announcement_word) != 0 ||
      line.size() == announcement_word.size()) {
    return std::nullopt;
  }
  std::uint64_t build = 0;
  const char* end = line.data() + line.size();
  const auto [stop, error] = std::from_chars(line.data() + announcement_word.size(), end, build);
  // The number must fill the rest of the line: "updater 12" gives 12, while "updater 12b" stops
  // early and a number too large for 64 bits is an error.
  if (error != std::errc() || stop != end) return std::nullopt;
  return build;
}

int rollout_share(std::string_view text, rollout_of what) {
  const std::string_view word = what == rollout_of::release ? "release" : "updater";
  for (const std::string_view line : later_lines(text, share_lines_max)) {
    // What follows the publisher's statement is nobody's word.
    if (starts_statement(line)) break;
    // Zero is a valid share, hence the test against -1's side only. A bad number does not end the
    // search: "rollout release 101" followed by "rollout release 20" gives 20.
    if (const int share = share_of(line, word); share >= 0) return share;
  }
  return 100;
}

}  // namespace zul
