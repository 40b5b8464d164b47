// What the run trusts about a release beyond its bytes: its signature must
// name the release the version file announces, and a release signed before
// the installed one is not installed. To know when the installed release was
// signed, its signature is kept beside it.
#pragma once

#include <optional>
#include <string>

#include "base/outcome.h"
#include "verify/file_check.h"
#include "verify/trust_chain.h"
#include "verify/trusted_comment.h"
#include "verify/trusted_keys.h"

namespace zul {

// Refuses the claim of the published signature at `signature_url` unless
// it names `tag`, the tag of the version file at `version_url`: what the
// release's trust chain asks of it (trust_chain.h). Refusals carry
// cause::signature.
outcome<void> check_announced_tag(const signed_claim& claim, const std::string& tag,
                                  const std::string& signature_url, const std::string& version_url);

// Refuses the release at `url` when `published` was signed before
// `installed`: going back needs the publisher to sign the older release again.
outcome<void> check_not_older(const signed_claim& published,
                              const std::optional<signed_claim>& installed, const std::string& url);

// Puts `signature_text` in place of the kept signature (kept::release_signature)
// in one step; the application must already be in place, so
// that the kept signature never describes an older file than the installed one.
outcome<void> keep_signature(const std::string& signature_text);

}  // namespace zul
