// The trusted comment of a release signature: what the publisher signed about
// a release besides its bytes, namely when it was signed and which release it
// is.
//
// The comment is minisign's line of tab-separated fields, each "key:value" or
// a bare word, as scripts/publish writes it:
//
//     timestamp:1765800000<TAB>file:ZUL.exe<TAB>tag:120<TAB>hashed
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/outcome.h"
#include "verify/minisign.h"

namespace zul {

// What a signature says about its release.
struct release_claim {
  std::uint64_t timestamp = 0;  // signing time, seconds since 1970-01-01 UTC
  std::string tag;              // the release tag, compared byte for byte
};

// Parses a trusted comment strictly: no empty field, no "key:value" key given
// twice, a "timestamp:" of decimal digits that fits in 64 bits and a "tag:"
// with a value; other fields are allowed and ignored. `source` names the
// signature in messages. Refusals carry cause::signature.
outcome<release_claim> parse_trusted_comment(std::string_view comment, const std::string& source);

// Checks the global signature of `sig`, which binds its trusted comment to
// it, and only then parses the comment: nothing unsigned is ever read.
outcome<release_claim> signed_claim(const public_key& key, const signature& sig,
                                    const std::string& source);

// A tag as a message shows it: printable ASCII kept, any other byte as '?',
// cut after 16 characters with "..." added.
std::string shown_tag(std::string_view tag);

}  // namespace zul
