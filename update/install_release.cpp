#include "update/install_release.h"

#include <algorithm>
#include <optional>

#include "platform/platform.h"
#include "transfer/staged_file.h"
#include "update/application.h"
#include "update/install.h"
#include "update/run_log.h"
#include "update/ways.h"

namespace zul {
namespace {

// A patch or a compressed copy is decoded into a staged file while it
// arrives, so that the release is whole as soon as its last byte is.
outcome<void> install_decoded(transfer_session& session, const download_bounds& bounds,
                              const retry_policy& retries, const release_way& way,
                              const install_checks& checks) {
  const std::string target = application_path;
  auto kept = kept_transfer::open(target, signature_id(checks.sig), way.name);
  if (!kept) return kept.error();
  auto staged = staged_file::create(target);
  if (!staged) return staged.error();
  arriving_digest digest(checks.sig);
  release_decoder decoder(way, target, *staged, bounds.limits, digest.observer());
  if (auto done = kept->complete(session, {way.url, way.name, bounds, progress::on}, retries,
                                 decoder.input());
      !done) {
    return done;
  }
  // The body has served either way, and bytes that did not decode are not
  // kept.
  outcome<void> written = decoder.finish();
  kept->discard();
  if (written) written = staged->finish();
  if (!written) return written;
  if (auto verified = check_signature(staged->path(), way.url, digest.finish(), checks);
      !verified) {
    return verified;
  }
  if (auto ready = check_code(staged->path(), checks); !ready) return ready;
  return staged->commit();
}

// Fetches the release one way beside the installed application, continuing
// what an earlier run left of the same way, and installs it once it has
// passed every check; a refused result is deleted.
outcome<void> install_by(transfer_session& session, const download_bounds& bounds,
                         const retry_policy& retries, const release_way& way,
                         const install_checks& checks) {
  if (way.kind != way_kind::raw) return install_decoded(session, bounds, retries, way, checks);
  const std::string target = application_path;
  auto kept = fetch_verified(
      session, {target, way.name, {way.url, way.name, bounds, progress::on}, retries}, checks);
  if (!kept) return kept.error();
  auto moved = kept->commit_to(target);
  if (!moved) kept->discard();
  return moved;
}

}  // namespace

outcome<std::string> install_release(transfer_session& session, const transfer_settings& settings,
                                     wait_bounds& waits, const std::vector<std::string>& publishers,
                                     const signed_release& release, file_check& installed) {
  // A way an earlier run left partly fetched goes first, so that its bytes
  // are continued rather than fetched again another way.
  const std::string release_id = signature_id(release.sig);
  const auto& fingerprint = installed.fingerprint();
  auto ways = release_ways(release.url, fingerprint ? &*fingerprint : nullptr);
  std::stable_partition(ways.begin(), ways.end(), [&](const release_way& way) {
    return platform::regular_file_exists(
        kept_transfer::path_for(application_path, release_id, way.name));
  });
  const install_checks checks{release.key, release.sig, publishers, "release", "code_signature"};
  std::string installed_by;
  auto done = try_each_way(ways, [&](const release_way& way) {
    log_event("way", {{"what", way.name}, {"url", way.url}});
    auto put = install_by(session, {settings.release_limits, waits}, settings.release_retries, way,
                          checks);
    if (put) {
      installed_by = way.name;
    } else {
      log_event("way_failed", {{"what", way.name},
                               {"cause", cause_name(put.error().cause)},
                               {"why", put.error().message}});
    }
    return put;
  });
  if (!done) return done.error();
  return installed_by;
}

}  // namespace zul
