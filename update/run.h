// The update run: from the version file on the server to a verified release
// in place of the installed application.
#pragma once

#include <string>

#include "platform/outcome.h"
#include "transfer/download.h"
#include "transfer/resume.h"

namespace zul {

// Everything the run needs; fixed when the updater is built.
struct run_settings {
  std::string base_url;    // server folder of the version file, ends in "/ZUL/"
  std::string public_key;  // the publisher's minisign key (base64 line); empty trusts nothing
  std::string publisher;   // the code-signature subject the release must carry (Windows)
  transfer_limits version_limits;
  transfer_limits signature_limits;
  transfer_limits release_limits;
  retry_policy release_retries;  // for a release transfer cut by the network
};

// How a successful run ended.
enum class run_result { installed, already_current };

// The messages the run prints in order on standard output.
inline constexpr const char* announcement_start = "Actualizando a ZUL ";
inline constexpr const char* announcement_end =
    " ...(despues de la descarga, se iniciara el ZUL)\n";
inline constexpr const char* closing_message = "\n\nPuedes cerrar esta ventana...";

// Fetches the version file into the local copy, announces the release,
// fetches its detached signature and the release itself, checks both, and
// only then puts the release in place of the installed application. A
// failure at any step leaves the installed application as it was.
outcome<run_result> run_update(const run_settings& settings);

// Logs the end of the run: how `result` ended, the exit status the updater
// gives for it and the seconds since the updater started.
void log_run_end(const outcome<run_result>& result, int exit_status, double seconds);

}  // namespace zul
