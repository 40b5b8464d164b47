// Every start of the updater counts, after its promotion too. As A/B
// systems count boot attempts, each start a user makes notes itself beside
// the updater before it does anything else,
//
//     <program>.<random part>.start   "<build> <candidate>"
//
// (the build started, and the candidate build it hands the run to, 0 while
// it watches none), held while the run lasts and cleared once the run has
// reached its end: the application started, or the run's own failure told
// and logged. A note that no running process holds is a start cut short: a
// crash, a hang the user ended, an exit without the application, the
// console closed before the application started. It is the build's own
// when it watched no candidate then (previous_build.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zul {

// The note of one start, held while the run lasts. Move-only.
class run_start {
 public:
  run_start() = default;

  // Notes a start of build `build` of the updater `program`; none for a run
  // that knows no updater file, nor when the note cannot be written.
  static run_start note(const std::string& program, std::uint64_t build);

  // From now on a start cut short is the candidate `candidate`'s, whose run
  // is watched, not this build's; own() takes that back.
  void watching(std::uint64_t candidate);
  void own();

  // The run has reached its end: the note is cleared.
  void reached_end();

 private:
  platform::held_note note_;
  std::uint64_t build_ = 0;
};

// A start noted that did not reach its end.
struct cut_start {
  std::uint64_t build = 0;
  std::uint64_t watching = 0;  // the candidate it watched then; 0 for none
};

// The starts of the updater `program` before this one that were cut short,
// as noted; each is forgotten once read. A damaged note counts for none.
std::vector<cut_start> starts_cut_short(const std::string& program);

}  // namespace zul
