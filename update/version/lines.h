// What the lines of a version file say, read from its text before anything
// in it is believed. Only bytes 3, 4 and 5 of the first line are the
// release tag; a second line "updater N" announces build N of the updater;
// later lines "rollout release P" and "rollout updater P" give the share of
// installations, in percent, that take each (see rollout.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/outcome.h"

namespace zul {

// What a share is given for.
enum class rollout_of { release, updater };

// The first line of `text`: every byte up to, not including, the first line
// feed (a carriage return before it stays).
std::string first_line(std::string_view text);

// The release tag: bytes 3, 4 and 5 of the first line. A line shorter than six
// bytes holds no tag; `source` names the file in the message.
outcome<std::string> release_tag(const std::string& first_line, const std::string& source);

// The build the second line announces for the updater: "updater " and
// decimal digits, a CR before the line feed allowed. Nothing when there is no
// such line.
std::optional<std::uint64_t> announced_updater_build(std::string_view text);

// The share, 0 to 100, that the lines after the first give `what`: the first
// line that is exactly "rollout", the word and a number from 0 to 100 (a CR
// before the line feed allowed), among the 16 lines after the first and
// before the publisher's statement. 100 when there is none.
int rollout_share(std::string_view text, rollout_of what);

}  // namespace zul
