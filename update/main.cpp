// The updater: one unattended run that replaces ZUL.exe with the current
// verified release, then starts it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "build_settings.h"
#include "platform/platform.h"
#include "update/console.h"
#include "update/folder_lock.h"
#include "update/probe.h"
#include "update/put_back.h"
#include "update/run.h"
#include "update/run_log.h"
#include "update/self_update.h"

namespace {

// RELEASE_PUBLISHER: exact subject names separated by '|'.
std::vector<std::string> accepted_publishers(const std::string& list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find('|', at), list.size());
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

zul::run_settings built_in_settings() {
  const long connect = ZUL_TRANSFER_CONNECT_SECONDS;
  const long stall = ZUL_TRANSFER_STALL_SECONDS;
  // Without a connection the version file is where the run stops: the user
  // waits no longer than this for the application.
  const long offline = std::min(connect, ZUL_VERSION_CONNECT_SECONDS);
  zul::run_settings settings{ZUL_UPDATE_BASE_URL,
                             zul::trusted_keys::parse(ZUL_RELEASE_PUBLIC_KEY),
                             accepted_publishers(ZUL_RELEASE_PUBLISHER),
                             {64 * 1024, offline, stall},
                             {16 * 1024, connect, stall},
                             {ZUL_RELEASE_MAX_BYTES, connect, stall},
                             {ZUL_TRANSFER_RETRY_PAUSE_MS, ZUL_TRANSFER_RETRY_SECONDS},
                             ZUL_VERSION_WAIT_SECONDS,
                             ZUL_RELEASE_SILENCE_SECONDS,
                             ZUL_UPDATER_BUILD};
  settings.probe_seconds = ZUL_UPDATER_PROBE_SECONDS;
  settings.unsigned_versions = ZUL_UNSIGNED_VERSION_FILE;
  return settings;
}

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
  auto turn = zul::wait_for_folder(ZUL_LOCK_WAIT_SECONDS);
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
      settings.updater_path = *self;
    } else {
      zul::print_updater_not_replaced(self.error().message);
    }
  }
  return zul::run_update(settings, stop);
}

}  // namespace

int main(int argc, char** argv) {
  const double began = zul::platform::now_seconds();
  zul::run_settings settings = built_in_settings();
  // A build on probation answers who it is and does nothing else: no lock,
  // no log, no network.
  if (argc > 1 && std::strcmp(argv[1], zul::probe_argument) == 0) {
    std::fputs(zul::probe_answer(settings.updater_build, settings.keys).c_str(), stdout);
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
    zul::log_event("handover", {{"to", settings.updater_path}});
    // The new updater runs the whole update again in this console, and its
    // exit status is the run's. The folder is let go by now, and nothing
    // this run holds is inherited.
    auto ended = zul::platform::hand_over(settings.updater_path, zul::handover_argument);
    // A new build that failed where its probe could not see is replaced by
    // this process's own, which does the run.
    if (auto status = zul::settle_hand_over(settings.updater_path, ended)) {
      zul::log_run_end(result, *status, zul::platform::now_seconds() - began);
      return *status;
    }
    settings.updater_path.clear();
    result = run_holding_folder(settings, run_kind::handed_over, self);
  }
  const int status = exit_status(result);
  zul::log_run_end(result, status, zul::platform::now_seconds() - began);
  if (!result) zul::print_run_failure(result.error().message);

  // Whatever happened, an installed application is still there to be used.
  if (zul::platform::regular_file_exists(zul::platform::application_path)) {
    zul::print_closing();
    if (auto started = zul::platform::start_application(); !started) {
      zul::print_start_failure(started.error().message);
    }
  } else if (!result) {
    zul::print_line_end();
  }
  return status;
}
