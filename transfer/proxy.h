// The proxy a request goes through.
#pragma once

#include <string>

namespace zul {

// The proxy for `url` ("host:port"), or an empty string when libcurl is to
// choose: a proxy environment variable that libcurl reads for `url` wins
// over the system's settings, and without one the system's settings
// (platform::system_proxy_for) decide.
std::string proxy_for(const std::string& url);

}  // namespace zul
