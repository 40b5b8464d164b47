// The trusted comment of a signature: what the publisher signed about a file
// besides its bytes, namely when it was signed and what it is, a release of
// the application or a build of the updater.
//
// The comment is minisign's line of tab-separated fields, each "key:value" or
// a bare word, as scripts/publish and scripts/publish-updater write them:
//
//     timestamp:1765800000<TAB>file:ZUL.exe<TAB>tag:120<TAB>hashed
//     timestamp:1765800000<TAB>file:updater.exe<TAB>build:7<TAB>hashed
//
// Neither kind passes for the other: a release's comment must carry "tag:"
// and no "build:", an updater's "build:", "file:updater.exe" and no "tag:".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "verify/minisign.h"

namespace zul {

// The file an application release signature names, and an updater's.
inline constexpr const char* application_file = "ZUL.exe";
inline constexpr const char* updater_file = "updater.exe";

// The "key:value" fields of a comment; bare words are left out.
using comment_fields = std::map<std::string, std::string>;

// Splits a comment strictly: no empty field, no field without a name, no key
// given twice. `source` names the signature in messages.
outcome<comment_fields> parse_comment_fields(std::string_view comment, const std::string& source);

// What a signature says about the file it signs: when it was signed, and
// which release of the application or which build of the updater it is.
struct signed_claim {
  std::uint64_t timestamp = 0;  // signing time, seconds since 1970-01-01 UTC
  std::string tag;              // a release's tag, compared byte for byte; empty for a build
  std::uint64_t build = 0;      // an updater build's number; 0 for a release
};

// Parses a release's trusted comment strictly: the fields as above, a
// "timestamp:" of decimal digits that fits in 64 bits, a "tag:" with a value
// and no "build:"; other fields are allowed and ignored. `source` names the signature in messages.
// Refusals carry cause::signature.
outcome<signed_claim> parse_trusted_comment(std::string_view comment, const std::string& source);

// Parses an updater's trusted comment as strictly: "file:updater.exe", a
// decimal "timestamp:" and "build:", and no "tag:".
outcome<signed_claim> parse_updater_comment(std::string_view comment, const std::string& source);

// A tag as a message shows it: printable ASCII kept, any other byte as '?',
// cut after 16 characters with "..." added.
std::string shown_tag(std::string_view tag);

}  // namespace zul
