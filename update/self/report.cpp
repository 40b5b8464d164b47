#include "update/self/report.h"

#include "base/liveness.h"
#include "platform/platform.h"

namespace zul {
namespace {

// How long the candidate waits for each of the watcher's answers: the
// watcher answers at once, but for the checks of the installed release.
constexpr long answer_seconds = 60;

struct channels {
  std::string reports;
  std::string answers;
};

channels& watcher() {
  static channels numbers;
  return numbers;
}

void say(const std::string& line) {
  // A watcher that has gone cannot hear it; the run goes on regardless.
  if (!watcher().reports.empty()) (void)platform::report_to_watcher(watcher().reports, line);
}

void say_alive() {
  say(report_alive_word);
}

// The watcher's answer; empty when it gave none.
std::string answer() {
  return platform::answer_from_watcher(watcher().answers, answer_seconds).value_or("");
}

}  // namespace

void report_to(const std::string& channel, const std::string& answers,
               const std::string& key_list) {
  watcher() = {channel, answers};
  // One word: the keys without the blanks that may separate them.
  std::string keys;
  for (const char c : key_list) {
    if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
      if (!keys.empty() && keys.back() != ',') keys += ',';
    } else {
      keys += c;
    }
  }
  if (!keys.empty() && keys.back() == ',') keys.pop_back();
  say(std::string(report_keys_word) + " " + keys);
  say_alive();
  set_alive_report(say_alive);
}

void report_run_end(int status, const char* outcome) {
  say(std::string(report_end_word) + " " + std::to_string(status) + " " + outcome);
}

bool watcher_lets_start() {
  if (watcher().answers.empty()) return true;
  // No answer: the watcher has gone or is stuck, and the application is
  // started as any run starts it.
  const std::string said = answer();
  return said != answer_leave_word;
}

void report_application_ahead(bool started) {
  if (watcher().reports.empty() || !watcher().answers.empty()) return;
  say(started ? report_application_word : report_no_application_word);
}

bool watcher_took_application(long id) {
  if (watcher().answers.empty()) return false;
  say(id > 0 ? std::string(report_application_word) + " " + std::to_string(id)
             : std::string(report_no_application_word));
  return answer() == answer_seen_word;
}

bool watched_run() {
  return !watcher().reports.empty();
}

}  // namespace zul
