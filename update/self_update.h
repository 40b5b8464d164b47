// The updater's own releases. The publisher puts a build of the updater in a
// folder of its own under the update address and announces it on the second
// line of the version file:
//
//     VERSION.txt                    <BOM>120<LF>updater 7<LF>
//     updater/7/updater.exe          the build
//     updater/7/updater.exe.minisig  its signature, "file:updater.exe" and "build:7"
//
// The announcement is only a hint, read from the version file the run fetches
// anyway: a run that finds no newer build asks for nothing more. A newer one
// is believed only once a trusted key has signed it as that build of the
// updater; it is then fetched beside the running updater, verified and put
// in its place, and the run goes on with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "transfer/session.h"
#include "update/console.h"
#include "update/run.h"

namespace zul {

// What an updater that replaced itself gives the new one, so that the run
// it hands over never replaces the updater again.
inline constexpr const char* handover_argument = "--handed-over";

// The build a version file announces for the updater: its second line,
// "updater " and decimal digits, a CR before the line feed allowed. Nothing
// when there is no such line or the file cannot be read.
std::optional<std::uint64_t> announced_updater_build(const std::string& version_path);

// `base_url` + "updater/" + build + "/updater.exe".
std::string updater_url(const std::string& base_url, std::uint64_t build);

// When the version file at `version_path` announces a build newer than
// `settings.updater_build` and `settings.updater_path` names the running
// updater, fetches the build's signature, checks that a trusted key signed
// it as exactly that build of the updater, fetches the build as a kept
// transfer beside the running updater, verifies it (minisign, and the code
// signature of the publisher on Windows) and puts it in place of the running
// updater. True when it did, false when there was nothing to do. A failure
// leaves the running updater in place.
outcome<bool> replace_updater(transfer_session& session, const run_settings& settings,
                              const std::string& version_path);

}  // namespace zul
