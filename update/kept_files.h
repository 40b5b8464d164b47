// The files a run keeps beside the application and beside the updater for
// the runs after it: their names, the one reader and writer of their
// content, and the removal of what a killed run left of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "update/run_log.h"

namespace zul::kept {

// Beside the application, in the working directory.
inline constexpr const char* release_signature = "ZUL.exe.minisig";  // the installed release's
inline constexpr const char* version_time = "ZUL.exe.version-time";  // newest statement seen
inline constexpr const char* rollout_number = "ZUL.exe.rollout";     // this installation's
inline constexpr const char* run_log = run_log_path;

// The local copy of the version file: "C:\\VERSION.txt" on Windows,
// "VERSION.txt" in the working directory elsewhere.
std::string version_copy();

// Beside the updater `program`: the builds of it refused ("<program>.refused"),
// and the lock a run holds while it changes the updater or its candidate
// ("<program>.lock").
std::string refused_builds(const std::string& program);
std::string updater_lock(const std::string& program);

// The content of the kept file `path`, read whole (platform::read_kept_file):
// fails when it is missing, cannot be read, is no regular file, holds more
// than `max_bytes` or may have been planted by another user; the failure's
// message is the reason alone ("no existe"), for the caller's sentence.
// Anything but a missing file is logged.
outcome<std::string> read(const std::string& path, std::size_t max_bytes);

// Puts a file holding `text` in place of `path` in one step.
outcome<void> write(const std::string& path, const std::string& text);

// The number kept in `path`: decimal digits, without a leading zero but for
// 0 itself, and a line feed. Nothing when the file is missing, longer than
// `max_digits` digits or anything but exactly that form.
std::optional<std::uint64_t> read_number(const std::string& path, std::size_t max_digits);

// Keeps `number` in `path` in that form.
outcome<void> write_number(const std::string& path, std::uint64_t number);

// Deletes the temporary files a killed earlier run left beside the
// application.
void remove_leftovers();

// Deletes the temporary files a killed earlier run left beside the updater
// `program`, and what an earlier replacement of it set aside.
void remove_updater_leftovers(const std::string& program);

}  // namespace zul::kept
