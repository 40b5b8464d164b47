/*
 * Keeps a single entry in a small text file beside the updater: remember writes it, and
 * read_remembered checks every field before anything relies on it. The other functions decide from
 * that entry whether a build is refused, when it can be forgotten and what another slow probe
 * makes of it. No state is held in memory, so each call reads the file anew.
 */
#include "update/self/refused_builds.h"

#include <sstream>

#include "platform/platform.h"
#include "update/kept_files.h"
#include "update/run_log.h"

namespace zul {
namespace {

// Longer than any well-formed line: a larger file is damaged.
constexpr std::size_t longest_line = 256;

const char* state_word(const remembered_build& entry) {
  switch (entry.state) {
    case remembered_build::state::refused:
      return "refused";
    case remembered_build::state::trial:
      return "trial";
    case remembered_build::state::slow:
      break;
  }
  return entry.slow_probes >= 2 ? "slow2" : "slow1";
}

// Empty text fails too, since find_first_not_of alone would accept it.
bool all_of(const std::string& text, const char* allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

}  // namespace

std::optional<remembered_build> read_remembered(const std::string& program) {
  auto text = kept::read(kept::refused_builds(program), longest_line);
  if (!text) return std::nullopt;
  std::istringstream fields(text->substr(0, text->find('\n')));
  std::string build, id, state, extra;
  // Exactly three fields are accepted: a fourth word makes the whole entry count as damaged.
  if (!(fields >> build >> id >> state) || (fields >> extra)) return std::nullopt;
  // Nineteen decimal digits always fit in 64 bits, so std::stoull below cannot throw for a number
  // out of range, nor for text that is not a number.
  if (!all_of(build, "0123456789") || build.size() > 19 || !all_of(id, "0123456789abcdef")) {
    return std::nullopt;
  }
  remembered_build entry;
  entry.build = std::stoull(build);
  entry.signature_id = id;
  if (state == "refused") {
    entry.state = remembered_build::state::refused;
  } else if (state == "trial") {
    entry.state = remembered_build::state::trial;
  } else if (state == "slow1" || state == "slow2") {
    entry.state = remembered_build::state::slow;
    // The fifth character is the count itself: "slow2" gives 2.
    entry.slow_probes = state[4] - '0';
  } else {
    return std::nullopt;
  }
  return entry;
}

outcome<void> remember(const std::string& program, const remembered_build& entry) {
  const std::string path = kept::refused_builds(program);
  const std::string line =
      std::to_string(entry.build) + " " + entry.signature_id + " " + state_word(entry) + "\n";
  return kept::write(path, line);
}

bool remembered_as_refused(const std::string& program, std::uint64_t build) {
  const auto entry = read_remembered(program);
  // A build on trial or with slow probes does not count as refused, so it can still be tried
  // again.
  const bool refused =
      entry && entry->build == build && entry->state == remembered_build::state::refused;
  if (refused) log_event("updater_refused_before", {{"build", build}, {"id", entry->signature_id}});
  return refused;
}

void forget_builds_up_to(const std::string& program, std::uint64_t build) {
  const auto entry = read_remembered(program);
  // An entry for a higher build stays, because that build may still be announced.
  if (entry && entry->build <= build) platform::remove_file(kept::refused_builds(program));
}

remembered_build after_slow_probe(const std::optional<remembered_build>& before,
                                  std::uint64_t build, const std::string& id) {
  int probes = 1;
  // The count goes on only for the same number and the same signature; a build signed anew under
  // its old number starts again at 1.
  if (before && before->build == build && before->signature_id == id &&
      before->state == remembered_build::state::slow) {
    probes = before->slow_probes + 1;
  }
  remembered_build entry{build, id, remembered_build::state::slow, probes};
  // With the limit at 3, an entry of slow1 becomes slow2, and slow2 becomes refused, so a count of
  // 3 never reaches the file.
  if (probes >= slow_probes_refused) {
    entry.state = remembered_build::state::refused;
    entry.slow_probes = 0;
  }
  return entry;
}

}  // namespace zul
