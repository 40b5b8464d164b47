/*
 * Fetches a file into a kept transfer, digests it while it arrives, and hands it back only after
 * the stated digest, the signature and the code signature have passed, in that order. The last
 * functions ask the opposite question, whether the installed application already is a given
 * release, and answer from a file_check the caller passes in.
 */
#include "update/install.h"

#include "platform/platform.h"
#include "update/kept_files.h"
#include "update/messages.h"
#include "update/run_log.h"
#include "verify/trust_chain.h"

namespace zul {
chunk_observer arriving_digest::observer() {
  if (!wanted_) return {};
  // Both callbacks reach into this object, so it must outlive the transfer. Starting over resets
  // the digest, or bytes of an abandoned attempt would be counted in.
  return {chunk_observer::bytes::member<&file_digest::update>(digest_),
          chunk_observer::start_over::member<&arriving_digest::restart>(*this)};
}

void arriving_digest::restart() {
  digest_ = file_digest();
}

const std::array<unsigned char, 64>* arriving_digest::finish() {
  if (!wanted_) return nullptr;
  result_ = digest_.finish();
  // Points into this object: valid only as long as it lives.
  return &result_;
}

outcome<void> check_signature(const std::string& path, const std::string& url,
                              const std::array<unsigned char, 64>* digest,
                              const install_checks& checks) {
  if (checks.stated_digest) {
    // The signed version file names these bytes: others are refused before
    // their signature is read.
    const bool same = digest && *digest == *checks.stated_digest;
    // A null digest counts as a mismatch, so a stated digest is never skipped for lack of one to
    // compare.
    auto stated = logged_check(
        "stated_digest",
        same ? outcome<void>()
             : outcome<void>(failure{cause::signature, update_text::not_the_stated_file(url)}));
    if (!stated) return stated;
  }
  // A digest may exist just for the stated one; a signature that is not prehashed still needs the
  // file itself read.
  const bool prehashed = checks.sig.algorithm == signature_algorithm::prehashed;
  return logged_check(checks.signature_check,
                      digest && prehashed ? verify_digest(checks.key, checks.sig, *digest, url)
                                          : verify_file(checks.key, checks.sig, path));
}

outcome<void> check_code(const std::string& path, const install_checks& checks) {
  auto signed_code =
      logged_check(checks.code_check, platform::check_code_signature(path, checks.publishers));
  if (!signed_code) return signed_code;
  return platform::make_executable(path);
}

outcome<kept_transfer> fetch_verified(transfer_session& session, const whole_fetch& fetch,
                                      const install_checks& checks) {
  const std::string id = signature_id(checks.sig);
  // Two rounds at most: if round 0 continued old bytes and fails the signature check, round 1
  // starts after a discard, and its failure is final.
  for (int round = 0;; ++round) {
    auto kept = kept_transfer::open(fetch.target, id, fetch.way);
    if (!kept) return kept;
    arriving_digest digest(checks.sig, checks.stated_digest);
    if (auto done = kept->complete(session, fetch.request, fetch.retries, digest.observer());
        !done) {
      // Nothing is discarded here, so a later run can continue an interrupted transfer.
      return done.error();
    }
    auto verified = check_signature(kept->path(), fetch.request.url, digest.finish(), checks);
    if (!verified) {
      kept->discard();
      // Bytes from an earlier run may be what spoilt it: fetch it whole once.
      if (!kept->resumed() || round > 0) return verified.error();
      log_event("retry", {{"what", fetch.request.purpose},
                          {"url", fetch.request.url},
                          {"after", verified.error().message}});
      continue;
    }
    // Not retried: the signature has already matched these bytes, so fetching them again would
    // change nothing.
    if (auto ready = check_code(kept->path(), checks); !ready) {
      kept->discard();
      return ready.error();
    }
    return kept;
  }
}

std::optional<signed_claim> installed_claim(const outcome<trusted_keys>& keys,
                                            file_check& installed) {
  // Missing, unreadable or larger than any signature: no floor.
  const auto text = kept::read(kept::release_signature, signature_max_bytes);
  if (!text) return std::nullopt;
  trust_terms terms;
  terms.file = &installed;
  auto trusted = trust_signature(*text, kept::release_signature, keys, terms);
  if (!trusted) return std::nullopt;
  return trusted->claim;
}

bool already_installed(file_check& installed, const public_key& key, const signature& sig,
                       const std::vector<std::string>& publishers) {
  return platform::regular_file_exists(installed.path()) && installed.verify(key, sig) &&
         platform::check_code_signature(installed.path(), publishers);
}

bool installed_digest_is(file_check& installed, const std::array<unsigned char, 64>& digest,
                         const std::vector<std::string>& publishers) {
  if (!platform::regular_file_exists(installed.path())) return false;
  const auto& read = installed.fingerprint();
  // Without a fingerprint the answer is false, as for a missing file.
  return read && read->digest == digest &&
         platform::check_code_signature(installed.path(), publishers);
}

}  // namespace zul
