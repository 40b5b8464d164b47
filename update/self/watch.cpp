#include "update/self/watch.h"

#include <chrono>
#include <sstream>
#include <vector>

#include "platform/platform.h"
#include "update/application.h"
#include "update/run_log.h"
#include "update/self/candidate.h"
#include "update/self/messages.h"
#include "update/self/notices.h"
#include "update/self/report.h"

namespace zul {
namespace {

using watch_clock = std::chrono::steady_clock;

// What the reports said so far.
struct reported {
  bool end = false;
  int status = 1;
  std::string outcome;
  bool application = false;
  bool no_application = false;
};

void read_report(const std::string& line, reported& said) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  if (word == report_end_word) {
    int status = 0;
    std::string outcome;
    if (words >> status >> outcome) {
      said.end = true;
      said.status = status;
      said.outcome = outcome;
    }
  } else if (word == report_application_word) {
    said.application = true;
  } else if (word == report_no_application_word) {
    said.no_application = true;
  }
}

// Why a run that ended as `end` after reporting `said` failed; empty when it
// ended as an updater's run ends.
std::string fault_of(const platform::program_end& end, const reported& said) {
  if (end.how != platform::program_end::kind::exited || end.code > 2) {
    return platform::describe_end(end);
  }
  if (!said.end || said.status != static_cast<int>(end.code)) {
    return self_text::ended_without_report(platform::describe_end(end));
  }
  if (!said.application && platform::regular_file_exists(application_path)) {
    return self_text::ended_without_application(application_path);
  }
  return {};
}

}  // namespace

watched_end watch_run(const std::string& path, long first_seconds, long silence_seconds) {
  watched_end result;
  auto watched = platform::watched_program::start(path, watched_argument);
  if (!watched) {
    result.why = watched.error().message;
    return result;
  }
  reported said;
  bool heard = false;
  auto deadline = watch_clock::now() + std::chrono::seconds(first_seconds);
  std::optional<platform::program_end> end;
  std::vector<std::string> lines;
  while (!end) {
    lines.clear();
    end = watched->wait(250, lines);
    for (const std::string& line : lines) read_report(line, said);
    if (!lines.empty()) {
      heard = true;
      deadline = watch_clock::now() + std::chrono::seconds(silence_seconds);
    }
    // Once it starts the application, it is waited for as the application is.
    if (!end && !said.application && watch_clock::now() > deadline) {
      watched->end();
      result.why = self_text::silent_for(heard ? silence_seconds : first_seconds);
      return result;
    }
  }
  result.application_started = said.application;
  result.status = said.end ? said.status : 1;
  result.outcome = said.outcome;
  result.why = fault_of(*end, said);
  result.good = result.why.empty();
  // What it left running, the application included, is waited for as the
  // application would have been; anything else it started ends now.
  if (said.application) {
    watched->wait_for_leftovers();
  } else {
    watched->end();
  }
  return result;
}

candidate_run run_by_candidate(const run_settings& settings) {
  const std::string& program = settings.self.path;
  if (program.empty()) return {};
  const auto record = checked_candidate(program, settings.self.build, settings.trust);
  if (!record) return {};
  log_event("candidate", {{"build", record->build}, {"good_runs", record->good_runs}});
  const watched_end run = watch_run(candidate_program(program), settings.self.probe_seconds,
                                    settings.self.silence_seconds);
  log_event("candidate_end", {{"build", record->build},
                              {"result", run.good ? "good" : "refused"},
                              {"status", run.status},
                              {"outcome", run.outcome},
                              {"application", run.application_started ? "started" : "not"},
                              {"why", run.why}});
  if (run.good) {
    // Only a run that did all an updater's run does counts towards its
    // promotion; one that could not update (no server, a refused release)
    // neither counts nor refuses it.
    if (run.status == 0) {
      auto promoted = count_good_run(program, *record, run.outcome == "current");
      if (!promoted) log_event("candidate_count", {{"why", promoted.error().message}});
    }
    return {candidate_run::ending::done, run.status};
  }
  refuse_candidate(program, *record);
  print_updater_not_replaced(self_text::candidate_failed(
      self_text::build_name(candidate_program(program), record->build), run.why));
  if (run.application_started) return {candidate_run::ending::done, run.status};
  return {candidate_run::ending::refused, 1};
}

}  // namespace zul
