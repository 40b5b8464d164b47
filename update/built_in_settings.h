// The settings compiled into this updater (build_settings.h, generated for
// each updater executable), by name. Included by the entry point only.
#pragma once

#include <algorithm>

#include "build_settings.h"
#include "update/settings.h"

namespace zul {

inline run_settings built_in_settings() {
  const auto connect = static_cast<long>(ZUL_CONNECT_SECONDS);
  const auto stall = static_cast<long>(ZUL_STALL_SECONDS);
  run_settings settings;
  settings.base_url = ZUL_BASE_URL;
  settings.trust.keys = trusted_keys::parse(ZUL_PUBLIC_KEY);
  settings.trust.key_list = ZUL_PUBLIC_KEY;
  settings.trust.publishers = accepted_publishers(ZUL_PUBLISHER);
  settings.trust.unsigned_versions = ZUL_UNSIGNED_VERSION;
  // Without a connection the version file is where the run stops: the user
  // waits no longer than this for the application.
  const long offline = std::min(connect, static_cast<long>(ZUL_VERSION_CONNECT_SECONDS));
  settings.transfer.version_limits = {64 * 1024, offline, stall};
  settings.transfer.signature_limits = {16 * 1024, connect, stall};
  settings.transfer.release_limits = {ZUL_MAX_BYTES, connect, stall};
  settings.transfer.release_retries = {static_cast<long>(ZUL_RETRY_PAUSE_MS),
                                       static_cast<long>(ZUL_RETRY_SECONDS)};
  settings.transfer.check_seconds = static_cast<long>(ZUL_VERSION_WAIT_SECONDS);
  settings.transfer.release_silence_seconds = static_cast<long>(ZUL_SILENCE_SECONDS);
  settings.self.build = ZUL_BUILD;
  settings.self.probe_seconds = static_cast<long>(ZUL_PROBE_SECONDS);
  settings.self.silence_seconds = static_cast<long>(ZUL_CANDIDATE_SILENCE_SECONDS);
  settings.lock_wait_seconds = static_cast<long>(ZUL_LOCK_WAIT_SECONDS);
  return settings;
}

}  // namespace zul
