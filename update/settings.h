// What a run is given: the build settings compiled into the updater, by
// topic, and where the running updater is. Each step takes the topics it
// needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "transfer/download.h"
#include "transfer/resume.h"
#include "update/version/belief.h"
#include "verify/trusted_keys.h"

namespace zul {

// Whom the run believes.
struct trust_settings {
  // The publisher's keys, any of which may sign, as parsed from the build
  // setting once; a setting that does not parse is its failure.
  outcome<trusted_keys> keys = trusted_keys{};
  // The same keys as the build setting gives them, told to a watcher.
  std::string key_list;
  // The code-signature subjects a release may carry, one exact name each (Windows).
  std::vector<std::string> publishers;
  // What a version file without the publisher's statement means.
  unsigned_version_file unsigned_versions = unsigned_version_file::accepted;
};

// How the run's requests are bounded.
struct transfer_settings {
  transfer_limits version_limits{};
  transfer_limits signature_limits{};
  transfer_limits release_limits{};
  retry_policy release_retries{};  // for a release transfer cut by the network
  // Once connected, the version file and the signature together get this
  // long, whatever the server does.
  long check_seconds = 15;
  // The release, over all its ways and retries, may go this long without
  // receiving a byte.
  long release_silence_seconds = 120;
};

// The running updater, as its own updates see it.
struct self_settings {
  std::uint64_t build = 0;  // this updater's build number
  // The running updater's own file, replaced when a newer build is out;
  // empty when this run must not replace it.
  std::string path{};
  // How long a new build of the updater has to answer its probe, and to
  // show it is alive once handed a run.
  long probe_seconds = 30;
  // How long a candidate build may be silent during a watched run.
  long silence_seconds = 60;
};

// Everything a run needs.
struct run_settings {
  std::string base_url;  // server folder of the version file, ends in "/ZUL/"
  trust_settings trust;
  transfer_settings transfer;
  self_settings self;
  // Longest wait for another run in the same folder.
  long lock_wait_seconds = 600;
};

// The code-signature subjects of the build setting RELEASE_PUBLISHER: exact
// names separated by '|'.
std::vector<std::string> accepted_publishers(const std::string& list);

}  // namespace zul
