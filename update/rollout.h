// Staged rollout. The version file may hold, after its first line (and the
// updater's announcement), lines that give the share of installations, in
// percent, that take what it announces:
//
//     rollout release 20     the release of the first line
//     rollout updater 50     the build of the updater it announces
//
// Each installation keeps a number from 0 to 99, drawn at random the first
// time a share below 100 is announced and never sent anywhere, and takes the
// release or the build only while its number is below the share: 0 halts it
// everywhere, 100 or no line gives it to everyone. A folder without the
// application takes the release whatever the share: it has nothing else to
// start. A line that is not
// exactly "rollout", a word and a number from 0 to 100 is ignored, as is any
// after the first of its kind, and any after the publisher's statement
// (verify/version_statement.h), which signs the shares above it. Where the
// version file is not signed, a share can only delay or hasten what a
// trusted key signed, never change it.
#pragma once

#include <string>

#include "base/outcome.h"

namespace zul {

// Where the installation's number is kept, beside the application: its
// decimal digits and a line feed.
inline constexpr const char* installation_number_path = "ZUL.exe.rollout";

// What a share is given for.
enum class rollout_of { release, updater };

// The share, 0 to 100, the version file at `version_path` gives `what`; 100
// when it gives none.
int rollout_share(const std::string& version_path, rollout_of what);

// The installation's number kept in `path`; when it is missing or damaged, a
// new random one, kept there for the next runs (for this run alone when it
// cannot be written).
int installation_number(const std::string& path = installation_number_path);

// True when this installation takes `what` now, per the version file at
// `version_path`. Logs an installation held back.
bool rollout_takes(const std::string& version_path, rollout_of what);

}  // namespace zul
