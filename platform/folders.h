// Files in the updater's folders: temporary files beside a target, what
// killed runs left there, and a folder of files copied or removed whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/file_handle.h"
#include "base/outcome.h"

namespace zul::platform {

// A new file, created exclusively beside a target and open for binary
// writing. Its name is the target's followed by a random suffix and ".part".
struct temp_file {
  file_handle file;
  std::string path;
};

// Creates a temporary file in the directory of `target` without following an
// existing link and without touching `target`.
outcome<temp_file> create_temp_beside(const std::string& target);

// Deletes the temporary files that a killed earlier run left beside `target`.
void remove_stale_temps(const std::string& target);

// Deletes the regular files beside `target` whose names (without directory)
// begin with the target's name and a dot and satisfy `doomed`.
void remove_files_beside(const std::string& target,
                         const std::function<bool(const std::string& name)>& doomed);

// The total size of the regular files beside `target` whose names (without
// directory) begin with the target's name and a dot and satisfy `counted`.
std::uint64_t size_of_files_beside(const std::string& target,
                                   const std::function<bool(const std::string& name)>& counted);

// Copies into `folder` the libraries that the updater `program` ships with
// beside it (Windows: libcurl's DLL), so that a build of it can run from
// there; nothing on POSIX.
outcome<void> copy_companions(const std::string& program, const std::string& folder);

// Deletes the folder `path` and the files in it, ignoring failure.
void remove_folder(const std::string& path);

}  // namespace zul::platform
