// The operating system's own check of who signed a program.
#pragma once

#include <string>
#include <vector>

#include "base/outcome.h"

namespace zul::platform {

// The operating system's code-signature check (Authenticode on Windows): the
// file must carry a valid signature issued to one of `publishers`, each an
// exact subject name. Where the system has no such check this accepts every
// file; the minisign check is done on every platform regardless.
outcome<void> check_code_signature(const std::string& path,
                                   const std::vector<std::string>& publishers);

}  // namespace zul::platform
