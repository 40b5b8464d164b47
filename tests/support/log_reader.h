// Reading the updater's run log back: its lines split into events and
// fields.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zul::test {

// One line of the log, split into its event name and fields.
struct logged {
  std::string event;
  std::map<std::string, std::string> fields;
};

// Splits the lines of a log, undoing the quoting; a line that is not well
// formed fails the test.
std::vector<logged> parse_log(const std::string& text);

}  // namespace zul::test
