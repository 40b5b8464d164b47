#include "update/run.h"

#include <cstdio>
#include <optional>

#include "platform/platform.h"
#include "update/console.h"
#include "update/install.h"
#include "update/install_release.h"
#include "update/rollout.h"
#include "update/run_log.h"
#include "update/self_update.h"
#include "update/trust.h"
#include "update/version.h"
#include "update/version_trust.h"
#include "verify/file_check.h"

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
outcome<trusted_keys> usable_keys(const run_settings& settings) {
  if (settings.keys && settings.keys->empty()) {
    return failure{cause::signature,
                   "Este actualizador no tiene una clave publica de confianza: no se instala "
                   "ninguna version descargada de " +
                       settings.base_url + "."};
  }
  return settings.keys;
}

// Temporary files that a killed earlier run left.
void remove_leftovers() {
  platform::remove_stale_temps(platform::local_version_path());
  platform::remove_stale_temps(platform::application_path);
  platform::remove_stale_temps(kept_signature_path);
  platform::remove_stale_temps(installation_number_path);
  platform::remove_stale_temps(version_record_path);
}

// The run's way to its server: every request shares one connection where
// the server allows, and each is logged.
outcome<transfer_session> open_session(const run_settings& settings) {
  auto session = transfer_session::open();
  if (!session) return session;
  session->set_listener(request_logger());
  // What stands before the announcement has a short deadline of its own:
  // the application waits for it.
  session->waits().start_checks(settings.check_seconds);
  return session;
}

// Fetches the version file into its local copy. One that cannot be fetched
// ends the run: an older local copy would name a release that may no longer
// be the current one.
outcome<std::string> fetch_version_file(transfer_session& session, const run_settings& settings) {
  const std::string path = platform::local_version_path();
  auto fetched = download_to_file(session, version_file_url(settings.base_url), "version", path,
                                  settings.version_limits);
  if (!fetched) return fetched.error();
  return path;
}

// The end of a run that treats the version file as absent: nothing to do.
run_result ignore_version_file(const failure& refused) {
  log_event("version_ignored", {{"why", refused.message}});
  print_version_ignored(refused.message);
  return run_result::version_ignored;
}

// True when a newer updater has taken its place, to take the run over
// before the application is looked at, so that its fixes and keys apply to
// this very update. Its failure never stands in the application's way.
bool updater_replaced_first(transfer_session& session, const run_settings& settings,
                            const std::string& version_path) {
  auto replaced = replace_updater(session, settings, version_path);
  if (!replaced) {
    log_event("updater_kept",
              {{"cause", cause_name(replaced.error().cause)}, {"why", replaced.error().message}});
    print_updater_not_replaced(replaced.error().message);
  }
  return replaced && *replaced;
}

// The release the version file names, announced on the console.
outcome<signed_release> announce_release(const run_settings& settings,
                                         const std::string& version_path) {
  auto line = read_first_line(version_path);
  if (!line) return line.error();
  auto tag = release_tag(*line, version_path);
  if (!tag) return tag.error();
  const std::string shown = dotted_version(*tag);
  log_event("version", {{"tag", *tag}, {"shown", shown}});
  print_announcement(shown);
  signed_release release;
  release.tag = *tag;
  release.url = release_url(settings.base_url, *tag);
  return release;
}

// Fetches the announced release's signature and checks everything about it
// that needs no byte of the release: its form, that a trusted key made it
// and that it names the release announced. From here the run downloads, and
// only its silence bounds it.
outcome<void> fetch_signature(transfer_session& session, const run_settings& settings,
                              const trusted_keys& keys, signed_release& release) {
  const std::string signature_url = release.url + ".minisig";
  auto text = download_to_memory(session, signature_url, "signature", settings.signature_limits);
  if (!text) return text.error();
  session.waits().start_download(settings.release_silence_seconds);
  auto sig = logged_check("signature_file", parse_signature(*text, signature_url));
  if (!sig) return sig.error();
  auto key = logged_check("signer", keys.for_signature(*sig, signature_url));
  if (!key) return key.error();
  auto published = logged_check("published", published_claim(*key, *sig, release.tag, signature_url,
                                                             version_file_url(settings.base_url)));
  if (!published) return published.error();
  release.text = std::move(*text);
  release.sig = std::move(*sig);
  release.key = *key;
  release.published = *published;
  return {};
}

// Keeps the release's signature beside it once it is in place: it sets the
// floor below which no later run goes back.
outcome<void> keep_release_signature(const signed_release& release) {
  auto kept = keep_signature(release.text);
  if (kept) return kept;
  return failure{kept.error().cause, "ZUL " + dotted_version(release.tag) +
                                         " esta instalado, pero su firma no se pudo guardar en " +
                                         kept_signature_path + ": " + kept.error().message};
}

// The end of a run whose installed release is the one the publisher's
// statement names: the release's signature is not needed.
run_result finish_as_stated(const signed_release& release) {
  // Partly fetched releases will never be continued.
  remove_other_transfers(platform::application_path, "");
  log_event("current", {{"tag", release.tag}, {"by", "statement"}});
  print_already_current(dotted_version(release.tag));
  return run_result::already_current;
}

// The end of a run that finds the announced release installed. An
// installation from before signatures were kept, or one whose signature was
// lost, gets its floor here without a download.
outcome<run_result> finish_already_current(const signed_release& release,
                                           const std::optional<release_claim>& floor) {
  if (!floor || release.published.timestamp > floor->timestamp) {
    if (auto kept = keep_signature(release.text); !kept) return kept.error();
  }
  log_event("current", {{"tag", release.tag}});
  print_already_current(dotted_version(release.tag));
  return run_result::already_current;
}

}  // namespace

outcome<run_result> run_update(const run_settings& settings, application_stop stop) {
  log_event("start", {{"base", settings.base_url}, {"keys", trusted_key_ids(settings.keys)}});
  remove_leftovers();
  auto session = open_session(settings);
  if (!session) return session.error();
  auto version_path = fetch_version_file(*session, settings);
  if (!version_path) return version_path.error();
  auto statement = believe_version_file(*version_path, version_file_url(settings.base_url),
                                        settings.keys, settings.unsigned_versions);
  if (!statement && statement.error().cause == cause::version_signature) {
    return ignore_version_file(statement.error());
  }
  if (!statement) return statement.error();
  if (updater_replaced_first(*session, settings, *version_path)) {
    return run_result::updater_replaced;
  }
  // An installation without the application has nothing else to start.
  if (platform::regular_file_exists(platform::application_path) &&
      !rollout_takes(*version_path, rollout_of::release)) {
    print_release_held();
    return run_result::held_back;
  }
  auto release = announce_release(settings, *version_path);
  if (!release) return release.error();
  auto keys = logged_check("key", usable_keys(settings));
  if (!keys) return keys.error();

  // Every check of the installed application shares one reading of it.
  file_check installed(platform::application_path);
  std::optional<release_claim> floor;
  if (*statement) {
    // The statement names the release's digest: a run that has it
    // installed needs no second request. Without a floor, the release's
    // signature is fetched once to set it.
    floor = installed_claim(*keys, installed);
    if (floor && installed_digest_is(installed, (*statement)->release, settings.publishers)) {
      return finish_as_stated(*release);
    }
    // Reading a large installed release may take seconds that are not the
    // server's: the signature gets the whole deadline.
    session->waits().start_checks(settings.check_seconds);
  }
  if (auto fetched = fetch_signature(*session, settings, *keys, *release); !fetched) {
    return fetched.error();
  }
  if (!*statement) floor = installed_claim(*keys, installed);
  log_event("claims", {{"published", release->published.timestamp},
                       {"installed", floor ? std::to_string(floor->timestamp) : "none"}});
  const bool current =
      already_installed(installed, release->key, release->sig, settings.publishers);
  // Partly fetched releases other than this one will never be continued.
  remove_other_transfers(platform::application_path, current ? "" : signature_id(release->sig));
  if (current) return finish_already_current(*release, floor);
  if (auto not_older =
          logged_check("not_older", check_not_older(release->published, floor, release->url));
      !not_older) {
    return not_older.error();
  }

  if (stop == application_stop::before_install) platform::stop_application();
  auto way = install_release(*session, settings, *release, installed);
  if (!way) return way.error();
  log_event("installed", {{"tag", release->tag}, {"what", *way}});
  if (auto kept = keep_release_signature(*release); !kept) return kept.error();
  return run_result::installed;
}

void log_run_end(const outcome<run_result>& result, int exit_status, double seconds) {
  if (result) {
    const char* outcome = *result == run_result::installed          ? "installed"
                          : *result == run_result::updater_replaced ? "updater_replaced"
                          : *result == run_result::held_back        ? "held_back"
                          : *result == run_result::version_ignored  ? "version_ignored"
                                                                    : "current";
    log_event("end", {{"outcome", outcome}, {"status", exit_status}, {"seconds", seconds}});
  } else {
    log_event("end", {{"outcome", "failed"},
                      {"cause", cause_name(result.error().cause)},
                      {"status", exit_status},
                      {"seconds", seconds},
                      {"why", result.error().message}});
  }
}

}  // namespace zul
