/*
 * Keeps one line beside the updater on the last build that gave trouble, and turns it to and from
 * a remembered_build. read_remembered and state_word must agree on the four state words, since
 * what remember writes is what the next run parses. The queries read the file afresh at each call
 * and hold no state between them. after_slow_probe only computes the next entry; it takes effect
 * once passed to remember.
 */
#include "update/self/refused_builds.h"

#include "base/field_line.h"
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

}  // namespace

std::optional<remembered_build> read_remembered(const std::string& program) {
  auto text = kept::read(kept::refused_builds(program), longest_line);
  if (!text) return std::nullopt;
  const auto fields = read_field_line(*text, 3);
  if (!fields) return std::nullopt;
  const auto build = decimal_field((*fields)[0]);
  // The signature id must be hexadecimal as well: one bad field voids the whole line, so no
  // half-read entry is acted on.
  if (!build || !hex_field((*fields)[1])) return std::nullopt;
  remembered_build entry;
  entry.build = *build;
  entry.signature_id = (*fields)[1];
  const std::string& state = (*fields)[2];
  if (state == "refused") {
    entry.state = remembered_build::state::refused;
  } else if (state == "trial") {
    entry.state = remembered_build::state::trial;
  } else if (state == "slow1" || state == "slow2") {
    entry.state = remembered_build::state::slow;
    // The digit is the fifth character: "slow2" gives '2' - '0' = 2.
    entry.slow_probes = state[4] - '0';
  } else {
    return std::nullopt;
  }
  return entry;
}

outcome<void> remember(const std::string& program, const remembered_build& entry) {
  const std::string path = kept::refused_builds(program);
  return kept::write(
      path, field_line({std::to_string(entry.build), entry.signature_id, state_word(entry)}));
}

bool remembered_as_refused(const std::string& program, std::uint64_t build) {
  const auto entry = read_remembered(program);
  // Only the number is compared, not the signature, so a refused build signed anew under the same
  // number stays refused. A slow or trial entry does not count.
  const bool refused =
      entry && entry->build == build && entry->state == remembered_build::state::refused;
  if (refused) log_event("updater_refused_before", {{"build", build}, {"id", entry->signature_id}});
  return refused;
}

void forget_builds_up_to(const std::string& program, std::uint64_t build) {
  const auto entry = read_remembered(program);
  // With 7 running, an entry for 7 or 6 goes, whatever its state, and one for 8 stays.
  if (entry && entry->build <= build) platform::remove_file(kept::refused_builds(program));
}

remembered_build after_slow_probe(const std::optional<remembered_build>& before,
                                  std::uint64_t build, const std::string& id) {
  int probes = 1;
  // The count goes on only for the same number and the same signature; anything else starts again
  // at 1.
  if (before && before->build == build && before->signature_id == id &&
      before->state == remembered_build::state::slow) {
    probes = before->slow_probes + 1;
  }
  remembered_build entry{build, id, remembered_build::state::slow, probes};
  // Entries go slow1, slow2, then 2 + 1 = 3 reaches the limit and is stored as refused, so a count
  // of 3 is never written.
  if (probes >= slow_probes_refused) {
    entry.state = remembered_build::state::refused;
    entry.slow_probes = 0;
  }
  return entry;
}

}  // namespace zul
