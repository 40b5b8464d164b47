// The run handed over to the new build of the updater just put in place of
// the running one, and the way back from a build that passed its probe but
// failed that run: the process of the previous build, which waited for it,
// puts itself back in its place and goes on with the run.
#pragma once

#include <optional>
#include <string>

#include "base/outcome.h"
#include "platform/platform.h"

namespace zul {

// What an updater that replaced itself gives the new one, so that the run
// it hands over never replaces the updater again.
inline constexpr const char* handover_argument = "--handed-over";

// Hands the run over to the new build at `program` in this console, waits
// for it and settles how it ended (settle_hand_over): its exit status, or
// nothing when this process's own build is back and must do the run itself.
std::optional<int> hand_over_run(const std::string& program);

// Settles the run handed to the new build at `program`, which ended as
// `ended` says. One that ended as an updater's run ends (exit status 0, 1 or
// 2) gives its status: the new build stays. Any other end gives nothing:
// this process's own build is put back at `program`, the new one is
// remembered as refused, and one line says so.
std::optional<int> settle_hand_over(const std::string& program,
                                    const outcome<platform::program_end>& ended);

}  // namespace zul
