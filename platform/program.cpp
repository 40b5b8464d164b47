#include "platform/program.h"

#include "platform/messages.h"

namespace zul::platform {
namespace {

// A program killed (`code`: a signal on POSIX, an exception on Windows), in
// the system's words.
std::string killed_by(unsigned long code);

}  // namespace

std::string describe_end(const program_end& end) {
  switch (end.how) {
    case program_end::kind::exited:
      return platform_text::exited_with(end.code);
    case program_end::kind::killed:
      return killed_by(end.code);
    case program_end::kind::timed_out:
      break;
  }
  return platform_text::not_ended_in_time;
}

outcome<void> run_in_console(const std::string& program, program_group group) {
  auto started = start_in_console(program, group);
  if (!started) return started.error();
  started->wait();
  return {};
}

}  // namespace zul::platform

#ifdef _WIN32
#include "platform/windows/program.inc"
#else
#include "platform/posix/program.inc"
#endif
