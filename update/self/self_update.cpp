#include "update/self/self_update.h"

#include "platform/platform.h"
#include "transfer/download.h"
#include "transfer/resume.h"
#include "update/install.h"
#include "update/kept_files.h"
#include "update/rollout.h"
#include "update/run_log.h"
#include "update/self/candidate.h"
#include "update/self/messages.h"
#include "update/self/notices.h"
#include "update/self/probe.h"
#include "update/self/refused_builds.h"
#include "update/version/addresses.h"
#include "verify/minisign.h"
#include "verify/trust_chain.h"

namespace zul {
namespace {

// A build's signature and the trusted key that made it.
struct build_signature {
  signature sig;
  public_key key;
  std::string text;  // as published, kept with the candidate
};

// The run log's names for the checks of a build's signature.
void log_build_check(trust_check check, const outcome<void>& result) {
  static constexpr const char* names[] = {"updater_signature_file", "updater_signer",
                                          "updater_build"};
  log_check(names[static_cast<int>(check)], result);
}

// The signature at `signature_url`, once a trusted key has signed it as
// build `announced`, newer than this updater.
outcome<build_signature> confirmed_build(transfer_session& session, wait_bounds& checks,
                                         const run_settings& settings, std::uint64_t announced,
                                         const std::string& signature_url,
                                         const std::string& version_url) {
  auto text = download_to_memory(session, signature_url, "updater",
                                 {settings.transfer.signature_limits, checks});
  if (!text) return text.error();
  const auto as_announced = [&](const signed_claim& claim) -> outcome<void> {
    if (claim.build != announced) {
      return failure{cause::signature, self_text::signature_of_other_build(
                                           signature_url, claim.build, announced, version_url)};
    }
    // Never true after the check of the announcement; kept so that no path
    // can install a build that is not newer, which could hand over forever.
    if (claim.build <= settings.self.build) {
      return failure{cause::signature, self_text::signature_of_older_build(
                                           signature_url, claim.build, settings.self.build)};
    }
    return {};
  };
  auto trusted =
      trust_signature(*text, signature_url, settings.trust.keys,
                      {signed_kind::updater, as_announced, nullptr, nullptr, log_build_check});
  if (!trusted) return trusted.error();
  return build_signature{std::move(trusted->sig), trusted->key, std::move(*text)};
}

// The build to fetch, when `version` announces one newer than this updater
// that this installation takes and has not refused, with the updater's
// lock held for it; nothing when there is none. Whatever is left beside
// the updater of earlier runs is tidied first.
outcome<std::optional<std::uint64_t>> wanted_build(const run_settings& settings,
                                                   const version_file& version,
                                                   std::optional<platform::file_lock>& lock) {
  const std::string& program = settings.self.path;
  const std::optional<std::uint64_t> announced = version.updater_build;
  const bool newer = announced && *announced > settings.self.build;
  // Held while anything beside the updater is touched, from before the
  // build is fetched until it is in place, so that no other run, of this
  // installation or of another one started from the same file, writes to
  // the build once it is verified.
  auto held = platform::file_lock::take(kept::updater_lock(program));
  if (!held && !newer) return std::optional<std::uint64_t>{};
  if (!held && held.error().cause == cause::busy) {
    return failure{cause::busy, self_text::being_replaced(program)};
  }
  if (!held) return held.error();
  lock.emplace(std::move(*held));
  kept::remove_updater_leftovers(program);
  if (!newer) {
    // A build no longer announced will never be continued, nor matters
    // what is remembered of a build at or below this one.
    remove_other_transfers(program, "");
    forget_builds_up_to(program, settings.self.build);
    return std::optional<std::uint64_t>{};
  }
  // A build refused before, one that is the candidate already (another run
  // put it there while this one waited), or one not yet offered to this
  // installation, costs no request.
  if (remembered_as_refused(program, *announced) || candidate_build(program) == *announced ||
      !rollout_takes(version.updater_share, rollout_of::updater)) {
    return std::optional<std::uint64_t>{};
  }
  // Where the system would start neither the build's download, for its
  // probe, nor the candidate, the build is not fetched: that is no fault of
  // the build's.
  for (const std::string& started :
       {kept_transfer::path_for(program, std::string(signature_id_digits, '0'), "raw"),
        candidate_program(program)}) {
    if (auto startable = platform::startable_path(started); !startable) return startable.error();
  }
  log_event("updater", {{"running", settings.self.build}, {"announced", *announced}});
  if (!platform::still_running_from(program)) {
    // Another run has put a build in its place while this one waited: that
    // build serves from the next run on.
    log_event("updater_replaced_elsewhere", {{"program", program}});
    return std::optional<std::uint64_t>{};
  }
  return announced;
}

// Build `announced`, fetched beside the updater and verified: the digest
// the signed version file gives it, its signature, its code signature.
// Bytes that fail a check are not the publisher's build: nothing is
// remembered of them, and a later run fetches the build again.
outcome<std::pair<kept_transfer, build_signature>> fetch_build(transfer_session& session,
                                                               const self_update_waits& waits,
                                                               const run_settings& settings,
                                                               const version_file& version,
                                                               std::uint64_t announced) {
  const std::string url = updater_url(settings.base_url, announced);
  auto build = confirmed_build(session, waits.checks, settings, announced, url + ".minisig",
                               version_file_url(settings.base_url));
  if (!build) return build.error();
  print_updater_announcement(announced);
  remove_other_transfers(settings.self.path, signature_id(build->sig));
  const auto* stated =
      version.statement && version.statement->updater ? &*version.statement->updater : nullptr;
  // The build is a download like the release: bounded by its silence, not
  // by the short deadline of the version file and the signatures.
  const kept_request request{
      url, "updater", {settings.transfer.release_limits, waits.download}, progress::off};
  auto kept = fetch_verified(
      session, {settings.self.path, "raw", request, settings.transfer.release_retries},
      {build->key, build->sig, settings.trust.publishers, "updater_release",
       "updater_code_signature", stated});
  if (!kept) return kept.error();
  return std::pair{std::move(*kept), std::move(*build)};
}

}  // namespace

outcome<bool> replace_updater(transfer_session& session, const self_update_waits& waits,
                              const run_settings& settings, const version_file& version) {
  const std::string& program = settings.self.path;
  if (program.empty()) return false;
  std::optional<platform::file_lock> lock;
  auto announced = wanted_build(settings, version, lock);
  if (!announced) return announced.error();
  if (!*announced) return false;
  auto fetched = fetch_build(session, waits, settings, version, **announced);
  if (!fetched) return fetched.error();
  auto& [kept, build] = *fetched;
  // The build proves it runs here, trusting the key that signed it, before
  // it is kept.
  const probed_build probed{kept.path(), **announced, key_id_text(build.key.key_id),
                            signature_id(build.sig)};
  if (auto proven = prove_build(probed, program, settings.self.probe_seconds); !proven) {
    kept.discard();
    return proven.error();
  }
  // Not in place of the updater yet: a candidate, watched until it has
  // proven itself in this installation (candidate.h).
  const candidate_record record{probed.announced, probed.id, 0, 0};
  if (auto installed = install_candidate(program, kept.path(), build.text, record); !installed) {
    // The checked build stays for the next run, which need not fetch it again.
    return installed.error();
  }
  // The file has moved into the candidate's folder; what is left is its
  // validator.
  kept.discard();
  log_event("candidate_installed", {{"build", record.build}, {"id", record.signature_id}});
  return true;
}

}  // namespace zul
