// Splitting file paths, with the separators of the system the updater is
// built for ('/' on POSIX; '\', '/' and a drive's ':' on Windows).
#pragma once

#include <string>

namespace zul {

// Where the last component of `path` begins.
std::size_t name_start(const std::string& path);

// The last component of `path`.
std::string name_of(const std::string& path);

// The folder of `path` with its final separator ("dir/", "C:\\dir\\"), or
// "." when `path` names no folder.
std::string directory_of(const std::string& path);

}  // namespace zul
