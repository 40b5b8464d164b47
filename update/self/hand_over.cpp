#include "update/self/hand_over.h"

#include "update/run_log.h"
#include "update/self/messages.h"
#include "update/self/notices.h"
#include "update/self/refused_builds.h"

namespace zul {

std::optional<int> hand_over_run(const std::string& program) {
  log_event("handover", {{"to", program}});
  // The new updater runs the whole update again in this console, and its
  // exit status is the run's. The folder is let go by now, and nothing
  // this run holds is inherited.
  return settle_hand_over(program, platform::hand_over(program, handover_argument));
}

std::optional<int> settle_hand_over(const std::string& program,
                                    const outcome<platform::program_end>& ended) {
  if (ended && ended->how == platform::program_end::kind::exited && ended->code <= 2) {
    forget_build_on_trial(program);
    return static_cast<int>(ended->code);
  }
  const std::string what = ended
                               ? self_text::new_build_ended(program, platform::describe_end(*ended))
                               : ended.error().message;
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
