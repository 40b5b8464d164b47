#include "update/self/report.h"

#include "base/liveness.h"
#include "platform/platform.h"

namespace zul {
namespace {

std::string& channel() {
  static std::string number;
  return number;
}

void say(const std::string& line) {
  // A watcher that has gone cannot hear it; the run goes on regardless.
  if (!channel().empty()) (void)platform::report_to_watcher(channel(), line);
}

void say_alive() {
  say(report_alive_word);
}

}  // namespace

void report_to(const std::string& number) {
  channel() = number;
  say_alive();
  set_alive_report(say_alive);
}

void report_run_end(int status, const char* outcome) {
  say(std::string(report_end_word) + " " + std::to_string(status) + " " + outcome);
}

void report_application(bool started) {
  say(started ? report_application_word : report_no_application_word);
}

bool watched_run() {
  return !channel().empty();
}

}  // namespace zul
