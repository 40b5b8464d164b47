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

outcome<void> check_announced_tag(const signed_claim& claim, const std::string& tag,
                                  const std::string& signature_url,
                                  const std::string& version_url) {
  if (claim.tag == tag) return {};
  return failure{cause::signature,
                 update_text::signature_of_other_release(signature_url, shown_version(claim.tag),
                                                         shown_tag(claim.tag), shown_version(tag),
                                                         shown_tag(tag), version_url)};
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

outcome<void> check_not_older(const signed_claim& published,
                              const std::optional<signed_claim>& installed,
                              const std::string& url) {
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
