// How far the run believes the version file. A file that ends in the
// publisher's signed statement is believed only as far as the statement
// covers it, and only when a trusted key signed it no earlier than the last
// statement this installation saw; a file without one is believed as far as
// the build allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "verify/trusted_keys.h"
#include "verify/version_statement.h"

namespace zul {

// What a version file without a statement means to this build.
enum class unsigned_version_file {
  accepted,  // believed, as from an updater that knows no statement
  ignored,   // nothing to do: the publisher signs every version file
};

// Where the signing time of the newest statement this installation has
// seen is kept, beside the application: its decimal digits and a line feed.
inline constexpr const char* version_record_path = "ZUL.exe.version-time";

// How long past its expiry a statement passes without a warning: clocks
// are often wrong by hours.
inline constexpr std::uint64_t expiry_tolerance_seconds = 24 * 60 * 60;

// Checks the local copy at `path` of the version file fetched from `url`.
// With a statement: verified against `keys` and refused when it was signed
// earlier than the newest one recorded at `record`, which it then becomes.
// Without one: refused when a statement was ever recorded or `unsigned_files`
// ignores such files, else nothing. A refusal carries
// cause::version_signature: the run treats the file as absent.
outcome<std::optional<version_statement>> check_version_file(
    const std::string& path, const std::string& url, const trusted_keys& keys,
    unsigned_version_file unsigned_files, const std::string& record = version_record_path);

// The run's look at the version file: check_version_file with `keys`
// when they are usable (else nothing: the run's key check ends it), the
// statement believed logged, and when it has expired, a warning on the
// console and in the log; the run goes on.
outcome<std::optional<version_statement>> believe_version_file(
    const std::string& path, const std::string& url, const outcome<trusted_keys>& keys,
    unsigned_version_file unsigned_files);

// True when `statement` no longer holds at `now` (seconds since 1970), the
// tolerance for wrong clocks allowed.
bool expired(const version_statement& statement, std::uint64_t now);

}  // namespace zul
