/*
 * Decides from files in place, under this build's own settings, whether the application is the
 * release its version file copy names. The copy is read first, and a copy that fails ends the
 * check. What it holds then picks the proof: a signed statement's digest, or else the kept claim
 * followed by the code signature check.
 */
#include "update/self/facts.h"

#include "platform/platform.h"
#include "update/application.h"
#include "update/install.h"
#include "update/kept_files.h"
#include "update/self/messages.h"
#include "update/version/addresses.h"
#include "update/version/version_file.h"
#include "verify/file_check.h"

namespace zul {

outcome<void> check_installed_release(const run_settings& settings,
                                      const outcome<trusted_keys>& candidate_keys) {
  outcome<trusted_keys> keys = settings.trust.keys;
  // Added to a local copy, so the settings keep their own keys; if either set is an error, nothing
  // is added.
  if (keys && candidate_keys) keys->add(*candidate_keys);
  const std::string copy = kept::version_copy();
  auto version = read_version_file(copy, version_file_url(settings.base_url), settings.base_url,
                                   {keys, settings.trust.unsigned_versions, kept::version_time});
  if (!version) return version.error();
  // A read that succeeds can still carry an ignored copy, so this needs its own refusal.
  if (version->ignored) {
    return failure{cause::signature,
                   self_text::version_copy_not_believed(copy, version->ignored->message)};
  }
  if (!version->release) return version->release.error();
  const std::string& tag = version->release->tag;
  file_check installed(application_path);
  if (version->statement) {
    if (installed_digest_is(installed, version->statement->release, settings.trust.publishers)) {
      return {};
    }
    return failure{cause::signature, self_text::not_the_release_named(application_path, tag)};
  }
  const auto claim = installed_claim(keys, installed);
  if (!claim || claim->tag != tag) {
    return failure{cause::signature, self_text::not_the_release_named(application_path, tag)};
  }
  return platform::check_code_signature(application_path, settings.trust.publishers);
}

}  // namespace zul
