// The way back from a new build of the updater that passed its probe but
// failed the run handed to it: the process of the previous build, which
// waited for it, puts itself back in its place and goes on with the run.
#pragma once

#include <optional>
#include <string>

#include "base/outcome.h"
#include "platform/platform.h"

namespace zul {

// Settles the run handed to the new build at `program`, which ended as
// `ended` says. One that ended as an updater's run ends (exit status 0, 1 or
// 2) gives its status: the new build stays. Any other end gives nothing:
// this process's own build is put back at `program`, the new one is
// remembered as refused, and one line says so.
std::optional<int> settle_hand_over(const std::string& program,
                                    const outcome<platform::program_end>& ended);

}  // namespace zul
