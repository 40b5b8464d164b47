// The folder this program works in: the installation it updates.
#pragma once

#include <string>

#include "base/outcome.h"

namespace zul::platform {

// The working folder's full path.
outcome<std::string> working_folder();

// True when `a` and `b` name one existing folder or file, whatever their
// names (a link, another case, a relative path).
bool same_place(const std::string& a, const std::string& b);

// True where a program whose working folder the system cannot give it (on
// Windows, a path too long for it) is started all the same, in a folder of
// the system's choosing (the Windows folder) and without a word: a working
// folder the updater may then not take for an installation. POSIX starts
// no program it cannot put in its folder.
#ifdef _WIN32
inline constexpr bool working_folder_may_be_the_systems = true;
#else
inline constexpr bool working_folder_may_be_the_systems = false;
#endif

}  // namespace zul::platform
