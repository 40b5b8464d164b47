// The console the updater runs in.
#pragma once

namespace zul::platform {

// Clears the console: POSIX writes the terminal's escape sequence when the
// output is a terminal; Windows runs "cls" through the command interpreter.
void clear_console();

}  // namespace zul::platform
