/*
 * Runs the candidate build as a child process, follows its reports, and decides whether its run
 * stands, is done again by this build, or counts against the candidate. run_by_candidate starts it
 * through watch_run, where a watch object loops in follow and, once the child has ended, compares
 * its exit with its reports in judge. The stage moves from working to starting to ending, or from
 * working to leaving, and decides which reports are accepted. The verdict then drives the
 * candidate's record: a good run is counted and may promote it, a refused one removes its chance,
 * and settle_candidate closes the case after a redo.
 */
#include "update/self/watch.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <vector>

#include "update/application.h"
#include "update/run_log.h"
#include "update/self/facts.h"
#include "update/self/messages.h"
#include "update/self/notices.h"
#include "update/self/report.h"

namespace zul {
namespace {

using watch_clock = std::chrono::steady_clock;

// A working build writes a few lines, and "alive" at most once a second.
constexpr std::size_t lines_besides_alive = 16;
constexpr std::size_t lines_a_second = 2;

// Where the watched run stands: at its update, starting the application
// after the answer "start", ending after the answer "seen", or ending after
// the answer "leave".
enum class stage { working, starting, ending, leaving };

// The bytes the release's kept transfers hold beside the application.
std::uint64_t release_transfer_bytes() {
  // The name must be longer than the suffix, so a file called just ".partial" is not counted; for
  // "app.partial" the last 8 of 11 characters are compared.
  constexpr std::string_view suffix = ".partial";
  return platform::size_of_files_beside(application_path, [&](const std::string& name) {
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
  });
}

// One run watched: what it said, and what the watcher made of it.
class watch {
 public:
  watch(platform::watched_program& watched, const watch_bounds& bounds, installed_check check,
        watched_end& result)
      : watched_(watched), bounds_(bounds), check_(check), result_(result) {}

  // Reads its reports until it ends, overruns a bound or is refused.
  std::optional<platform::program_end> follow();

  // Judges its end `end` against what it said.
  void judge(const platform::program_end& end);

 private:
  // The first reason is kept, so later consequences of a fault do not hide it. A refusal does
  // replace a verdict of redo set earlier.
  void refuse(std::string why) {
    if (refused_) return;
    refused_ = true;
    result_.how = watched_end::verdict::refused;
    result_.why = std::move(why);
  }
  void read(const std::string& line);
  void ended_update(std::istringstream& words);
  void started_application(std::istringstream& words, bool named);
  // A bound overrun now, if any.
  void check_bounds(watch_clock::time_point now);

  platform::watched_program& watched_;
  const watch_bounds& bounds_;
  installed_check check_;
  watched_end& result_;
  const watch_clock::time_point began_ = watch_clock::now();
  // Members are initialised in the order they are declared: the limits below need bounds_ and
  // began_, which must stay above them.
  watch_clock::time_point silence_ends_ = began_ + std::chrono::seconds(bounds_.first_seconds);
  watch_clock::time_point update_ends_ = began_ + std::chrono::seconds(bounds_.whole_seconds);
  watch_clock::time_point next_look_ = began_;
  // Measured before the first look, so that partial files left by an earlier run do not pass for
  // progress of this one.
  std::uint64_t release_bytes_ = release_transfer_bytes();
  bool heard_ = false;
  bool refused_ = false;
  stage stage_ = stage::working;
  // A candidate that never names its keys is checked against an empty set.
  outcome<trusted_keys> keys_ = trusted_keys{};
};

// Returns how the child ended, or nothing when it was refused while still running; the caller then
// has to end it. Both can hold at once: a last report may be refused in the same pass that sees
// the end.
std::optional<platform::program_end> watch::follow() {
  std::vector<std::string> lines;
  std::optional<platform::program_end> end;
  while (!end && !refused_) {
    lines.clear();
    end = watched_.wait(250, lines);
    const auto now = watch_clock::now();
    result_.lines += lines.size();
    result_.seconds = std::chrono::duration<double>(now - began_).count();
    if (watched_.overlong()) {
      refuse(self_text::line_too_long(platform::longest_report_bytes));
      break;
    }
    // The seconds are cut to a whole number: after 10.9 seconds 16 + 2 * 10 = 36 lines are
    // allowed, and the 37th refuses the build.
    const auto allowed =
        lines_besides_alive + lines_a_second * static_cast<std::size_t>(result_.seconds);
    if (result_.lines > allowed) {
      refuse(self_text::too_many_lines(result_.lines, result_.seconds));
      break;
    }
    // Any line ends the silence, even one whose word is not known.
    if (!lines.empty()) {
      heard_ = true;
      silence_ends_ = now + std::chrono::seconds(bounds_.silence_seconds);
    }
    // Lines that came together with the end are still read, so that judge sees the final stage. A
    // child that has ended can no longer overrun a bound.
    for (const std::string& line : lines) read(line);
    if (!end) check_bounds(now);
  }
  return end;
}

void watch::check_bounds(watch_clock::time_point now) {
  if (stage_ == stage::working && now >= next_look_) {
    // A release that keeps arriving is the link's pace, not the candidate's.
    const std::uint64_t bytes = release_transfer_bytes();
    // Growth only ever moves the limit later. With a limit at 290 and 60 seconds for progress,
    // growth seen at 280 moves it to 340, while growth at 100 leaves 290. Beyond the largest size
    // a release may have, growth buys no more time.
    if (bytes > release_bytes_ && bytes <= bounds_.release_max_bytes) {
      update_ends_ = std::max(update_ends_, now + std::chrono::seconds(bounds_.progress_seconds));
    }
    release_bytes_ = bytes;
    next_look_ = now + std::chrono::seconds(1);
  }
  // The limit on the whole run holds only up to its end report; after that the silence alone
  // bounds it, which also catches a candidate that does not leave when told to.
  if (stage_ == stage::working && now > update_ends_) {
    refuse(self_text::no_end_within(static_cast<long>(result_.seconds)));
  } else if (now > silence_ends_) {
    refuse(self_text::silent_for(heard_ ? bounds_.silence_seconds : bounds_.first_seconds));
  }
}

// Takes one report, with the stage deciding whether it is in order. "keys" and "end" count only
// while working, so a second "end" changes nothing. "alive" and unknown words fall through, having
// already done their work in follow as lines heard.
void watch::read(const std::string& line) {
  std::istringstream words(line);
  std::string word;
  words >> word;
  if (word == report_keys_word && stage_ == stage::working) {
    std::string list;
    words >> list;
    keys_ = trusted_keys::parse(list);
  } else if (word == report_end_word && stage_ == stage::working) {
    result_.said = line;
    ended_update(words);
  } else if ((word == report_application_word || word == report_no_application_word) &&
             stage_ == stage::starting) {
    started_application(words, word == report_application_word);
  } else if (word == report_application_word || word == report_no_application_word) {
    // A build from before answers starts the application unasked.
    refuse(self_text::unasked_application());
  }
}

// Judges the rest of an end report and answers it. "end 0 current" leads to the check of the
// installed release, "end 1 failed" to a redo, and "end 3 failed" or a missing word to a refusal.
// Each path must answer: a candidate that hears nothing goes on to start the application itself,
// beside the run this build may do.
void watch::ended_update(std::istringstream& words) {
  int status = -1;
  std::string outcome;
  if (!(words >> status >> outcome) || status < 0 || status > 2) {
    refuse(self_text::bad_report(result_.said));
    watched_.answer(answer_leave_word);
    stage_ = stage::leaving;
    return;
  }
  result_.status = status;
  result_.outcome = outcome;
  if (status != 0 || (outcome != outcome_installed && outcome != outcome_current)) {
    // Nothing to check: the proven build tries the run itself.
    result_.how = watched_end::verdict::redo;
    watched_.answer(answer_leave_word);
    stage_ = stage::leaving;
    return;
  }
  // The claim is checked before "start" is sent, so the application is not started by the
  // candidate on a release that fails the check.
  if (auto fact = check_(keys_); !fact) {
    refuse(self_text::false_claim(outcome == outcome_current, fact.error().message));
    watched_.answer(answer_leave_word);
    stage_ = stage::leaving;
    return;
  }
  watched_.answer(answer_start_word);
  stage_ = stage::starting;
}

void watch::started_application(std::istringstream& words, bool named) {
  long id = 0;
  // A missing or unreadable number becomes 0 and is left to take_application to turn down.
  if (named && !(words >> id)) id = 0;
  if (named) {
    auto application = watched_.take_application(id, application_path);
    if (application) {
      result_.application = std::move(*application);
    } else {
      refuse(application.error().message);
    }
  } else if (platform::regular_file_exists(application_path)) {
    refuse(self_text::ended_without_application(application_path));
  }
  // Sent after a refusal too, as the candidate waits for this answer before it ends. By now the
  // application, if accepted, is held in the result.
  watched_.answer(answer_seen_word);
  stage_ = stage::ending;
}

// Needs every line read first, as it relies on the stage reached. Exit codes 0 to 2 are the ones a
// run may end with, and the code must equal the status reported: "end 0 installed" followed by
// exit 1 is refused.
void watch::judge(const platform::program_end& end) {
  if (end.how != platform::program_end::kind::exited || end.code > 2) {
    refuse(platform::describe_end(end));
    return;
  }
  switch (stage_) {
    case stage::working:
      refuse(self_text::ended_without_report(platform::describe_end(end)));
      return;
    case stage::starting:
      refuse(self_text::ended_without_application(application_path));
      return;
    case stage::ending:
    case stage::leaving:
      break;
  }
  if (static_cast<int>(end.code) != result_.status) {
    refuse(self_text::ended_otherwise(platform::describe_end(end), result_.status));
    return;
  }
  // Only a run that went through "start" and "seen" can be good; one told to leave keeps its
  // verdict of redo or refused.
  if (stage_ == stage::ending && !refused_) result_.how = watched_end::verdict::good;
}

}  // namespace

watch_bounds watched_run_bounds(const run_settings& settings) {
  const transfer_settings& transfer = settings.transfer;
  watch_bounds bounds;
  bounds.first_seconds = settings.self.probe_seconds;
  bounds.silence_seconds = settings.self.silence_seconds;
  // The sum of the waits a run may meet one after another, so that a slow but working candidate is
  // not cut off. It may be passed only while the release keeps growing, by progress_seconds at a
  // time.
  bounds.whole_seconds = settings.self.probe_seconds + settings.lock_wait_seconds +
                         transfer.version_limits.connect_seconds + 2 * transfer.check_seconds +
                         transfer.release_silence_seconds + transfer.release_retries.wait_seconds +
                         settings.self.silence_seconds;
  bounds.progress_seconds = transfer.release_silence_seconds;
  bounds.release_max_bytes = transfer.release_limits.max_bytes;
  return bounds;
}

// The watch fills `result` through a reference, so the result must outlive it; a start that fails
// returns with only the reason set.
watched_end watch_run(const std::string& path, const watch_bounds& bounds, installed_check check) {
  watched_end result;
  auto watched = platform::watched_program::start(path, watched_argument);
  if (!watched) {
    result.why = watched.error().message;
    return result;
  }
  watch watching(*watched, bounds, check, result);
  // It ends, or is refused on the way.
  if (const auto end = watching.follow()) watching.judge(*end);
  // Whatever it left running ends now, but the application it started.
  watched->end();
  return result;
}

// Returns an empty candidate_run when there is no updater file or no candidate that passes its
// checks; otherwise the ending tells the caller whether the run is done, to be redone, or refused.
candidate_run run_by_candidate(const run_settings& settings, run_start& start) {
  const std::string& program = settings.self.path;
  if (program.empty()) return {};
  const auto record = checked_candidate(program, settings.self.build, settings.trust);
  if (!record) return {};
  log_event("candidate", {{"build", record->build}, {"good_runs", record->good_runs}});
  const auto installed = [&settings](const outcome<trusted_keys>& candidate_keys) {
    return check_installed_release(settings, candidate_keys);
  };
  // Noted before the candidate starts, and taken back right after it, so that a crash in between
  // is put down to the candidate and one outside it to this build.
  start.watching(record->build);
  watched_end run = watch_run(candidate_program(program), watched_run_bounds(settings), installed);
  start.own();
  const char* verdict = run.how == watched_end::verdict::good   ? "good"
                        : run.how == watched_end::verdict::redo ? "redo"
                                                                : "refused";
  // Logged before the switch, which moves the application out of `run`.
  log_event("candidate_end", {{"build", record->build},
                              {"result", verdict},
                              {"status", run.status},
                              {"outcome", run.outcome},
                              {"said", run.said},
                              {"application", run.application ? run.application->id() : 0},
                              {"lines", run.lines},
                              {"seconds", run.seconds},
                              {"why", run.why}});
  switch (run.how) {
    case watched_end::verdict::good: {
      // Failing to count or to promote is only logged: the run itself succeeded, and its status
      // and application are returned all the same.
      auto due = count_good_run(program, *record, run.outcome == outcome_current);
      if (!due) log_event("candidate_count", {{"why", due.error().message}});
      if (due && *due) {
        if (auto promoted = promote_candidate(program, *record, settings.self.build); !promoted) {
          log_event("candidate_count", {{"why", promoted.error().message}});
        }
      }
      return {candidate_run::ending::done, run.status, std::move(run.application), *record};
    }
    case watched_end::verdict::redo:
      return {candidate_run::ending::redo, run.status, std::nullopt, *record};
    case watched_end::verdict::refused:
      break;
  }
  // Reached for a refusal only. The candidate is refused first, then the user is told why.
  refuse_candidate(program, *record);
  print_updater_not_replaced(self_text::candidate_failed(
      self_text::build_name(candidate_program(program), record->build), run.why));
  if (run.application) {
    // Its own word on how the run ended is not taken: the watcher's is the
    // run's last.
    log_event("end", {{"outcome", run.outcome}, {"status", run.status}, {"by", "watcher"}});
    return {candidate_run::ending::done, run.status, std::move(run.application), *record};
  }
  // No application was taken over, so the status is 1 whatever the candidate reported.
  return {candidate_run::ending::refused, 1, std::nullopt, *record};
}

// Weighs a candidate against this build's own attempt: `updated` tells that this build managed the
// update, which makes the candidate's failure its own fault. The record is compared with the
// candidate now in place, as another may have taken its place since, and that one must not be
// refused for this run.
void settle_candidate(const std::string& program, const candidate_record& candidate, bool updated) {
  // One that could not update where this build could not either is no
  // worse than this build: it neither counts nor is refused.
  if (!updated || program.empty() || !still_the_candidate(program, candidate)) return;
  const std::string why = self_text::could_not_update();
  log_event("candidate_refused", {{"build", candidate.build}, {"why", why}});
  refuse_candidate(program, candidate);
  print_updater_not_replaced(self_text::candidate_failed(
      self_text::build_name(candidate_program(program), candidate.build), why));
}

}  // namespace zul
