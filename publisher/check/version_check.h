// VERSION.txt as installations believe it, and what one installation
// cannot see of it: its expiry, a signing time in the future, lines after
// its statement, and the version file that was live before.
#pragma once

#include <string>

#include "publisher/check/check.h"
#include "publisher/check/findings.h"
#include "update/version/version_file.h"

namespace zul::check {

// Checks the version file `text` as `request` says. Returns what
// installations believe of it or, when they ignore it, what its lines
// were meant to say, for the rest of the check.
version_file check_version(const std::string& text, const check_request& request, findings& found);

}  // namespace zul::check
