#include "update/self/candidate.h"

#include <limits>

#include "base/field_line.h"
#include "base/paths.h"
#include "platform/platform.h"
#include "transfer/resume.h"
#include "update/kept_files.h"
#include "update/run_log.h"
#include "update/self/messages.h"
#include "update/self/previous_build.h"
#include "update/self/refused_builds.h"
#include "verify/file_check.h"
#include "verify/minisign.h"
#include "verify/trust_chain.h"

namespace zul {
namespace {

constexpr std::size_t record_max_bytes = 256;

std::string signature_path(const std::string& program) {
  return candidate_program(program) + ".minisig";
}

std::string record_path(const std::string& program) {
  return candidate_folder(program) + "/record";
}

// Marks a candidate that was once promoted and handed back.
std::string handed_back_path(const std::string& program) {
  return candidate_folder(program) + "/handed-back";
}

// A count of runs as recorded.
std::optional<int> run_count(std::string_view field) {
  const auto count = decimal_field(field);
  if (!count || *count > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return std::nullopt;
  }
  return static_cast<int>(*count);
}

std::optional<candidate_record> read_record(const std::string& program) {
  auto text = kept::read(record_path(program), record_max_bytes);
  if (!text) return std::nullopt;
  const auto fields = read_field_line(*text, 4);
  if (!fields) return std::nullopt;
  const auto build = decimal_field((*fields)[0]);
  const auto good_runs = run_count((*fields)[2]);
  const auto current_runs = run_count((*fields)[3]);
  if (!build || !hex_field((*fields)[1]) || !good_runs || !current_runs) return std::nullopt;
  return candidate_record{*build, (*fields)[1], *good_runs, *current_runs};
}

outcome<void> write_record(const std::string& program, const candidate_record& record) {
  return kept::write(
      record_path(program),
      field_line({std::to_string(record.build), record.signature_id,
                  std::to_string(record.good_runs), std::to_string(record.current_runs)}));
}

// Refuses the candidate of `program`, recorded as `record`, unless its kept
// signature, its file and its code signature pass the trust chain as its
// recorded build, newer than the `running` one.
outcome<void> check_candidate(const std::string& program, const candidate_record& record,
                              std::uint64_t running, const trust_settings& trust) {
  if (!trust.keys) return trust.keys.error();
  const std::string path = signature_path(program);
  auto text = kept::read(path, signature_max_bytes);
  if (!text) return text.error();
  const auto not_recorded = [&](const signed_claim& claim) {
    return failure{cause::signature,
                   self_text::not_the_recorded_build(path, claim.build, record.build)};
  };
  const auto as_recorded = [&](const signed_claim& claim) -> outcome<void> {
    if (claim.build == record.build && claim.build > running) return {};
    return not_recorded(claim);
  };
  file_check candidate(candidate_program(program));
  auto trusted =
      trust_signature(*text, path, trust.keys,
                      {signed_kind::updater, as_recorded, &candidate, &trust.publishers, {}});
  if (!trusted) return trusted.error();
  // Another signature of the same build is not the one it was checked with.
  if (signature_id(trusted->sig) != record.signature_id) return not_recorded(trusted->claim);
  return {};
}

}  // namespace

std::string candidate_folder(const std::string& program) {
  return program + ".candidate";
}

// For "/opt/app/updater" this is "/opt/app/updater.candidate/updater".
std::string candidate_program(const std::string& program) {
  return candidate_folder(program) + "/" + name_of(program);
}

// Reads the record alone and verifies nothing, so the number doesn't tell whether the candidate
// may run.
std::uint64_t candidate_build(const std::string& program) {
  const auto record = read_record(program);
  return record ? record->build : 0;
}

outcome<void> install_candidate(const std::string& program, const std::string& from,
                                const std::string& signature_text, const candidate_record& record,
                                candidate_from how) {
  const std::string folder = candidate_folder(program);
  // A build before it, whatever it did, is no candidate any more: the
  // record goes first, so that a killed install never leaves a record of
  // another build's files.
  platform::remove_file(record_path(program));
  platform::remove_file(handed_back_path(program));
  if (auto made = platform::make_private_folder(folder); !made) return made;
  platform::remove_stale_temps(candidate_program(program));
  platform::remove_stale_temps(signature_path(program));
  platform::remove_stale_temps(record_path(program));
  if (auto companions = platform::copy_companions(program, folder); !companions) {
    return companions;
  }
  auto placed = how == candidate_from::handed_back
                    ? platform::copy_file(from, candidate_program(program))
                    : platform::replace_file(from, candidate_program(program));
  if (!placed) return placed;
  if (auto kept = kept::write(signature_path(program), signature_text); !kept) return kept;
  if (how == candidate_from::handed_back) {
    if (auto marked =
            kept::write(handed_back_path(program), field_line({std::to_string(record.build)}));
        !marked) {
      return marked;
    }
  }
  return write_record(program, record);
}

std::optional<candidate_record> checked_candidate(const std::string& program, std::uint64_t running,
                                                  const trust_settings& trust) {
  const std::string folder = candidate_folder(program);
  if (!platform::regular_file_exists(record_path(program))) return std::nullopt;
  // Another user's, or changeable by others: nothing in it is this user's
  // to run, nor its record's count.
  if (auto mine = platform::check_private_folder(folder); !mine) {
    log_event("candidate_removed", {{"why", mine.error().message}});
    platform::remove_folder(folder);
    return std::nullopt;
  }
  const auto record = read_record(program);
  if (!record) return std::nullopt;
  // Refused by a run that could not remove it (Windows keeps a running
  // program's file): it never runs again.
  if (remembered_as_refused(program, record->build)) {
    platform::remove_folder(candidate_folder(program));
    return std::nullopt;
  }
  auto held = platform::file_lock::take(kept::updater_lock(program));
  if (!held) {
    log_event("candidate_busy", {{"build", record->build}, {"why", held.error().message}});
    return std::nullopt;
  }
  const auto checked = check_candidate(program, *record, running, trust);
  if (checked) {
    // A run killed once the build had become the candidate may have left
    // the transfer's validator beside the updater: nothing continues it.
    remove_transfers_of(program, record->signature_id);
    return record;
  }
  // Planted, changed since it was checked, or of a build no newer than this
  // one: never run, and not the build's fault either.
  log_event("candidate_removed", {{"build", record->build}, {"why", checked.error().message}});
  platform::remove_folder(candidate_folder(program));
  return std::nullopt;
}

outcome<bool> count_good_run(const std::string& program, candidate_record record, bool current) {
  auto held = platform::file_lock::take(kept::updater_lock(program));
  if (!held) return held.error();
  // Another run may have counted it in, or refused it, meanwhile.
  const auto now = read_record(program);
  if (!now || now->build != record.build || now->signature_id != record.signature_id) return false;
  record = *now;
  ++record.good_runs;
  if (current) ++record.current_runs;
  if (auto kept = write_record(program, record); !kept) return kept.error();
  return record.good_runs >= runs_before_promotion && record.current_runs > 0;
}

outcome<void> promote_candidate(const std::string& program, const candidate_record& record,
                                std::uint64_t running) {
  auto held = platform::file_lock::take(kept::updater_lock(program));
  if (!held) return held.error();
  // Another run may have promoted or refused it meanwhile.
  const auto now = read_record(program);
  if (!now || now->build != record.build || now->signature_id != record.signature_id) return {};
  auto signature = kept::read(signature_path(program), signature_max_bytes);
  if (!signature) return signature.error();
  // The build it replaces stays beside it, for a later start cut short.
  const bool handed_back = platform::regular_file_exists(handed_back_path(program));
  if (auto kept = keep_previous(program, running, record, *signature, handed_back); !kept) {
    log_event("previous_not_kept", {{"why", kept.error().message}});
  }
  if (auto promoted = platform::replace_running_program(candidate_program(program), program);
      !promoted) {
    return promoted.error();
  }
  platform::remove_folder(candidate_folder(program));
  log_event("candidate_promoted",
            {{"build", now->build}, {"runs", now->good_runs}, {"current", now->current_runs}});
  return {};
}

bool still_the_candidate(const std::string& program, const candidate_record& record) {
  const auto now = read_record(program);
  return now && now->build == record.build && now->signature_id == record.signature_id;
}

void refuse_candidate(const std::string& program, const candidate_record& record) {
  auto held = platform::file_lock::take(kept::updater_lock(program));
  // Remembered before the folder goes: if the run is killed in between or the removal fails,
  // `checked_candidate` still finds the build refused and does not return it. A failure to
  // remember is only logged, and the folder is removed all the same.
  if (auto kept = remember(
          program, {record.build, record.signature_id, remembered_build::state::refused, 0});
      !kept) {
    log_event("remember", {{"build", record.build}, {"why", kept.error().message}});
  }
  // Removed even when another run holds the lock: it must not run again.
  platform::remove_folder(candidate_folder(program));
}

}  // namespace zul
