#include "transfer/proxy.h"

#include <cstdlib>

#include "platform/platform.h"

namespace zul {
namespace {

// A proxy environment variable that libcurl reads for `url`.
bool environment_names_proxy(const std::string& url) {
  const bool secure = url.compare(0, 8, "https://") == 0;
  // libcurl reads only the lower-case http_proxy, against a header injection
  // through CGI's HTTP_PROXY.
  for (const char* name : {secure ? "https_proxy" : "http_proxy", secure ? "HTTPS_PROXY" : "",
                           "all_proxy", "ALL_PROXY"}) {
    const char* value = *name ? std::getenv(name) : nullptr;
    if (value && *value) return true;
  }
  return false;
}

}  // namespace

std::string proxy_for(const std::string& url) {
  return environment_names_proxy(url) ? std::string() : platform::system_proxy_for(url);
}

}  // namespace zul
