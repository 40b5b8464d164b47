#include "update/self/previous_build.h"

#include "base/field_line.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "update/kept_files.h"
#include "update/run_log.h"
#include "update/self/messages.h"
#include "update/self/notices.h"
#include "update/self/refused_builds.h"
#include "verify/file_check.h"
#include "verify/minisign.h"
#include "verify/version_statement.h"

namespace zul {
namespace {

constexpr std::size_t record_max_bytes = 256;

// What is recorded of the kept build.
struct previous_record {
  std::uint64_t build = 0;
  std::string digest;
  candidate_record promoted;  // its runs are not recorded here
  bool handed_back = false;
};

std::string kept_program(const std::string& program) {
  return previous_folder(program) + "/" + name_of(program);
}

std::string promoted_signature_path(const std::string& program) {
  return kept_program(program) + ".minisig";
}

std::string record_path(const std::string& program) {
  return previous_folder(program) + "/record";
}

// The digest of the file at `path`, as b2sum prints it; empty when it
// cannot be read.
std::string digest_of(const std::string& path) {
  file_check file(path);
  const auto& fingerprint = file.fingerprint();
  return fingerprint ? digest_text(fingerprint->digest) : "";
}

std::optional<previous_record> read_record(const std::string& program) {
  auto text = kept::read(record_path(program), record_max_bytes);
  if (!text) return std::nullopt;
  const auto fields = read_field_line(*text, 5);
  if (!fields) return std::nullopt;
  const auto build = decimal_field((*fields)[0]);
  const auto promoted = decimal_field((*fields)[2]);
  const std::string& handed_back = (*fields)[4];
  if (!build || !hex_field((*fields)[1]) || !promoted || !hex_field((*fields)[3]) ||
      (handed_back != "0" && handed_back != "1")) {
    return std::nullopt;
  }
  return previous_record{*build, (*fields)[1], {*promoted, (*fields)[3], 0, 0}, handed_back == "1"};
}

// The kept build for a start of build `running` cut short, checked: this
// user's alone, recorded for that build, and whole. Nothing otherwise; a
// kept build that fails a check is removed, and never run.
std::optional<previous_record> checked_previous(const std::string& program, std::uint64_t running) {
  const std::string folder = previous_folder(program);
  if (!platform::regular_file_exists(record_path(program))) return std::nullopt;
  const auto refused = [&](const std::string& why) -> std::optional<previous_record> {
    log_event("previous_removed", {{"why", why}});
    platform::remove_folder(folder);
    return std::nullopt;
  };
  if (auto mine = platform::check_private_folder(folder); !mine) {
    return refused(mine.error().message);
  }
  const auto record = read_record(program);
  if (!record) return refused(self_text::damaged_record(record_path(program)));
  // Kept for another build: one put in place since by hand, or the build
  // it replaced is the one running.
  if (record->promoted.build != running) return std::nullopt;
  if (digest_of(kept_program(program)) != record->digest) {
    return refused(self_text::not_the_kept_build(kept_program(program), record->build));
  }
  return record;
}

// Puts the kept build back in place of the running updater `program`, build
// `running`, holding the updater's lock meanwhile, and makes `running` its
// candidate again (or refuses it, when it was handed back once already).
// The kept build's record when it did; nothing when there is no kept build
// for `running`.
outcome<std::optional<previous_record>> put_back_previous(const std::string& program,
                                                          std::uint64_t running) {
  auto held = platform::file_lock::take(kept::updater_lock(program));
  if (!held) return held.error();
  const auto previous = checked_previous(program, running);
  if (!previous || !platform::still_running_from(program)) return std::optional<previous_record>{};
  const candidate_record& failing = previous->promoted;
  // A build cut short again after it was handed back once, and promoted
  // again, does not come back a third time.
  if (previous->handed_back) {
    if (auto kept = remember(
            program, {failing.build, failing.signature_id, remembered_build::state::refused, 0});
        !kept) {
      return kept.error();
    }
  } else {
    auto signature = kept::read(promoted_signature_path(program), signature_max_bytes);
    if (!signature) return signature.error();
    if (auto candidate =
            install_candidate(program, program, *signature, failing, candidate_from::handed_back);
        !candidate) {
      return candidate.error();
    }
  }
  if (auto back = platform::replace_running_program(kept_program(program), program); !back) {
    platform::remove_folder(candidate_folder(program));
    return back.error();
  }
  platform::remove_folder(previous_folder(program));
  return previous;
}

}  // namespace

std::string previous_folder(const std::string& program) {
  return program + ".previous";
}

outcome<void> keep_previous(const std::string& program, std::uint64_t running,
                            const candidate_record& promoted, const std::string& promoted_signature,
                            bool handed_back) {
  const std::string folder = previous_folder(program);
  // The record goes first and comes last: a killed promotion leaves no
  // record of another build's files.
  platform::remove_file(record_path(program));
  if (auto made = platform::make_private_folder(folder); !made) return made;
  platform::remove_stale_temps(kept_program(program));
  platform::remove_stale_temps(promoted_signature_path(program));
  platform::remove_stale_temps(record_path(program));
  if (auto copied = platform::copy_file(program, kept_program(program)); !copied) return copied;
  const std::string digest = digest_of(kept_program(program));
  if (digest.empty()) return failure{cause::file, self_text::damaged_record(kept_program(program))};
  if (auto kept = kept::write(promoted_signature_path(program), promoted_signature); !kept) {
    return kept;
  }
  return kept::write(record_path(program),
                     field_line({std::to_string(running), digest, std::to_string(promoted.build),
                                 promoted.signature_id, handed_back ? "1" : "0"}));
}

std::optional<int> hand_back_cut_start(const run_settings& settings, run_start& start) {
  const std::string& program = settings.self.path;
  if (program.empty()) return std::nullopt;
  bool cut_here = false;
  for (const cut_start& cut : starts_cut_short(program)) {
    cut_here = cut_here || (cut.build == settings.self.build && cut.watching == 0);
  }
  if (!cut_here) return std::nullopt;
  auto back = put_back_previous(program, settings.self.build);
  if (!back) {
    log_event("hand_back", {{"result", "failed"}, {"why", back.error().message}});
    return std::nullopt;
  }
  if (!*back) return std::nullopt;
  const previous_record& previous = **back;
  log_event("hand_back", {{"result", previous.handed_back ? "refused" : "candidate"},
                          {"from", previous.promoted.build},
                          {"to", previous.build}});
  print_updater_handed_back(
      self_text::handed_back(previous.promoted.build, previous.build, previous.handed_back));
  start.reached_end();
  auto ran = platform::run_in_place(program);
  if (!ran) {
    print_updater_not_replaced(ran.error().message);
    return 1;
  }
  return *ran;
}

}  // namespace zul
