/*
 * Decides, from how the new build's process ended, whether that build stays or this one returns to
 * its place.
 */
#include "update/put_back.h"

#include "update/console.h"
#include "update/refused_builds.h"
#include "update/run_log.h"

namespace zul {

std::optional<int> settle_hand_over(const std::string& program,
                                    const outcome<platform::program_end>& ended) {
  // Status 1 or 2 also keeps the new build: the update failed, but the updater ran to its end.
  // Status 3, a crash or a failure in `ended` itself goes on below.
  if (ended && ended->how == platform::program_end::kind::exited && ended->code <= 2) {
    forget_build_on_trial(program);
    return static_cast<int>(ended->code);
  }
  const std::string what =
      ended ? "El actualizador nuevo " + program + " " + platform::describe_end(*ended) + "."
            : ended.error().message;
  // Refused before the swap, so that a failed put-back does not skip this step.
  refuse_build_on_trial(program);
  auto back = platform::put_back_running_program(program);
  log_event("put_back", {{"program", program},
                         {"why", what},
                         {"result", back ? "ok" : "failed"},
                         {"error", back ? "" : back.error().message}});
  if (back) {
    print_updater_put_back(what);
  } else {
    print_updater_not_replaced(what + " " + back.error().message);
  }
  return std::nullopt;
}

}  // namespace zul
