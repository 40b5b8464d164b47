// Files put in place of others in one step.
#pragma once

#include <string>

#include "base/outcome.h"

namespace zul::platform {

// Puts `from` in place of `to` in one step: `to` holds either its old content
// or the new one, never a mix. While `to` is busy (a running program) the
// replacement is retried for up to `busy_seconds`, then reported.
outcome<void> replace_file(const std::string& from, const std::string& to,
                           double busy_seconds = 10);

// Puts a copy of the file `from` in place of `to` in one step, through a
// synced temporary file beside `to`, as a program that may be started.
outcome<void> copy_file(const std::string& from, const std::string& to);

}  // namespace zul::platform
