#include "update/self_update.h"

#include <charconv>
#include <fstream>

#include "platform/platform.h"
#include "transfer/download.h"
#include "transfer/resume.h"
#include "update/console.h"
#include "update/install.h"
#include "update/probe.h"
#include "update/refused_builds.h"
#include "update/rollout.h"
#include "update/run_log.h"
#include "update/version.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"

namespace zul {
namespace {

constexpr const char* announcement_word = "updater ";

// The key that made `sig`, among those the updater trusts.
outcome<public_key> signing_key(const run_settings& settings, const signature& sig,
                                const std::string& source) {
  if (!settings.keys) return settings.keys.error();
  return settings.keys->for_signature(sig, source);
}

// A build's signature and the trusted key that made it.
struct build_signature {
  signature sig;
  public_key key;
};

// The signature at `signature_url`, once a trusted key has signed it as
// build `announced`, newer than this updater.
outcome<build_signature> confirmed_build(transfer_session& session, const run_settings& settings,
                                         std::uint64_t announced, const std::string& signature_url,
                                         const std::string& version_url) {
  auto text = download_to_memory(session, signature_url, "updater", settings.signature_limits);
  if (!text) return text.error();
  auto sig = logged_check("updater_signature_file", parse_signature(*text, signature_url));
  if (!sig) return sig.error();
  auto key = logged_check("updater_signer", signing_key(settings, *sig, signature_url));
  if (!key) return key.error();
  auto claim = logged_check("updater_build", signed_updater_claim(*key, *sig, signature_url));
  if (!claim) return claim.error();
  if (claim->build != announced) {
    return failure{cause::signature,
                   "La firma de " + signature_url + " es de la version " +
                       std::to_string(claim->build) + " del actualizador, no de la " +
                       std::to_string(announced) + " que anuncia " + version_url + "."};
  }
  // Never true after the check of the announcement; kept so that no path
  // can install a build that is not newer, which could hand over forever.
  if (claim->build <= settings.updater_build) {
    return failure{cause::signature, "La firma de " + signature_url + " es de la version " +
                                         std::to_string(claim->build) +
                                         " del actualizador, que no es posterior a la " +
                                         std::to_string(settings.updater_build) + " en uso."};
  }
  return build_signature{std::move(*sig), *key};
}

}  // namespace

std::optional<std::uint64_t> announced_updater_build(const std::string& version_path) {
  std::ifstream in(version_path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || !std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::size_t word = std::char_traits<char>::length(announcement_word);
  if (line.compare(0, word, announcement_word) != 0 || line.size() == word) return std::nullopt;
  std::uint64_t build = 0;
  const char* end = line.data() + line.size();
  const auto [stop, error] = std::from_chars(line.data() + word, end, build);
  if (error != std::errc() || stop != end) return std::nullopt;
  return build;
}

std::string updater_url(const std::string& base_url, std::uint64_t build) {
  return base_url + "updater/" + std::to_string(build) + "/" + updater_file;
}

outcome<bool> replace_updater(transfer_session& session, const run_settings& settings,
                              const std::string& version_path) {
  const std::string& program = settings.updater_path;
  if (program.empty()) return false;
  const std::optional<std::uint64_t> announced = announced_updater_build(version_path);
  const bool newer = announced && *announced > settings.updater_build;
  // Held while anything beside the updater is touched, from before the
  // build is fetched until it is in place, so that no other run, of this
  // installation or of another one started from the same file, writes to
  // the build once it is verified.
  auto held = platform::file_lock::take(program + ".lock");
  if (!held && !newer) return false;
  if (!held && held.error().cause == cause::busy) {
    return failure{cause::busy, "otra ejecucion del actualizador esta reemplazando " + program +
                                    " en este momento."};
  }
  if (!held) return held.error();
  platform::remove_program_leftovers(program);
  platform::remove_stale_temps(refused_builds_path(program));
  if (!newer) {
    // A build no longer announced will never be continued, nor matters
    // what is remembered of a build at or below this one.
    remove_other_transfers(program, "");
    forget_builds_up_to(program, settings.updater_build);
    return false;
  }
  // A build refused before, or not yet offered to this installation, costs
  // no request.
  if (remembered_as_refused(program, *announced) ||
      !rollout_takes(version_path, rollout_of::updater)) {
    return false;
  }
  log_event("updater", {{"running", settings.updater_build}, {"announced", *announced}});
  if (!platform::still_running_from(program)) {
    // Another run has put a build in its place while this one waited: that
    // build serves from the next run on.
    log_event("updater_replaced_elsewhere", {{"program", program}});
    return false;
  }
  const std::string url = updater_url(settings.base_url, *announced);
  auto build = confirmed_build(session, settings, *announced, url + ".minisig",
                               version_file_url(settings.base_url));
  if (!build) return build.error();
  print_updater_announcement(*announced);

  // The build is a download like the release: bounded by its silence, not
  // by the short deadline of the version file and the signature, which
  // starts again for the application's signature if the run goes on here.
  session.waits().start_download(settings.release_silence_seconds);
  remove_other_transfers(program, signature_id(build->sig));
  auto kept = fetch_verified(
      session,
      {url, program, "raw", "updater", settings.release_limits, settings.release_retries,
       progress::off},
      {build->key, build->sig, settings.publishers, "updater_release", "updater_code_signature"});
  session.waits().start_checks(settings.check_seconds);
  if (!kept) {
    remember_failed_check(program, *announced, signature_id(build->sig), kept.error());
    return kept.error();
  }
  // The build proves it runs here before anything is renamed.
  if (auto proven = prove_build(kept->path(), *announced, signature_id(build->sig), program,
                                settings.probe_seconds);
      !proven) {
    kept->discard();
    return proven.error();
  }
  if (auto replaced = platform::replace_running_program(kept->path(), program); !replaced) {
    // The checked build stays for the next run, which need not fetch it again.
    return replaced.error();
  }
  // The file has moved into place; what is left is its validator.
  kept->discard();
  // Refused, should the run handed to it fail.
  (void)remember(program,
                 {*announced, signature_id(build->sig), remembered_build::state::trial, 0});
  return true;
}

}  // namespace zul
