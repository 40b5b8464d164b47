// One run at a time in an installation folder: a run takes the folder
// before it touches anything in it, and a second run waits for the first.
#pragma once

#include "base/outcome.h"
#include "platform/platform.h"

namespace zul {

// The lock file beside the installed application. It exists while a run
// holds the folder; one left by a killed run holds nothing.
inline constexpr const char* run_lock_path = "ZUL.exe.lock";

// Whether the run found the folder taken and waited for it.
enum class waited { no, yes };

// The folder, held by this run until dropped. Move-only.
struct folder_turn {
  platform::file_lock lock;
  zul::waited waited;
};

// Takes the installation folder for this run. While another run holds it,
// prints the waiting message once and keeps trying for up to `wait_seconds`,
// then fails with cause::busy naming the lock file.
outcome<folder_turn> wait_for_folder(long wait_seconds);

}  // namespace zul
