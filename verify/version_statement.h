// The publisher's signed statement at the end of a version file. It is a
// minisign signature, its four lines as they stand in a .minisig file, of
// every byte of the version file before it; its trusted comment says when it
// was signed, until when it holds and which files the version file
// announces:
//
//     <UTF-8 byte-order mark>120
//     updater 7
//     rollout release 20
//     untrusted comment: ...                    the statement starts here
//     <base64 signature of the lines above>
//     trusted comment:
//     timestamp:1765800000<TAB>expires:1767009600<TAB>file:VERSION.txt<TAB>release:<128
//     hex><TAB>updater:<128 hex> <base64 global signature>
//
// While the publisher moves to a new key, the file carries one statement
// per key, one after the other, each over the bytes before the first.
//
// "release:" is the BLAKE2b-512 digest of the release the first line names,
// "updater:" the digest of the updater build the file announces, when it
// announces one. An updater that does not know the statement reads past it:
// its lines are neither a build nor a share. Lines after it are not signed
// and count for nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "verify/trusted_keys.h"

namespace zul {

// The file a statement's comment names.
inline constexpr const char* version_file_name = "VERSION.txt";

// What a verified statement says.
struct version_statement {
  std::uint64_t timestamp = 0;              // signing time, seconds since 1970-01-01 UTC
  std::uint64_t expires = 0;                // the time after which it no longer holds
  std::array<unsigned char, 64> release{};  // digest of the release
  std::optional<std::array<unsigned char, 64>> updater;  // digest of the updater build
  std::size_t covered = 0;  // the bytes of the file it signs, from the start
};

// True when `line`, a line of a version file after its first, begins a
// statement.
bool starts_statement(std::string_view line);

// Where the statement of the version file `text` starts: the first line,
// after the first, that begins with "untrusted comment: ". npos when there
// is none.
std::size_t find_statement(std::string_view text);

// Verifies the statement at `at` in `text` (found by find_statement) as
// minisign verifies a signature. Of the statements there, the first whose
// key is one of `keys` counts (one by another key is passed over, a damaged
// one refuses the file): its prehashed signature must cover exactly `text`
// up to `at`, and its global signature the trusted comment, which is read
// only then and must name VERSION.txt, a decimal "timestamp:" and
// "expires:" and a "release:" digest, an "updater:" digest being optional;
// "tag:" and "build:" are refused, so that no statement passes for a
// release's or a build's signature. `source` names the file in messages.
// Refusals carry cause::signature.
outcome<version_statement> verify_statement(const trusted_keys& keys, std::string_view text,
                                            std::size_t at, const std::string& source);

// Parses a statement's trusted comment strictly, as verify_statement does
// once the comment's signature has verified; `covered` is left 0.
outcome<version_statement> parse_statement_comment(std::string_view comment,
                                                   const std::string& source);

// A digest in lower-case hexadecimal, as b2sum prints it.
std::string digest_text(const std::array<unsigned char, 64>& digest);

}  // namespace zul
