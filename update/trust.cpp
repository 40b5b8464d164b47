/*
 * Ties a release's signature to the version file and to the release already installed.
 * published_claim holds the signed claim to the announced tag, installed_claim takes a floor from
 * the kept signature, and check_not_older compares the signing times of the two. keep_signature
 * stores the text that installed_claim reads back on a later run.
 */
#include "update/trust.h"

#include <cstdio>

#include "update/kept_files.h"
#include "update/messages.h"
#include "update/version/addresses.h"
#include "verify/minisign.h"

namespace zul {
namespace {

std::string shown_version(const std::string& tag) {
  return dotted_version(shown_tag(tag));
}

}  // namespace

outcome<release_claim> published_claim(const public_key& key, const signature& sig,
                                       const std::string& tag, const std::string& signature_url,
                                       const std::string& version_url) {
  auto claim = signed_claim(key, sig, signature_url);
  if (!claim) return claim;
  // The raw tags decide; their shown forms serve only the message, where control bytes could make
  // two different tags look alike.
  if (claim->tag != tag) {
    return failure{cause::signature,
                   update_text::signature_of_other_release(
                       signature_url, shown_version(claim->tag), shown_tag(claim->tag),
                       shown_version(tag), shown_tag(tag), version_url)};
  }
  return claim;
}

std::optional<release_claim> installed_claim(const trusted_keys& keys, file_check& installed) {
  // Missing, unreadable or larger than any signature: no floor.
  const auto text = kept::read(kept::release_signature, signature_max_bytes);
  if (!text) return std::nullopt;
  auto sig = parse_signature(*text, kept::release_signature);
  if (!sig) return std::nullopt;
  auto key = keys.for_signature(*sig, kept::release_signature);
  // Checked before the comment is parsed, so that a signature left from another file gives no
  // timestamp to compare with.
  if (!key || !installed.verify(*key, *sig)) return std::nullopt;
  auto claim = parse_trusted_comment(sig->trusted_comment, kept::release_signature);
  if (!claim) return std::nullopt;
  return *claim;
}

outcome<void> check_not_older(const release_claim& published,
                              const std::optional<release_claim>& installed,
                              const std::string& url) {
  // Equal times pass, so the installed release can be installed again: with a floor of 200, a
  // release signed at 200 passes and one at 199 is refused.
  if (!installed || published.timestamp >= installed->timestamp) return {};
  return failure{
      cause::signature,
      update_text::signed_before_installed(
          shown_version(published.tag), url, update_text::signing_time(published.timestamp),
          shown_version(installed->tag), update_text::signing_time(installed->timestamp))};
}

outcome<void> keep_signature(const std::string& signature_text) {
  return kept::write(kept::release_signature, signature_text);
}

}  // namespace zul
