// The application the updater installs: its file, how it is asked to close
// before its file is replaced, and how it is started once the run is done.
#pragma once

#include "base/outcome.h"
#include "platform/platform.h"

namespace zul {

// The installed application, relative to the working directory; its image
// name is the same.
inline constexpr const char* application_path = "ZUL.exe";

// Asks every running instance of the application to close, without waiting
// for them.
inline void stop_application() {
  platform::ask_to_close(application_path);
}

// Starts the installed application with the updater's console, in `group`,
// without waiting for it. A failure to start it is reported.
inline outcome<platform::running_program> start_application(platform::program_group group) {
  return platform::start_in_console(application_path, group);
}

}  // namespace zul
