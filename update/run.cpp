#include "update/run.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "platform/platform.h"
#include "transfer/resume.h"
#include "update/run_log.h"
#include "update/self_update.h"
#include "update/trust.h"
#include "update/version.h"
#include "update/ways.h"
#include "verify/file_check.h"
#include "verify/minisign.h"
#include "verify/trusted_keys.h"

namespace zul {
namespace {

void hash_chunk(void* digest, const unsigned char* data, std::size_t size) {
  static_cast<file_digest*>(digest)->update(data, size);
}

void restart_hash(void* digest) {
  *static_cast<file_digest*>(digest) = file_digest();
}

// Logs the trust check `name` and how it went, then passes its outcome on.
template <typename T>
outcome<T> checked(const char* name, outcome<T> result) {
  if (result) {
    log_event("check", {{"name", name}, {"result", "ok"}});
  } else {
    log_event("check", {{"name", name},
                        {"result", "failed"},
                        {"cause", cause_name(result.error().cause)},
                        {"why", result.error().message}});
  }
  return result;
}

// The key ids the updater trusts, for the log.
std::string trusted_key_ids(const run_settings& settings) {
  auto keys = trusted_keys::parse(settings.public_keys);
  if (!keys) return "invalid";
  if (keys->empty()) return "none";
  // One field: the ids without the blanks of a message.
  std::string ids = keys->ids();
  for (auto at = ids.find(", "); at != std::string::npos; at = ids.find(", ", at))
    ids.erase(at + 1, 1);
  return ids;
}

outcome<trusted_keys> trusted(const run_settings& settings) {
  auto keys = trusted_keys::parse(settings.public_keys);
  if (keys && keys->empty()) {
    return failure{cause::signature,
                   "Este actualizador no tiene una clave publica de confianza: no se instala "
                   "ninguna version descargada de " +
                       settings.base_url + "."};
  }
  return keys;
}

// Fetches the release one way beside the installed application, continuing
// what an earlier run left of the same way, and installs it once it has
// passed every check; a refused result is deleted.
outcome<void> install_release(transfer_session& session, const run_settings& settings,
                              const release_way& way, const std::string& release_id,
                              const public_key& key, const signature& sig) {
  const std::string target = platform::application_path;
  const bool whole = way.kind == way_kind::raw;
  for (int round = 0;; ++round) {
    auto kept = kept_transfer::open(target, release_id, way.word);
    if (!kept) return kept.error();

    // The prehashed signature covers the BLAKE2b digest, which is taken while
    // the release's bytes are written, so the file is not read back.
    file_digest digest;
    chunk_observer observer;
    if (sig.algorithm == signature_algorithm::prehashed) {
      observer = {hash_chunk, &digest, restart_hash};
    }
    // A patch or a compressed copy is decoded into a staged file while it
    // arrives, so that the release is whole as soon as its last byte is.
    std::optional<staged_file> staged;
    std::optional<release_decoder> decoder;
    if (!whole) {
      auto created = staged_file::create(target);
      if (!created) return created.error();
      staged.emplace(std::move(*created));
      decoder.emplace(way, target, *staged, settings.release_limits, observer);
    }
    if (auto done = kept->complete(session, way.url, settings.release_limits, progress::on,
                                   whole ? observer : decoder->input(), settings.release_retries);
        !done) {
      return done;
    }
    if (!whole) {
      // The body has served either way, and bytes that did not decode are
      // not kept.
      outcome<void> written = decoder->finish();
      kept->discard();
      if (written) written = staged->finish();
      if (!written) return written;
    }
    const std::string& result = whole ? kept->path() : staged->path();

    auto verified = checked("release", sig.algorithm == signature_algorithm::prehashed
                                           ? verify_digest(key, sig, digest.finish(), way.url)
                                           : verify_file(key, sig, result));
    if (!verified) {
      if (!whole) return verified;
      kept->discard();
      // Bytes from an earlier run may be what spoilt it: fetch it whole once.
      if (kept->resumed() && round == 0) {
        log_event("retry",
                  {{"what", way.word}, {"url", way.url}, {"after", verified.error().message}});
        continue;
      }
      return verified;
    }
    auto ready =
        checked("code_signature", platform::check_code_signature(result, settings.publishers));
    if (ready) ready = platform::make_executable(result);
    if (ready) ready = whole ? kept->commit_to(target) : staged->commit();
    if (!ready && whole) kept->discard();
    return ready;
  }
}

// True when the installed application is byte for byte the release `sig`
// signs, so that downloading it again would change nothing.
bool already_installed(const run_settings& settings, const public_key& key, const signature& sig,
                       file_check& installed) {
  const std::string path = platform::application_path;
  return platform::regular_file_exists(path) && installed.verify(key, sig) &&
         platform::check_code_signature(path, settings.publishers);
}

}  // namespace

outcome<run_result> run_update(const run_settings& settings, application_stop stop) {
  log_event("start", {{"base", settings.base_url}, {"keys", trusted_key_ids(settings)}});
  const std::string version_path = platform::local_version_path();
  platform::remove_stale_temps(version_path);
  platform::remove_stale_temps(platform::application_path);
  platform::remove_stale_temps(kept_signature_path);

  // Every request of the run shares one connection where the server allows.
  std::string fetching = "version";  // what the requests are for, in the log
  auto session = transfer_session::open();
  if (!session) return session.error();
  session->set_listener(request_logger(fetching));

  // What stands before the announcement has a short deadline of its own:
  // the application waits for it.
  session->waits().set_deadline(settings.check_seconds, "el archivo de version y la firma");

  // A version file that cannot be fetched ends the run: an older local copy
  // would name a release that may no longer be the current one.
  const std::string version_url = version_file_url(settings.base_url);
  if (auto fetched = download_to_file(*session, version_url, version_path, settings.version_limits);
      !fetched) {
    return fetched.error();
  }
  // A newer updater takes the run over before the application is looked at,
  // so that its fixes and keys apply to this very update. Its failure never
  // stands in the application's way.
  fetching = "updater";
  if (auto replaced = replace_updater(*session, settings, version_path); !replaced) {
    std::printf("%s%s\n", updater_not_replaced, replaced.error().message.c_str());
  } else if (*replaced) {
    return run_result::updater_replaced;
  }
  auto line = read_first_line(version_path);
  if (!line) return line.error();
  auto tag = release_tag(*line, version_path);
  if (!tag) return tag.error();

  const std::string shown = dotted_version(*tag);
  log_event("version", {{"tag", *tag}, {"shown", shown}});
  std::fputs(announcement_start, stdout);
  std::fputs(shown.c_str(), stdout);
  std::fputs(announcement_end, stdout);
  std::fflush(stdout);

  auto keys = checked("key", trusted(settings));
  if (!keys) return keys.error();
  const std::string url = release_url(settings.base_url, *tag);
  const std::string signature_url = url + ".minisig";
  fetching = "signature";
  auto signature_text = download_to_memory(*session, signature_url, settings.signature_limits);
  if (!signature_text) return signature_text.error();
  session->waits().set_deadline(0, {});
  session->waits().set_silence(settings.release_silence_seconds);
  auto sig = checked("signature_file", parse_signature(*signature_text, signature_url));
  if (!sig) return sig.error();
  // A signature naming no trusted key is refused before any release byte is
  // fetched.
  auto key = checked("signer", keys->for_signature(*sig, signature_url));
  if (!key) return key.error();
  // Settled before any release byte is fetched, so it holds however the
  // release arrives.
  auto published =
      checked("published", published_claim(*key, *sig, *tag, signature_url, version_url));
  if (!published) return published.error();
  // Both checks of the installed application share one reading of it.
  file_check installed(platform::application_path);
  const std::optional<release_claim> floor = installed_claim(*keys, installed);
  log_event("claims", {{"published", published->timestamp},
                       {"installed", floor ? std::to_string(floor->timestamp) : "none"}});

  // Partly fetched releases other than this one will never be continued.
  const bool current = already_installed(settings, *key, *sig, installed);
  remove_other_transfers(platform::application_path, current ? "" : signature_id(*sig));
  if (current) {
    // An installation from before signatures were kept, or one whose
    // signature was lost, gets its floor here without a download.
    if (!floor || published->timestamp > floor->timestamp) {
      if (auto kept = keep_signature(*signature_text); !kept) return kept.error();
    }
    log_event("current", {{"tag", *tag}});
    std::printf("ZUL %s ya esta instalado y verificado: no hace falta descargarlo.", shown.c_str());
    return run_result::already_current;
  }
  if (auto not_older = checked("not_older", check_not_older(*published, floor, url)); !not_older) {
    return not_older.error();
  }
  if (stop == application_stop::before_install) platform::stop_application();
  // A way an earlier run left partly fetched goes first, so that its bytes
  // are continued rather than fetched again another way.
  const std::string release_id = signature_id(*sig);
  const auto& fingerprint = installed.fingerprint();
  auto ways = release_ways(url, fingerprint ? &*fingerprint : nullptr);
  std::stable_partition(ways.begin(), ways.end(), [&](const release_way& way) {
    return platform::regular_file_exists(
        kept_transfer::path_for(platform::application_path, release_id, way.word));
  });
  if (auto done = try_each_way(
          ways,
          [&](const release_way& way) {
            fetching = way.word;
            log_event("way", {{"what", way.word}, {"url", way.url}});
            auto installed = install_release(*session, settings, way, release_id, *key, *sig);
            if (!installed) {
              log_event("way_failed", {{"what", way.word},
                                       {"cause", cause_name(installed.error().cause)},
                                       {"why", installed.error().message}});
            }
            return installed;
          });
      !done) {
    return done.error();
  }
  log_event("installed", {{"tag", *tag}, {"what", fetching}});
  if (auto kept = keep_signature(*signature_text); !kept) {
    return failure{kept.error().cause, "ZUL " + shown +
                                           " esta instalado, pero su firma no se pudo guardar en " +
                                           kept_signature_path + ": " + kept.error().message};
  }
  return run_result::installed;
}

void log_run_end(const outcome<run_result>& result, int exit_status, double seconds) {
  if (result) {
    const char* outcome = *result == run_result::installed          ? "installed"
                          : *result == run_result::updater_replaced ? "updater_replaced"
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
