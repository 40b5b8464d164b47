// The publisher's check of a server folder, made as installations make
// theirs: the version file read and its statement believed, the release's
// signature trusted, every way to the release (the release itself, the
// compressed release, each patch) fetched and decoded as an installation
// does, and the announced updater build verified and probed. On top, what
// one installation cannot see: the releases in users' hands and their
// patches, the version file that was live before, the statement's expiry,
// and what the publishing scripts left behind in a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "publisher/check/findings.h"
#include "publisher/check/server_files.h"
#include "verify/trusted_keys.h"
#include "verify/version_statement.h"

namespace zul::check {

// The version file that was live before the one checked, as installations
// that read it remember it.
struct previous_version {
  std::string path;  // as given
  std::string tag;   // of the release it named
  std::optional<version_statement> statement;
  // Why installations trusting the keys did not believe it, if they did
  // not: then it is compared with nothing.
  std::optional<std::string> ignored;
};

// What to check a server folder against.
struct check_request {
  trusted_keys keys;              // the keys installations trust
  std::vector<std::string> from;  // release files in users' hands
  std::optional<previous_version> previous;
  std::uint64_t max_bytes = 0;  // the largest release installations accept
  std::uint64_t now = 0;        // seconds since 1970
};

// Reads the version file at `path` as the previous one, as installations
// trusting `keys` believed it. Fails, with a message, when it cannot be
// read.
outcome<previous_version> read_previous(const std::string& path, const trusted_keys& keys);

// Checks the server folder `files` as `request` says. A file that cannot be
// read locally (a --from release, the folder's own listing) fails the check.
outcome<findings> check_server_folder(const server_files& files, const check_request& request);

}  // namespace zul::check
