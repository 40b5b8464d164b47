// Proxy and bypass lists as Windows' proxy settings hold them. Plain text,
// no Windows headers, so that they are checked on every platform.
#pragma once

#include <string>

namespace zul {

// The lower-case scheme and host name of a URL ("https", "updates.example");
// an IPv6 host keeps its brackets. Empty parts when the URL has no "://".
struct url_parts {
  std::string scheme;
  std::string host;
};
url_parts split_url(const std::string& url);

// The proxy a list names for URLs of `scheme`, or an empty string for a
// direct connection. Entries are separated by semicolons or blanks;
// "host:port" serves every scheme, "http=host:port" one; the first that fits
// wins.
std::string proxy_from_list(const std::string& list, const std::string& scheme);

// True when `host` is on a bypass list: patterns where '*' stands for any
// run of characters, compared without regard to case, and "<local>" for
// every host name without a dot.
bool bypasses_proxy(const std::string& list, const std::string& host);

}  // namespace zul
