/*
 * Parses log text line by line: a regex checks the timestamp, number and event name, then a cursor
 * walks the " name=value" pairs behind them. Malformed input is recorded as a test failure and
 * parsing goes on, so one run reports several bad lines.
 */
#include "support/log_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace zul::test {

std::vector<logged> parse_log(const std::string& text) {
  static const std::regex head(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z [0-9]+ ([a-z_]+)");
  std::vector<logged> events;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    // regex_search may match anywhere, hence the check that the match starts the line.
    if (!std::regex_search(line, match, head) || match.position(0) != 0) {
      ADD_FAILURE() << "not a log line: " << line;
      continue;
    }
    logged event{match[1], {}};
    std::size_t at = match.length(0);
    while (at < line.size()) {
      EXPECT_EQ(line[at], ' ') << line;
      const auto equals = line.find('=', at);
      if (equals == std::string::npos) {
        ADD_FAILURE() << "a field without a value: " << line;
        break;
      }
      std::string name = line.substr(at + 1, equals - at - 1);
      std::string value;
      at = equals + 1;
      if (at < line.size() && line[at] == '"') {
        for (++at; at < line.size() && line[at] != '"'; ++at) {
          if (line[at] != '\\') {
            value += line[at];
          } else if (line[at + 1] == 'x') {
            // The cursor is on the backslash of an escape such as \x0A; adding 3 puts it on the
            // last digit, and the loop steps past.
            value += static_cast<char>(std::stoi(line.substr(at + 2, 2), nullptr, 16));
            at += 3;
          } else {
            value += line[++at];
          }
        }
        ++at;
      } else {
        const auto end = std::min(line.find(' ', at), line.size());
        value = line.substr(at, end - at);
        at = end;
      }
      // A repeated name keeps its last value.
      event.fields[name] = value;
    }
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace zul::test
