#include "update/run.h"

#include <cstdint>
#include <optional>

#include "base/paths.h"
#include "base/utc_time.h"
#include "platform/platform.h"
#include "update/application.h"
#include "update/console.h"
#include "update/install.h"
#include "update/install_release.h"
#include "update/kept_files.h"
#include "update/messages.h"
#include "update/rollout.h"
#include "update/run_log.h"
#include "update/self/notices.h"
#include "update/self/report.h"
#include "update/self/self_update.h"
#include "update/trust.h"
#include "update/version/addresses.h"
#include "update/version/version_file.h"
#include "verify/file_check.h"
#include "verify/trust_chain.h"

namespace zul {
namespace {

// The key ids the updater trusts, for the log.
std::string trusted_key_ids(const outcome<trusted_keys>& keys) {
  if (!keys) return "invalid";
  if (keys->empty()) return "none";
  // One field: the ids without the blanks of a message.
  std::string ids = keys->ids();
  for (auto at = ids.find(", "); at != std::string::npos; at = ids.find(", ", at))
    ids.erase(at + 1, 1);
  return ids;
}

// The trusted keys, when there are any to check a release with.
outcome<trusted_keys> usable_keys(const outcome<trusted_keys>& keys, const std::string& base_url) {
  if (keys && keys->empty()) {
    return failure{cause::signature, update_text::no_trusted_key(base_url)};
  }
  return keys;
}

// The run's way to its server: every request shares one connection where
// the server allows, and each is logged.
outcome<transfer_session> open_session() {
  auto session = transfer_session::open();
  if (!session) return session;
  session->set_listener(request_logger());
  return session;
}

// Fetches the version file into its local copy and reads it. One that
// cannot be fetched ends the run: an older local copy would name a release
// that may no longer be the current one.
outcome<version_file> fetch_version_file(transfer_session& session, wait_bounds& checks,
                                         const run_settings& settings) {
  const std::string path = kept::version_copy();
  const std::string url = version_file_url(settings.base_url);
  auto fetched =
      download_to_file(session, url, "version", path, {settings.transfer.version_limits, checks});
  if (!fetched) return fetched.error();
  return read_version_file(
      path, url, settings.base_url,
      {settings.trust.keys, settings.trust.unsigned_versions, kept::version_time});
}

// The end of a run that treats the version file as absent: nothing to do.
run_result ignore_version_file(const failure& refused) {
  log_event("version_ignored", {{"why", refused.message}});
  print_version_ignored(refused.message);
  return run_result::version_ignored;
}

// Logs the statement believed, and when it has expired warns on the
// console too; the run goes on.
void note_statement(const version_file& version) {
  if (!version.statement) return;
  const version_statement& statement = *version.statement;
  log_event("version_signed", {{"signed", statement.timestamp},
                               {"expires", statement.expires},
                               {"covered", statement.covered}});
  // Seconds since 1970, as the publisher signs them.
  const double clock = platform::now_seconds();
  const std::uint64_t now = clock > 0 ? static_cast<std::uint64_t>(clock) : 0;
  if (expired(statement, now)) {
    // What it names is still signed: the user hears that the server's
    // information is old.
    log_event("version_expired", {{"expires", statement.expires}, {"now", now}});
    print_version_expired(version.url, utc_day(statement.expires));
  }
}

// True when a newer build of the updater is ready to take the run over
// before the application is looked at, so that its fixes and keys apply to
// this very update. Its failure never stands in the application's way.
bool candidate_ready_first(transfer_session& session, const self_update_waits& waits,
                           const run_settings& settings, const version_file& version) {
  auto replaced = replace_updater(session, waits, settings, version);
  if (!replaced) {
    log_event("updater_kept",
              {{"cause", cause_name(replaced.error().cause)}, {"why", replaced.error().message}});
    print_updater_not_replaced(replaced.error().message);
  }
  return replaced && *replaced;
}

// True when the release is not offered to this installation yet. An
// installation without the application has nothing else to start.
bool held_back(const version_file& version) {
  if (!platform::regular_file_exists(application_path) ||
      rollout_takes(version.release_share, rollout_of::release)) {
    return false;
  }
  print_release_held();
  return true;
}

// The release the version file names, announced on the console.
outcome<signed_release> announce_release(const version_file& version) {
  if (!version.release) return version.release.error();
  const named_release& named = *version.release;
  log_event("version", {{"tag", named.tag}, {"shown", named.shown}});
  print_announcement(named.shown);
  signed_release release;
  release.tag = named.tag;
  release.url = named.url;
  return release;
}

// The run log's names for the checks of the release's signature.
void log_release_check(trust_check check, const outcome<void>& result) {
  static constexpr const char* names[] = {"signature_file", "signer", "published"};
  log_check(names[static_cast<int>(check)], result);
}

// Fetches the announced release's signature within the deadline of
// `checks` and checks everything about it that needs no byte of the
// release: its form, that a trusted key made it and that it names the
// release announced.
outcome<void> fetch_signature(transfer_session& session, wait_bounds& checks,
                              const run_settings& settings, const outcome<trusted_keys>& keys,
                              signed_release& release) {
  const std::string signature_url = release.url + ".minisig";
  auto text = download_to_memory(session, signature_url, "signature",
                                 {settings.transfer.signature_limits, checks});
  if (!text) return text.error();
  const std::string version_url = version_file_url(settings.base_url);
  const auto announced = [&](const signed_claim& claim) {
    return check_announced_tag(claim, release.tag, signature_url, version_url);
  };
  auto trusted =
      trust_signature(*text, signature_url, keys,
                      {signed_kind::release, announced, nullptr, nullptr, log_release_check});
  if (!trusted) return trusted.error();
  release.text = std::move(*text);
  release.sig = std::move(trusted->sig);
  release.key = trusted->key;
  release.published = std::move(trusted->claim);
  return {};
}

// Keeps the release's signature beside it once it is in place: it sets the
// floor below which no later run goes back.
outcome<void> keep_release_signature(const signed_release& release) {
  auto kept = keep_signature(release.text);
  if (kept) return kept;
  return failure{kept.error().cause,
                 update_text::signature_not_kept(dotted_version(release.tag),
                                                 kept::release_signature, kept.error().message)};
}

// The end of a run whose installed release is the one the publisher's
// statement names: the release's signature is not needed.
run_result finish_as_stated(const signed_release& release) {
  // Partly fetched releases will never be continued.
  remove_other_transfers(application_path, "");
  log_event("current", {{"tag", release.tag}, {"by", "statement"}});
  print_already_current(dotted_version(release.tag));
  return run_result::already_current;
}

// The end of a run that finds the announced release installed. An
// installation from before signatures were kept, or one whose signature was
// lost, gets its floor here without a download.
outcome<run_result> finish_already_current(const signed_release& release,
                                           const std::optional<signed_claim>& floor) {
  if (!floor || release.published.timestamp > floor->timestamp) {
    if (auto kept = keep_signature(release.text); !kept) return kept.error();
  }
  log_event("current", {{"tag", release.tag}});
  print_already_current(dotted_version(release.tag));
  return run_result::already_current;
}

// What the run knows of the installed release before it fetches any of the
// new one.
struct installed_state {
  std::optional<signed_claim> floor;  // the kept signature's, when it verifies
  bool stated = false;                // the installed release is the one the statement names
};

// The release's signature, fetched into `release` within the deadline of
// `checks` unless the installed release has the digest the statement names
// (a run that needs no second request), and the floor the installed release
// sets. Without a floor, the signature is fetched once to set it.
outcome<installed_state> signature_and_floor(transfer_session& session, wait_bounds& checks,
                                             const run_settings& settings,
                                             const version_file& version,
                                             const outcome<trusted_keys>& keys,
                                             file_check& installed, signed_release& release) {
  installed_state state;
  if (version.statement) {
    state.floor = installed_claim(keys, installed);
    if (state.floor &&
        installed_digest_is(installed, version.statement->release, settings.trust.publishers)) {
      state.stated = true;
      return state;
    }
    // Reading a large installed release may take seconds that are not the
    // server's: the signature gets a whole deadline of its own.
    checks = wait_bounds::deadline(settings.transfer.check_seconds);
  }
  if (auto fetched = fetch_signature(session, checks, settings, keys, release); !fetched) {
    return fetched.error();
  }
  if (!version.statement) state.floor = installed_claim(keys, installed);
  log_event("claims",
            {{"published", release.published.timestamp},
             {"installed", state.floor ? std::to_string(state.floor->timestamp) : "none"}});
  return state;
}

// From the announcement to the release in place: its signature within the
// deadline of `checks`, then its download.
outcome<run_result> update_release(transfer_session& session, wait_bounds& checks,
                                   const run_settings& settings, const version_file& version,
                                   application_stop stop) {
  auto release = announce_release(version);
  if (!release) return release.error();
  auto keys = logged_check("key", usable_keys(settings.trust.keys, settings.base_url));
  if (!keys) return keys.error();

  // Every check of the installed application shares one reading of it.
  file_check installed(application_path);
  auto state = signature_and_floor(session, checks, settings, version, keys, installed, *release);
  if (!state) return state.error();
  if (state->stated) return finish_as_stated(*release);
  const std::optional<signed_claim>& floor = state->floor;
  const bool current =
      already_installed(installed, release->key, release->sig, settings.trust.publishers);
  // Partly fetched releases other than this one will never be continued.
  remove_other_transfers(application_path, current ? "" : signature_id(release->sig));
  if (current) return finish_already_current(*release, floor);
  if (auto not_older =
          logged_check("not_older", check_not_older(release->published, floor, release->url));
      !not_older) {
    return not_older.error();
  }

  if (stop == application_stop::before_install) stop_application();
  // From here the run downloads, and only its silence bounds it, over all
  // the ways and retries.
  wait_bounds download = wait_bounds::silence(settings.transfer.release_silence_seconds);
  auto way = install_release(session, settings.transfer, download, settings.trust.publishers,
                             *release, installed);
  if (!way) return way.error();
  log_event("installed", {{"tag", release->tag}, {"what", *way}});
  if (auto kept = keep_release_signature(*release); !kept) return kept.error();
  return run_result::installed;
}

}  // namespace

outcome<run_result> run_update(const run_settings& settings, application_stop stop) {
  log_event("start", {{"base", settings.base_url}, {"keys", trusted_key_ids(settings.trust.keys)}});
  kept::remove_leftovers();
  auto session = open_session();
  if (!session) return session.error();
  // The waits of the run, in the order it spends them. What stands before
  // the announcement shares one short deadline, since the application waits
  // for it: the version file, the signatures of an updater build and of the
  // release.
  wait_bounds checks = wait_bounds::deadline(settings.transfer.check_seconds);
  auto version = fetch_version_file(*session, checks, settings);
  if (!version) return version.error();
  if (version->ignored) return ignore_version_file(*version->ignored);
  note_statement(*version);
  // An updater build is a download, bounded by its silence only; after it
  // the release's signature gets a deadline of its own.
  wait_bounds build_download = wait_bounds::silence(settings.transfer.release_silence_seconds);
  if (candidate_ready_first(*session, {checks, build_download}, settings, *version)) {
    return run_result::candidate_ready;
  }
  if (build_download.begun()) checks = wait_bounds::deadline(settings.transfer.check_seconds);
  if (held_back(*version)) return run_result::held_back;
  return update_release(*session, checks, settings, *version, stop);
}

outcome<void> check_installation_folder(const std::string& updater) {
  if (!platform::working_folder_may_be_the_systems || updater.empty() ||
      platform::regular_file_exists(application_path) ||
      platform::same_place(".", directory_of(updater))) {
    return {};
  }
  auto folder = platform::working_folder();
  if (!folder) return folder.error();
  return failure{cause::file, update_text::not_the_installation(*folder, directory_of(updater),
                                                                application_path)};
}

const char* outcome_name(const outcome<run_result>& result) {
  if (!result) return "failed";
  switch (*result) {
    case run_result::installed:
      return outcome_installed;
    case run_result::candidate_ready:
      return "candidate_ready";
    case run_result::held_back:
      return "held_back";
    case run_result::version_ignored:
      return "version_ignored";
    case run_result::already_current:
      break;
  }
  return outcome_current;
}

void log_run_end(const outcome<run_result>& result, int exit_status, double seconds) {
  if (result) {
    log_event("end",
              {{"outcome", outcome_name(result)}, {"status", exit_status}, {"seconds", seconds}});
  } else {
    log_event("end", {{"outcome", outcome_name(result)},
                      {"cause", cause_name(result.error().cause)},
                      {"status", exit_status},
                      {"seconds", seconds},
                      {"why", result.error().message}});
  }
}

}  // namespace zul
