// The updater: one unattended run that replaces ZUL.exe with the current
// verified release, then starts it.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "update/application.h"
#include "update/built_in_settings.h"
#include "update/console.h"
#include "update/folder_lock.h"
#include "update/run.h"
#include "update/run_log.h"
#include "update/self/notices.h"
#include "update/self/previous_build.h"
#include "update/self/probe.h"
#include "update/self/report.h"
#include "update/self/starts.h"
#include "update/self/watch.h"

namespace {

// How this process was started, by the user or by another updater.
enum class run_kind {
  first,        // by the user: clears the console, may update the updater
  watched,      // by the proven build, watching this candidate (self/report.h)
  after_build,  // by an older updater that put this one in place, or by this
                // process after its candidate failed: the console as it is
};

// The argument that gave an older updater's hand-over; such a run never
// replaces the updater again.
constexpr const char* handover_argument = "--handed-over";

// 0: the release is installed (or already was); 1: the update could not be
// done; 2: the download was refused by the authenticity check.
int exit_status(const zul::outcome<zul::run_result>& result) {
  if (result) return 0;
  return result.error().cause == zul::cause::signature ? 2 : 1;
}

// True when `result` leaves the release installed: put in place, or found
// there.
bool updated(const zul::outcome<zul::run_result>& result) {
  return result &&
         (*result == zul::run_result::installed || *result == zul::run_result::already_current);
}

// Runs the update holding the installation folder, which is let go on
// return, before the application is started or a candidate takes over.
zul::outcome<zul::run_result> run_holding_folder(const zul::run_settings& settings, run_kind kind) {
  auto turn = zul::wait_for_folder(settings.lock_wait_seconds);
  if (!turn) return turn.error();
  // Only the holder of the folder asks the application to close. One that
  // waited would reach the application the run before it has just started:
  // it asks only when it is about to replace it.
  const auto stop = turn->waited == zul::waited::yes ? zul::application_stop::before_install
                                                     : zul::application_stop::already_asked;
  if (kind != run_kind::after_build && stop == zul::application_stop::already_asked) {
    zul::stop_application();
  }
  return zul::run_update(settings, stop);
}

// The end of a run the candidate did: the application it started is waited
// for as this run's own.
int after_candidate(zul::candidate_run& run, zul::run_start& start) {
  start.reached_end();
  if (run.application) run.application->wait();
  return run.status;
}

// Logs and shows how the run ended, then starts the installed application,
// whatever happened: it is still there to be used. A watcher that answers
// may instead do the run itself, or wait for the application.
int finish(const zul::outcome<zul::run_result>& result, run_kind kind, double began,
           zul::run_start& start) {
  const int status = exit_status(result);
  zul::log_run_end(result, status, zul::platform::now_seconds() - began);
  zul::report_run_end(status, zul::outcome_name(result));
  if (!zul::watcher_lets_start()) return status;
  if (!result) zul::print_run_failure(result.error().message);
  const bool installed = zul::platform::regular_file_exists(zul::application_path);
  zul::report_application_ahead(installed);
  std::optional<zul::platform::running_program> application;
  if (installed) {
    zul::print_closing();
    const auto group = kind == run_kind::watched ? zul::platform::program_group::apart
                                                 : zul::platform::program_group::shared;
    auto started = zul::start_application(group);
    if (started) {
      application = std::move(*started);
    } else {
      zul::print_start_failure(started.error().message);
    }
  } else if (!result) {
    zul::print_line_end();
  }
  start.reached_end();
  if (zul::watcher_took_application(application ? application->id() : 0)) return status;
  if (application) application->wait();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const double began = zul::platform::now_seconds();
  zul::run_settings settings = zul::built_in_settings();
  const std::string argument = argc > 1 ? argv[1] : "";
  // A build on probation answers who it is and does nothing else: no lock,
  // no log, no network.
  if (argument == zul::probe_argument) {
    std::fputs(zul::probe_answer(settings.self.build, settings.trust.keys).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  run_kind kind = run_kind::first;
  if (argument == zul::watched_argument && argc > 2) {
    kind = run_kind::watched;
    zul::report_to(argv[2], argc > 3 ? argv[3] : "", settings.trust.key_list);
  } else if (argument == handover_argument) {
    kind = run_kind::after_build;
  }
  zul::run_start start;
  std::string program;  // the updater's own file, once known
  zul::candidate_run offered;
  if (kind == run_kind::first) {
    zul::clear_console_for_run();
    // Found before anything, another run waited for included, can replace it.
    if (auto self = zul::platform::running_program_path(argv[0])) {
      program = settings.self.path = *self;
    } else {
      zul::print_updater_not_replaced(self.error().message);
    }
    if (auto place = zul::check_installation_folder(program); !place) {
      zul::print_run_failure(place.error().message);
      zul::print_line_end();
      return 1;
    }
    // Every start counts: one of this build cut short hands the run back to
    // the build it replaced.
    start = zul::run_start::note(settings.self.path, settings.self.build);
    if (const auto handed = zul::hand_back_cut_start(settings, start)) return *handed;
    // A candidate build of this updater does the run while it proves itself
    // here; one that fails leaves the run to this process.
    offered = zul::run_by_candidate(settings, start);
    if (offered.how == zul::candidate_run::ending::done) return after_candidate(offered, start);
    if (offered.how == zul::candidate_run::ending::refused) settings.self.path.clear();
  }
  auto result = run_holding_folder(settings, kind);
  if (result && *result == zul::run_result::candidate_ready) {
    offered = zul::run_by_candidate(settings, start);
    if (offered.how == zul::candidate_run::ending::done) return after_candidate(offered, start);
    // The run this process does itself replaces no updater.
    settings.self.path.clear();
    kind = run_kind::after_build;
    result = run_holding_folder(settings, kind);
  }
  if (offered.how == zul::candidate_run::ending::redo) {
    zul::settle_candidate(program, offered.candidate, updated(result));
  }
  return finish(result, kind, began, start);
}
