// The addresses and names derived from the version file: where it is, where
// the release it names and the updater builds it announces are, and how the
// release is shown.
#pragma once

#include <cstdint>
#include <string>

namespace zul {

// A text of exactly one character, `c` itself.
std::string char_to_text(char c);

// `base_url` + "VERSION.txt".
std::string version_file_url(const std::string& base_url);

// `base_url` + tag + "/ZUL.exe", with every tag byte outside A-Z a-z 0-9 - . _ ~
// percent-encoded so that the tag stays one path segment.
std::string release_url(const std::string& base_url, const std::string& tag);

// "a.b.c" from the tag "abc"; control bytes are shown as '?'.
std::string dotted_version(const std::string& tag);

// `base_url` + "updater/" + build + "/updater.exe".
std::string updater_url(const std::string& base_url, std::uint64_t build);

}  // namespace zul
