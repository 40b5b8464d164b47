// Every text about the version file.
#pragma once

#include <cstdint>
#include <string>

namespace zul::version_text {

// The local copy at `path` could not be read, for `why`.
std::string unreadable(const std::string& path, const std::string& why);

// The first line of the file at `path` is `length` bytes long: too short for a tag.
std::string no_tag(const std::string& path, std::size_t length);

// The file at `url` is not signed, though this installation has received a
// signed one.
std::string unsigned_after_signed(const std::string& url);

// The file at `url` is not signed, and this updater accepts only signed ones.
std::string unsigned_refused(const std::string& url);

// The file at `url` was signed at `signed_at`, before the last one received
// (`seen`), both in seconds since 1970.
std::string replayed(const std::string& url, std::uint64_t signed_at, std::uint64_t seen);

}  // namespace zul::version_text
