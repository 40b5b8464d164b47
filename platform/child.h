// What the programs this process starts have in common on every system:
// how much of what they write is kept, and how a watched build's reports
// are cut into lines. The one way each system starts a child is in
// posix/child.h and windows/child.h. Only the platform's own sources
// include these.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zul::platform {

// The most of a child's output that is kept.
inline constexpr std::size_t kept_output_bytes = 4096;

// Appends `count` bytes at `bytes` to `output` as far as it stays within
// kept_output_bytes; the rest is dropped, so that a child that writes a lot
// is read to the end without being kept.
void keep_output(std::string& output, const char* bytes, std::size_t count);

// Moves each whole line of `pending` to `lines`, without its line feed and
// a carriage return before it. False, and `pending` emptied, once a line
// is longer than `longest` bytes, or `pending` holds that many without a
// line feed.
bool take_lines(std::string& pending, std::vector<std::string>& lines, std::size_t longest);

}  // namespace zul::platform
