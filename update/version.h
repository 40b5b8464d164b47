// The version file on the update server and the addresses derived from it.
//
// Only the first line of the file counts: bytes 3, 4 and 5 of it are the
// release tag, which names the server folder of the current release.
#pragma once

#include <string>

#include "base/outcome.h"

namespace zul {

// The first line of the file at `path`, read in binary mode: every byte up to,
// not including, the first line feed (a carriage return before it stays).
// Reads at most `max_bytes` and never past the line.
outcome<std::string> read_first_line(const std::string& path, std::size_t max_bytes = 64 * 1024);

// A text of exactly one character, `c` itself.
std::string char_to_text(char c);

// The release tag: bytes 3, 4 and 5 of the first line. A line shorter than six
// bytes holds no tag; `path` names the file in the message.
outcome<std::string> release_tag(const std::string& first_line, const std::string& path);

// `base_url` + "VERSION.txt".
std::string version_file_url(const std::string& base_url);

// `base_url` + tag + "/ZUL.exe", with every tag byte outside A-Z a-z 0-9 - . _ ~
// percent-encoded so that the tag stays one path segment.
std::string release_url(const std::string& base_url, const std::string& tag);

// "a.b.c" from the tag "abc"; control bytes are shown as '?'.
std::string dotted_version(const std::string& tag);

}  // namespace zul
