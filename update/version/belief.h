// How far the run believes the version file. A file that ends in the
// publisher's signed statement is believed only as far as the statement
// covers it, and only when a trusted key signed it no earlier than the last
// statement this installation saw; a file without one is believed as far as
// the build allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "verify/trusted_keys.h"
#include "verify/version_statement.h"

namespace zul {

// What a version file without a statement means to this build.
enum class unsigned_version_file {
  accepted,  // believed, as from an updater that knows no statement
  ignored,   // nothing to do: the publisher signs every version file
};

// How long past its expiry a statement passes without a warning: clocks
// are often wrong by hours.
inline constexpr std::uint64_t expiry_tolerance_seconds = 24 * 60 * 60;

// Checks the version file `text` fetched from `url` as an installation
// that has seen statements up to the signing time `seen` (none when it has
// seen none). With a statement: verified against `keys` and refused when it
// was signed before `seen`. Without one: refused when a statement was seen
// or `unsigned_files` ignores such files, else nothing. A refusal carries
// cause::version_signature: the run treats the file as absent.
outcome<std::optional<version_statement>> believe_version_file(std::string_view text,
                                                               const std::string& url,
                                                               const trusted_keys& keys,
                                                               unsigned_version_file unsigned_files,
                                                               std::optional<std::uint64_t> seen);

// believe_version_file with the newest signing time recorded at `record`
// (kept::version_time), which a newer statement then becomes.
outcome<std::optional<version_statement>> check_version_file(std::string_view text,
                                                             const std::string& url,
                                                             const trusted_keys& keys,
                                                             unsigned_version_file unsigned_files,
                                                             const std::string& record);

// True when `statement` no longer holds at `now` (seconds since 1970), the
// tolerance for wrong clocks allowed.
bool expired(const version_statement& statement, std::uint64_t now);

}  // namespace zul
