#include "update/run.h"

#include <cstdio>

#include "platform/platform.h"
#include "transfer/resume.h"
#include "update/version.h"
#include "verify/minisign.h"

namespace zul {
namespace {

void hash_chunk(void* digest, const unsigned char* data, std::size_t size) {
  static_cast<file_digest*>(digest)->update(data, size);
}

void restart_hash(void* digest) {
  *static_cast<file_digest*>(digest) = file_digest();
}

// Names the transfers kept for a release: a digest of its file signature,
// which no other release carries.
std::string kept_release_id(const signature& sig) {
  unsigned char id[8];
  crypto_generichash(id, sizeof id, sig.file_signature.data(), sig.file_signature.size(), nullptr,
                     0);
  char hex[2 * sizeof id + 1];
  sodium_bin2hex(hex, sizeof hex, id, sizeof id);
  return hex;
}

outcome<public_key> trusted_key(const run_settings& settings) {
  if (settings.public_key.empty()) {
    return failure{cause::signature,
                   "Este actualizador no tiene una clave publica de confianza: no se instala "
                   "ninguna version descargada de " +
                       settings.base_url + "."};
  }
  return parse_public_key(settings.public_key);
}

// Downloads the release beside the installed application, continuing what
// an earlier run left, and installs it once it has passed every check; a
// refused download is deleted.
outcome<void> install_release(const run_settings& settings, const std::string& url,
                              const public_key& key, const signature& sig) {
  for (int round = 0;; ++round) {
    auto kept = kept_transfer::open(platform::application_path, kept_release_id(sig), "raw");
    if (!kept) return kept.error();

    // The prehashed signature covers the BLAKE2b digest, which is taken while
    // the bytes arrive, so the file is not read back.
    file_digest digest;
    chunk_observer observer;
    if (sig.algorithm == signature_algorithm::prehashed) {
      observer = {hash_chunk, &digest, restart_hash};
    }
    if (auto done = kept->complete(url, settings.release_limits, progress::on, observer,
                                   settings.release_retries);
        !done) {
      return done;
    }
    auto verified = sig.algorithm == signature_algorithm::prehashed
                        ? verify_digest(key, sig, digest.finish(), url)
                        : verify_file(key, sig, kept->path());
    if (!verified) {
      kept->discard();
      // Bytes from an earlier run may be what spoilt it: fetch it whole once.
      if (kept->resumed() && round == 0) continue;
      return verified;
    }
    auto ready = platform::check_code_signature(kept->path(), settings.publisher);
    if (ready) ready = platform::make_executable(kept->path());
    if (ready) ready = kept->commit_to(platform::application_path);
    if (!ready) kept->discard();
    return ready;
  }
}

// True when the installed application is byte for byte the release `sig`
// signs, so that downloading it again would change nothing.
bool already_installed(const run_settings& settings, const public_key& key, const signature& sig) {
  const std::string installed = platform::application_path;
  return platform::regular_file_exists(installed) && verify_file(key, sig, installed) &&
         platform::check_code_signature(installed, settings.publisher);
}

}  // namespace

outcome<run_result> run_update(const run_settings& settings) {
  const std::string version_path = platform::local_version_path();
  platform::remove_stale_temps(version_path);
  platform::remove_stale_temps(platform::application_path);

  // A version file that cannot be fetched ends the run: an older local copy
  // would name a release that may no longer be the current one.
  if (auto fetched = download_to_file(version_file_url(settings.base_url), version_path,
                                      settings.version_limits);
      !fetched) {
    return fetched.error();
  }
  auto line = read_first_line(version_path);
  if (!line) return line.error();
  auto tag = release_tag(*line, version_path);
  if (!tag) return tag.error();

  const std::string shown = dotted_version(*tag);
  std::fputs(announcement_start, stdout);
  std::fputs(shown.c_str(), stdout);
  std::fputs(announcement_end, stdout);
  std::fflush(stdout);

  auto key = trusted_key(settings);
  if (!key) return key.error();
  const std::string url = release_url(settings.base_url, *tag);
  const std::string signature_url = url + ".minisig";
  auto signature_text = download_to_memory(signature_url, settings.signature_limits);
  if (!signature_text) return signature_text.error();
  auto sig = parse_signature(*signature_text, signature_url);
  if (!sig) return sig.error();
  if (auto same_key = check_key_id(*key, *sig, signature_url); !same_key) return same_key.error();

  // Partly fetched releases other than this one will never be continued.
  const bool current = already_installed(settings, *key, *sig);
  remove_other_transfers(platform::application_path, current ? "" : kept_release_id(*sig));
  if (current) {
    std::printf("ZUL %s ya esta instalado y verificado: no hace falta descargarlo.", shown.c_str());
    return run_result::already_current;
  }
  if (auto installed = install_release(settings, url, *key, *sig); !installed) {
    return installed.error();
  }
  return run_result::installed;
}

}  // namespace zul
