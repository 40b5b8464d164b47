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

#include "update/kept_files.h"
#include "update/version/lines.h"

namespace zul {

// The installation's number kept in `path`; when it is missing or damaged, a
// new random one, kept there for the next runs (for this run alone when it
// cannot be written).
int installation_number(const std::string& path = kept::rollout_number);

// True when this installation takes `what`, offered to `share` percent of
// installations (version_file's shares). Logs an installation held back.
bool rollout_takes(int share, rollout_of what);

}  // namespace zul
