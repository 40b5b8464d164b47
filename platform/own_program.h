// The running program's own file, and its replacement by a new build.
#pragma once

#include <string>

#include "base/outcome.h"

namespace zul::platform {

// The running program's own file, found from the program itself rather than
// the working directory (/proc/self/exe; GetModuleFileName on Windows), for
// the program started as `invoked` (argv[0]). Ask before the file can be
// replaced: afterwards it may name the replacement or nothing, and that is
// refused. A program started through a symbolic link is refused too: its
// file may lie outside the installation and serve others.
outcome<std::string> running_program_path(const char* invoked);

// True while `program` still names the file this program was started from:
// false once another run has put a new build in its place.
bool still_running_from(const std::string& program);

// Puts the complete file `from` in place of `program`, the running program's
// own file. POSIX renames over it: the running program keeps its old image.
// Windows cannot replace a running image but can rename it: the running file
// is renamed aside ("<program>.XXXXXX.old"), then `from` is moved in, and the
// running file is put back when that fails. Either way `program` names a
// whole program at every moment but, on Windows, the one between the two
// renames.
outcome<void> replace_running_program(const std::string& from, const std::string& program);

// Deletes what replace_running_program set aside beside `program` in earlier
// runs; one that is still running stays until a later run.
void remove_program_leftovers(const std::string& program);

}  // namespace zul::platform
