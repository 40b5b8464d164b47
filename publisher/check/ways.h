// The ways an installation fetches the release by, fetched here as it
// fetches them: the release itself, the compressed release and each patch,
// each decoded through the updater's own decoder with its bounds (every
// kind in delta/kinds.cpp), on as many threads as there are files.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/outcome.h"
#include "publisher/check/build_probe.h"
#include "publisher/check/findings.h"
#include "publisher/check/server_files.h"
#include "update/ways.h"
#include "verify/trust_chain.h"

namespace zul::check {

using digest = std::array<unsigned char, 64>;

// A digest as messages show it: its first 16 hexadecimal digits.
std::string shown(const digest& of);

// What came of fetching one file, and of decoding it into the release.
struct body {
  explicit body(std::string file = {}) : name(std::move(file)) {}

  std::string name;              // in the server folder
  outcome<void> fetched = {};    // the file's own transfer
  outcome<void> rebuilt = {};    // decoding it, for a patch or the compressed release
  std::optional<digest> result;  // of the release it gave
  std::uint64_t bytes = 0;       // of the file itself
};

// The release file, shared by the threads: a way that rebuilds it byte for
// byte gives the signed release exactly when the release verifies, which
// a comparison tells sooner than a digest. The job fetching the release,
// the first of all, always tells first where its bytes are (as soon as
// they are here, before its digest is taken), then its digest.
class release_reference {
 public:
  // The release's bytes are in the file `path`; nothing when they could
  // not be had.
  void arrived(std::optional<std::string> path) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      path_ = std::move(path);
      arrived_ = true;
    }
    changed_.notify_all();
  }
  // The digest of those bytes when they verify against the release's
  // signature, nothing when they do not or could not be had.
  void hashed(std::optional<digest> of) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      digest_ = of;
      hashed_ = true;
    }
    changed_.notify_all();
  }
  std::optional<std::string> path() const {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return arrived_; });
    return path_;
  }
  std::optional<digest> digest_of() const {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return hashed_; });
    return digest_;
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  bool arrived_ = false;
  bool hashed_ = false;
  std::optional<std::string> path_;
  std::optional<digest> digest_;
};

// `name` fetched whole and hashed, written to `copy` too when given.
body fetch_whole(file_reader& reader, const std::string& name, std::uint64_t max_bytes,
                 std::FILE* copy = nullptr);

// The release `name` fetched whole, into a file of `scratch` (made here)
// for an address, and told to `reference` as soon as its bytes are here,
// then once it is hashed and checked against `release`, its signature.
body fetch_release(file_reader& reader, const server_files& files, const std::string& name,
                   std::uint64_t max_bytes, const std::optional<trusted_signature>& release,
                   release_reference& reference, std::optional<scratch_folder>& scratch);

// The release rebuilt from `way` as an installation whose ZUL.exe is
// `installed` rebuilds it: through the updater's own decoder and its
// bounds. What it gives is compared with the release itself, when there
// is a `reference`, or hashed.
body fetch_decoded(file_reader& reader, const release_way& way, const std::string& installed,
                   std::uint64_t max_bytes, const release_reference* reference);

// Runs every job, as many at once as the machine has cores (six at most:
// a zstd patch holds the old release and a window as large as both),
// each thread with a reader of its own. The jobs are started in their
// order, so that one may wait for an earlier one that never waits.
void run_all(const server_files& files, const std::vector<std::function<void(file_reader&)>>& jobs);

// The problem of one way to the release, once it was fetched and decoded:
// an installation then fetches `fallback`, `fallback_bytes` long.
void judge_way(const body& way, const trusted_signature& release, const std::string& fallback,
               std::uint64_t fallback_bytes, findings& found);

}  // namespace zul::check
