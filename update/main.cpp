// The updater: one unattended run that replaces ZUL.exe with the current
// verified release, then starts it.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "update/built_in_settings.h"
#include "update/console.h"
#include "update/folder_lock.h"
#include "update/run.h"
#include "update/run_log.h"
#include "update/self/hand_over.h"
#include "update/self/notices.h"
#include "update/self/probe.h"

namespace {

// 0: the release is installed (or already was); 1: the update could not be
// done; 2: the download was refused by the authenticity check.
int exit_status(const zul::outcome<zul::run_result>& result) {
  if (result) return 0;
  return result.error().cause == zul::cause::signature ? 2 : 1;
}

// Whether the run is the first of this process's updaters or one handed over
// from the updater it replaced.
enum class run_kind { first, handed_over };

// Runs the update holding the installation folder, which is let go on
// return, before the application is started or a new updater takes over.
// `self` is the running updater's own file, found when the process started.
zul::outcome<zul::run_result> run_holding_folder(zul::run_settings& settings, run_kind kind,
                                                 const zul::outcome<std::string>& self) {
  auto turn = zul::wait_for_folder(settings.lock_wait_seconds);
  if (!turn) return turn.error();
  // Only the holder of the folder asks the application to close. One that
  // waited would reach the application the run before it has just started:
  // it asks only when it is about to replace it.
  const auto stop = turn->waited == zul::waited::yes ? zul::application_stop::before_install
                                                     : zul::application_stop::already_asked;
  if (kind == run_kind::first) {
    if (stop == zul::application_stop::already_asked) zul::platform::stop_application();
    zul::platform::clear_console();
    if (self) {
      settings.self.path = *self;
    } else {
      zul::print_updater_not_replaced(self.error().message);
    }
  }
  return zul::run_update(settings, stop);
}

// Starts the installed application, whatever happened: it is still there to
// be used.
void start_application(const zul::outcome<zul::run_result>& result) {
  if (zul::platform::regular_file_exists(zul::platform::application_path)) {
    zul::print_closing();
    if (auto started = zul::platform::start_application(); !started) {
      zul::print_start_failure(started.error().message);
    }
  } else if (!result) {
    zul::print_line_end();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double began = zul::platform::now_seconds();
  zul::run_settings settings = zul::built_in_settings();
  // A build on probation answers who it is and does nothing else: no lock,
  // no log, no network.
  if (argc > 1 && std::strcmp(argv[1], zul::probe_argument) == 0) {
    std::fputs(zul::probe_answer(settings.self.build, settings.trust.keys).c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // A run handed over by the updater this one replaced: that one has already
  // asked the application to close, and this one never replaces the updater.
  const bool handed_over = argc > 1 && std::strcmp(argv[1], zul::handover_argument) == 0;
  // Found before anything, another run waited for included, can replace it.
  const auto self = zul::platform::running_program_path(argv[0]);
  auto result =
      run_holding_folder(settings, handed_over ? run_kind::handed_over : run_kind::first, self);
  if (result && *result == zul::run_result::updater_replaced) {
    // A new build that failed where its probe could not see is replaced by
    // this process's own, which does the run.
    if (auto status = zul::hand_over_run(settings.self.path)) {
      zul::log_run_end(result, *status, zul::platform::now_seconds() - began);
      return *status;
    }
    settings.self.path.clear();
    result = run_holding_folder(settings, run_kind::handed_over, self);
  }
  const int status = exit_status(result);
  zul::log_run_end(result, status, zul::platform::now_seconds() - began);
  if (!result) zul::print_run_failure(result.error().message);
  start_application(result);
  return status;
}
