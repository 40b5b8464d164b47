// What the updater remembers of the builds of itself it refused, beside its
// own file ("<updater>.refused"), so that a build that failed once after it
// was downloaded is not fetched again at every start while the server still
// announces it. The file holds one line,
//
//     <build> <signature id> <state>
//
// where the state is "refused", "slow1" or "slow2" (probes of the build that
// only ran out of time so far) or "trial" (the build was put in place and
// handed the run; refused if that run fails). A missing or damaged file
// remembers nothing. Only the latest build is remembered: a publisher fixes
// a refused build by announcing a higher number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"

namespace zul {

// What is remembered of one build.
struct remembered_build {
  enum class state { refused, slow, trial };
  std::uint64_t build = 0;
  std::string signature_id;
  zul::remembered_build::state state = state::refused;
  int slow_probes = 0;  // for state::slow: 1 or 2
};

// A probe that ran out of time this many times refuses its build.
inline constexpr int slow_probes_refused = 3;

// What the file beside `program` remembers; nothing when it is missing or
// does not hold one well-formed line.
std::optional<remembered_build> read_remembered(const std::string& program);

// Remembers `entry` beside `program`, in place of what was remembered,
// through a temporary file and a rename.
outcome<void> remember(const std::string& program, const remembered_build& entry);

// True when build `build` is remembered as refused beside `program`.
bool remembered_as_refused(const std::string& program, std::uint64_t build);

// Forgets what is remembered beside `program` of a build numbered at or
// below `build` (this updater's own), which no run installs.
void forget_builds_up_to(const std::string& program, std::uint64_t build);

// What to remember after a probe of build `build` (signature `id`) ran out
// of time: a third such probe in a row refuses it.
remembered_build after_slow_probe(const std::optional<remembered_build>& before,
                                  std::uint64_t build, const std::string& id);

}  // namespace zul
