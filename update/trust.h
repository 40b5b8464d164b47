// What the run trusts about a release beyond its bytes: its signature must
// name the release the version file announces, and a release signed before
// the installed one is not installed. To know when the installed release was
// signed, its signature is kept beside it.
#pragma once

#include <optional>
#include <string>

#include "base/outcome.h"
#include "verify/file_check.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"
#include "verify/trusted_keys.h"

namespace zul {

// The claim of the published signature `sig` (fetched from `signature_url`)
// once its global signature has verified, provided it names `tag`, the tag
// of the version file at `version_url`. Refusals carry cause::signature.
outcome<release_claim> published_claim(const public_key& key, const signature& sig,
                                       const std::string& tag, const std::string& signature_url,
                                       const std::string& version_url);

// The claim of the kept signature when it parses, was made with one of `keys` and
// verifies against `installed`, the installed application. Anything else (no
// kept signature, an unreadable, damaged or foreign one, another
// application) sets no floor: the kept signature is then only a leftover.
std::optional<release_claim> installed_claim(const trusted_keys& keys, file_check& installed);

// Refuses the release at `url` when `published` was signed before
// `installed`: going back needs the publisher to sign the older release again.
outcome<void> check_not_older(const release_claim& published,
                              const std::optional<release_claim>& installed,
                              const std::string& url);

// Puts `signature_text` in place of the kept signature (kept::release_signature)
// in one step; the application must already be in place, so
// that the kept signature never describes an older file than the installed one.
outcome<void> keep_signature(const std::string& signature_text);

}  // namespace zul
