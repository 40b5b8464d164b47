// Waits bounded across the requests of a run rather than one request at a
// time: a deadline that a group of requests shares from its first
// connection on, and a budget of time without data that every attempt at a
// large file draws from, so that a server that stalls cannot make each retry
// wait the whole stall limit again. Each is a value the run makes for the
// requests that spend it (update/run.cpp), in the order it spends them.
#pragma once

#include <chrono>
#include <string>

namespace zul {

using wait_clock = std::chrono::steady_clock;

// Which limit ended a wait.
enum class wait_end {
  none,
  connect,   // the request's time to connect
  stall,     // the request's time without data
  deadline,  // the deadline the group of requests shares
  silence,   // the budget of time without data shared by the requests
};

// The requests that share one value report to it.
class wait_bounds {
 public:
  // No bound shared with other requests: each has only its own limits.
  wait_bounds() = default;

  // For the checks before a release: from the first connection of one of
  // its requests on, they (the version file and the signatures) must end
  // within `seconds`, whatever the server does; 0 sets no deadline.
  static wait_bounds deadline(long seconds);

  // For a download of a release or an updater build: no deadline, but its
  // requests may together spend `seconds` without receiving a byte; 0 sets
  // no such bound either. Only gaps of a second or more count, so a slow
  // but steady link spends none of it. Once it is spent, a request ends at
  // its first such gap.
  static wait_bounds silence(long seconds);

  // A transfer starts drawing on these bounds.
  void begin() { begun_ = true; }

  // True once a transfer has drawn on them.
  bool begun() const { return begun_; }

  // A request connected (or reused a connection) at `at`.
  void connected(wait_clock::time_point at);

  // A request received bytes at `at` after receiving nothing since `since`
  // (its previous bytes, or its start).
  void arrived(wait_clock::time_point since, wait_clock::time_point at);

  // The shared limit that a request receiving nothing since `since` has
  // reached at `at`, or wait_end::none.
  wait_end reached(wait_clock::time_point since, wait_clock::time_point at) const;

  // Milliseconds left before the deadline, at least 1; 0 when none runs.
  long deadline_left_ms(wait_clock::time_point at) const;

  // True when the deadline has passed: a new request would end before it
  // began.
  bool deadline_passed(wait_clock::time_point at) const;

  // True when the silence budget is used up: a request that stalled is not
  // worth trying again.
  bool silence_spent() const { return silence_ > 0 && silent_ >= std::chrono::seconds(silence_); }

  long deadline_seconds() const { return deadline_seconds_; }
  long silence_seconds() const { return silence_; }

 private:
  long deadline_seconds_ = 0;
  bool deadline_running_ = false;
  wait_clock::time_point deadline_;
  long silence_ = 0;
  wait_clock::duration silent_{};
  bool begun_ = false;
};

}  // namespace zul
