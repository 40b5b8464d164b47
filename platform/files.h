// Reading, writing and syncing the updater's own files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/file_handle.h"
#include "base/outcome.h"

namespace zul::platform {

// True when `path` names an existing regular file.
bool regular_file_exists(const std::string& path);

// Opens `path` as std::fopen does with `mode` ("rb", "wb"), the path being
// UTF-8 on every system. Null when it cannot be opened; errno says why.
file_handle open_file(const std::string& path, const char* mode);

// Opens `path` for reading and writing at its start, creating it empty when
// it is missing; an existing link is not followed.
outcome<file_handle> open_kept_file(const std::string& path);

// Makes the file open as `file` (named `path`) readable by every user and
// writable by its owner only, whatever the umask, as the application is:
// what a run keeps is read by the runs of every user of an installation.
outcome<void> make_readable(std::FILE* file, const std::string& path);

// Empties a file opened for writing and moves its position to the start.
outcome<void> truncate_file(std::FILE* file, const std::string& path);

// The length of the open file `file`; `path` names it in messages.
outcome<std::uint64_t> file_length(std::FILE* file, const std::string& path);

// Moves the position of `file` to `offset` bytes from its start, beyond
// what a long reaches; `path` names it in messages.
outcome<void> seek_file(std::FILE* file, std::uint64_t offset, const std::string& path);

// Flushes `file` and makes its content durable; `path` names it in messages.
outcome<void> sync_file(std::FILE* file, const std::string& path);

// Hands what is written of `file` so far to the disk without waiting, so
// that the final sync of a long download has little left to do. Only a hint:
// a failed write shows in sync_file.
void start_writeback(std::FILE* file);

// Adds `bytes` to the end of the regular file at `path` in one write,
// creating it when missing, unless it would then be longer than `max_bytes`
// (false, nothing written; an empty file always takes them). Other processes
// appending to the same file never split the bytes, nor write over them. An
// existing link is not followed.
outcome<bool> append_within(const std::string& path, const std::string& bytes,
                            std::uint64_t max_bytes);

// Marks a file as a program that may be started.
outcome<void> make_executable(const std::string& path);

// Deletes a file, ignoring failure (used for temporary files).
void remove_file(const std::string& path);

}  // namespace zul::platform
