// The proxy the system's own settings name.
#pragma once

#include <string>

namespace zul::platform {

// The proxy the system's own settings name for `url` ("host:port", as
// libcurl takes it), or an empty string for a direct connection. Windows: the
// current user's settings (automatic detection, a configuration script, or a
// fixed proxy with its bypass list). Elsewhere always empty: there libcurl's
// proxy environment variables are the system's settings.
std::string system_proxy_for(const std::string& url);

}  // namespace zul::platform
