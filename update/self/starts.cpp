/*
 * Writes the note of a running start and reads back the notes that earlier starts left behind. The
 * note's second number changes as the run goes: build 7 writes "7 0", "7 8" while it watches
 * candidate 8, and "7 0" again afterwards. Whatever text stands when the process dies tells whose
 * start was cut short, so each change must be written before the step it covers.
 */
#include "update/self/starts.h"

#include "base/field_line.h"
#include "update/run_log.h"

namespace zul {
namespace {

constexpr const char* note_suffix = ".start";
// Two numbers of at most 20 digits.
constexpr std::size_t note_max_bytes = 64;

std::string note_text(std::uint64_t build, std::uint64_t watching) {
  return field_line({std::to_string(build), std::to_string(watching)});
}

}  // namespace

run_start run_start::note(const std::string& program, std::uint64_t build) {
  run_start start;
  if (program.empty()) return start;
  auto note = platform::held_note::leave(program, note_suffix, note_text(build, 0));
  if (!note) {
    // Only a later start's fall back is lost: this run goes on.
    log_event("start_not_noted", {{"why", note.error().message}});
    // The start returned holds an empty note and build 0.
    return start;
  }
  start.note_ = std::move(*note);
  start.build_ = build;
  return start;
}

void run_start::watching(std::uint64_t candidate) {
  note_.rewrite(note_text(build_, candidate));
}

void run_start::own() {
  note_.rewrite(note_text(build_, 0));
}

void run_start::reached_end() {
  note_.clear();
}

std::vector<cut_start> starts_cut_short(const std::string& program) {
  std::vector<cut_start> cut;
  if (program.empty()) return cut;
  for (const std::string& text :
       platform::take_abandoned_notes(program, note_suffix, note_max_bytes)) {
    const auto fields = read_field_line(text, 2);
    std::optional<std::uint64_t> build, watching;
    if (fields) {
      build = decimal_field((*fields)[0]);
      watching = decimal_field((*fields)[1]);
    }
    // Both fields must be decimal numbers; a note that fails this is skipped without a log line.
    if (!build || !watching) continue;
    cut.push_back({*build, *watching});
    log_event("start_cut_short", {{"build", *build}, {"watching", *watching}});
  }
  return cut;
}

}  // namespace zul
