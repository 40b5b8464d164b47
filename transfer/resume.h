// Resumable transfers: a file fetched into a place beside its target that
// outlives a cut connection and a killed run, and is continued with HTTP
// range requests rather than fetched again from its first byte.
#pragma once

#include <cstdint>
#include <string>

#include "base/outcome.h"
#include "platform/platform.h"
#include "transfer/download.h"

namespace zul {

// How a transfer cut by the network is tried again within one run.
struct retry_policy {
  long first_pause_ms;  // pause before the first retry; it doubles for each next one
  long wait_seconds;    // the pauses of one transfer add up to no more than this
  int max_retries = 4;
};

// What each attempt of a kept transfer asks for, how its requests are
// bounded and whether they show the progress line.
struct kept_request {
  std::string url;
  const char* purpose;     // names its requests in the log
  download_bounds bounds;  // each request's own, and the silence its attempts share
  progress shown = progress::off;
};

// A transfer kept in "<target>.<release id>.<way>.partial", with the
// validator of the server's copy (strong ETag or Last-Modified) and the
// file's length in "<that name>.validator". The name ties the bytes to one
// release and one way of fetching it, so they are only ever continued by a
// request for the same thing; the validator guards the continuation with
// If-Range, so a file that changed on the server comes again whole.
// Move-only; dropping it closes the file and keeps it on disk.
class kept_transfer {
 public:
  // Opens the transfer of release `release_id` (lowercase hex) fetched the
  // way `way` (a short lowercase word such as "raw") beside `target`, with
  // whatever an earlier run left of it.
  static outcome<kept_transfer> open(const std::string& target, const std::string& release_id,
                                     const std::string& way);

  kept_transfer(kept_transfer&& other) noexcept = default;
  kept_transfer& operator=(kept_transfer&&) = delete;

  // The file that holds the transfer of `release_id` fetched the way `way`.
  static std::string path_for(const std::string& target, const std::string& release_id,
                              const std::string& way);

  const std::string& path() const { return path_; }

  // True when bytes an earlier run left were used.
  bool resumed() const { return resumed_; }

  // Fetches through `session` what the file still lacks, continuing from
  // the bytes it holds when the server allows. `observer` sees every byte of
  // the file in order, those already held first. A transfer cut by the
  // network is tried again per `retry`, while the silence budget of the
  // request's bounds lasts. On success the file is complete, on disk and
  // closed. On failure the bytes stay for the next run when more may come (a
  // network failure or an HTTP error status); otherwise the file is deleted.
  outcome<void> complete(transfer_session& session, const kept_request& request,
                         const retry_policy& retry, chunk_observer observer);

  // Puts the complete file in place of `target` in one step.
  outcome<void> commit_to(const std::string& target);

  // Deletes the file, for instance when it fails verification.
  void discard();

 private:
  kept_transfer(std::string path, file_handle file)
      : path_(std::move(path)), file_(std::move(file)) {}

  outcome<void> attempt(transfer_session& session, const kept_request& request,
                        chunk_observer observer);
  // Ends a transfer that is not tried again, after `attempts`, for `why`.
  failure give_up(const failure& why, int attempts);
  // Decides what an answer to a request for the bytes from `from` on does
  // to those held, before its body is written.
  outcome<void> accept_head(const response_head& head, std::uint64_t from, chunk_observer observer);
  outcome<void> restart(chunk_observer observer);
  outcome<void> hash_held(chunk_observer observer);
  outcome<void> finish();

  std::string path_;
  file_handle file_;
  std::uint64_t held_ = 0;   // bytes in the file
  std::uint64_t total_ = 0;  // length of the whole file; 0 when unknown
  std::string validator_;
  bool resumed_ = false;
  bool restart_needed_ = false;
};

// Deletes the transfers kept beside `target` for releases other than
// `release_id`; an empty id deletes them all.
void remove_other_transfers(const std::string& target, const std::string& release_id);

// Deletes the transfer kept beside `target` for release `release_id`: its
// file and validator, or what a killed run left of them.
void remove_transfers_of(const std::string& target, const std::string& release_id);

}  // namespace zul
