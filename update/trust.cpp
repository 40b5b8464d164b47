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
