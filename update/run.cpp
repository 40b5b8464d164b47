#include "update/run.h"

#include <cstdio>

#include "platform/platform.h"
#include "update/version.h"
#include "update/ways.h"
#include "verify/minisign.h"

namespace zul {
namespace {

void hash_chunk(void* digest, const unsigned char* data, std::size_t size) {
  static_cast<file_digest*>(digest)->update(data, size);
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

// Fetches the release one way beside the installed application and
// installs it once it has passed every check; a refused result is deleted.
outcome<void> install_release(const run_settings& settings, const release_way& way,
                              const public_key& key, const signature& sig) {
  auto staged = staged_file::create(platform::application_path);
  if (!staged) return staged.error();

  // The prehashed signature covers the BLAKE2b digest, which is taken while
  // the release's bytes are written, so the file is not read back.
  file_digest digest;
  chunk_observer observer;
  if (sig.algorithm == signature_algorithm::prehashed) observer = {hash_chunk, &digest};
  if (auto done = fetch_release(way, platform::application_path, *staged, settings.release_limits,
                                observer);
      !done) {
    return done;
  }
  if (auto finished = staged->finish(); !finished) return finished;

  auto verified = sig.algorithm == signature_algorithm::prehashed
                      ? verify_digest(key, sig, digest.finish(), way.url)
                      : verify_file(key, sig, staged->path());
  if (!verified) return verified;
  if (auto signed_by = platform::check_code_signature(staged->path(), settings.publisher);
      !signed_by) {
    return signed_by;
  }
  if (auto executable = platform::make_executable(staged->path()); !executable) return executable;
  return staged->commit();
}

// True when the installed application is byte for byte the release `sig`
// signs, so that downloading it again would change nothing.
bool already_installed(const run_settings& settings, const public_key& key, const signature& sig,
                       const installed_file& installed) {
  if (!installed.present) return false;
  const std::string path = platform::application_path;
  auto verified = sig.algorithm == signature_algorithm::prehashed
                      ? verify_digest(key, sig, installed.digest, path)
                      : verify_file(key, sig, path);
  return verified && platform::check_code_signature(path, settings.publisher);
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

  // Read once: the digest both recognises a current install and names the
  // patch that starts from it.
  const installed_file installed = read_installed(platform::application_path);
  if (already_installed(settings, *key, *sig, installed)) {
    std::printf("ZUL %s ya esta instalado y verificado: no hace falta descargarlo.", shown.c_str());
    return run_result::already_current;
  }
  if (auto done = try_each_way(
          release_ways(url, installed),
          [&](const release_way& way) { return install_release(settings, way, *key, *sig); });
      !done) {
    return done.error();
  }
  return run_result::installed;
}

}  // namespace zul
