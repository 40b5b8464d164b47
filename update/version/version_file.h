// The version file a run fetched, read once from its local copy and checked
// once. Every step of the run takes what it needs from this one value;
// nothing else reads the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "update/version/belief.h"
#include "update/version/lines.h"
#include "verify/trusted_keys.h"
#include "verify/version_statement.h"

namespace zul {

// The release the first line names, and the names derived from its tag.
struct named_release {
  std::string tag;    // bytes 3-5 of the first line, as they are
  std::string shown;  // "1.2.0"
  std::string url;    // of the release file
};

// What the run knows from the version file. Built once by read_version_file
// and only read after that.
struct version_file {
  std::string url;   // where it was fetched
  std::string path;  // its local copy
  // The release, or why the first line names none (cause::version_format).
  outcome<named_release> release = failure{cause::version_format, {}};
  std::optional<std::uint64_t> updater_build;  // the build of the updater announced
  int release_share = 100;                     // of installations that take each, in percent
  int updater_share = 100;
  // The publisher's statement, when the file carries one that verified:
  // only the lines it covers were read for the above.
  std::optional<version_statement> statement;
  // Set when the run must treat the file as absent (not signed as this
  // installation requires): why, with cause::version_signature.
  std::optional<failure> ignored;
};

// What read_version_file checks the statement with.
struct version_trust {
  const outcome<trusted_keys>& keys;
  unsigned_version_file unsigned_files;
  std::string record;  // where the newest signing time seen is kept
};

// The longest version file a run accepts: a copy is never longer.
inline constexpr std::size_t version_file_max_bytes = 64 * 1024;

// Reads the local copy at `path` of the version file fetched from `url`,
// in the server folder `base_url`, and checks its statement with `trust`
// (check_version_file; without usable keys nothing is checked, and the
// run's key check ends it). Fails only when the copy cannot be read.
outcome<version_file> read_version_file(const std::string& path, const std::string& url,
                                        const std::string& base_url, const version_trust& trust);

// The version file `text`, fetched from `url` in the server folder
// `base_url` and named `path` in messages, as an installation trusting
// `keys` that has seen statements up to the signing time `seen` reads it
// (believe_version_file), recording nothing.
version_file read_version_text(const std::string& text, const std::string& url,
                               const std::string& path, const std::string& base_url,
                               const trusted_keys& keys, unsigned_version_file unsigned_files,
                               std::optional<std::uint64_t> seen);

}  // namespace zul
