// One run's way to its servers: every request of a run goes through one
// libcurl handle, which keeps its connections, DNS answers and TLS sessions
// from one request to the next, so that a run pays one connection (and one
// TLS handshake) rather than one per file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/outcome.h"

typedef void CURL;

namespace zul {

// What a session has cost so far.
struct session_counts {
  int requests = 0;      // requests sent, retries and redirects included
  long connections = 0;  // connections opened for them
};

// What one request of the session did, as told to its listener.
struct request_record {
  const char* purpose = "";  // what the request is for: "version", "signature", a way's name...
  std::string url;           // as asked for
  std::string final_url;     // the address that gave the final answer, after redirects
  int redirects = 0;         // redirects followed on the way to it
  std::uint64_t from = 0;    // first byte asked for; 0 for the whole file
  long status = 0;           // HTTP status of the final answer; 0 when none came
  std::uint64_t bytes = 0;   // body bytes received
  double seconds = 0;        // from the request to its end
  bool reused = false;       // its final answer came over a connection opened earlier
  std::string proxy;         // the proxy set for it, empty when none
  std::string failure;       // why it failed, empty when it succeeded
};

// Move-only; dropping it closes its connections.
class transfer_session {
 public:
  // A session with no connection yet.
  static outcome<transfer_session> open();

  transfer_session(transfer_session&&) noexcept = default;
  transfer_session& operator=(transfer_session&&) noexcept = default;
  ~transfer_session();

  // The handle for the next request, with every option back at libcurl's
  // default; what it keeps across requests (connections, DNS answers, TLS
  // sessions) stays.
  CURL* next_request();

  // Adds a redirect just received on the handle, on the way to a request's
  // final answer, to the counts.
  void redirect_done();

  // Adds the request just performed on the handle to the counts and tells
  // the listener about it; `record.reused` is filled in here.
  void request_done(request_record record);

  // Called after every request, for instance to log it.
  void set_listener(std::function<void(const request_record&)> listener) {
    listener_ = std::move(listener);
  }

  const session_counts& counts() const { return counts_; }

 private:
  struct handle_cleaner {
    void operator()(CURL* handle) const;
  };

  explicit transfer_session(CURL* handle) : handle_(handle) {}

  // Counts the exchange just performed; returns the connections it opened.
  long count_exchange();

  std::unique_ptr<CURL, handle_cleaner> handle_;
  session_counts counts_;
  std::function<void(const request_record&)> listener_;
};

}  // namespace zul
