// Which redirects a download follows. A redirect never weakens the
// transport: https is followed to https only, http to either. Following one
// costs no safety beyond that, since nothing fetched is installed unless it
// verifies against the compiled-in key.
#pragma once

#include <string>

namespace zul {

// Redirects followed in a row before the download is given up.
inline constexpr int redirects_max = 5;

// True for the statuses that send a GET on to their Location: 301, 302,
// 303, 307 and 308.
bool redirect_status(long status);

// Why `to` (an absolute URL) may not be followed from `from`, as the reason
// of a failed download's message; empty when it may.
std::string redirect_refusal(const std::string& from, const std::string& to);

}  // namespace zul
