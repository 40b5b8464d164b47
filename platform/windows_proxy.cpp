// The current user's proxy settings, read through WinHTTP: what Windows'
// own proxy settings page writes, which libcurl does not read itself.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: winhttp.h relies on its types.
#include <winhttp.h>

#include <cctype>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace zul::platform {
namespace {

// A string WinHTTP allocated with GlobalAlloc; freed when dropped.
struct global_freer {
  void operator()(wchar_t* text) const { ::GlobalFree(text); }
};
using global_text = std::unique_ptr<wchar_t, global_freer>;

struct session_closer {
  void operator()(HINTERNET session) const { ::WinHttpCloseHandle(session); }
};
using session_handle = std::unique_ptr<void, session_closer>;

// URLs, host names and proxy lists are ASCII.
std::wstring widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

std::string narrow(const std::wstring& text) {
  std::string ascii;
  for (const wchar_t c : text) ascii += c < 0x80 ? static_cast<char>(c) : '?';
  return ascii;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct url_parts {
  std::string scheme;
  std::string host;
};

url_parts split_url(const std::string& url) {
  url_parts parts;
  const auto separator = url.find("://");
  if (separator == std::string::npos) return parts;
  parts.scheme = lower(url.substr(0, separator));
  std::size_t start = separator + 3;
  const auto end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    parts.host = authority.substr(0, authority.find(']') + 1);
  } else {
    parts.host = authority.substr(0, authority.find(':'));
  }
  parts.host = lower(parts.host);
  return parts;
}

// Entries of a proxy or bypass list, which Windows separates with semicolons
// or blanks.
template <typename Visit>
void for_each_entry(const std::string& list, Visit visit) {
  std::size_t start = 0;
  while (start < list.size()) {
    const auto end = list.find_first_of("; \t\r\n", start);
    const std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
    if (!entry.empty() && visit(entry)) return;
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

// The proxy a list names for `scheme`: "host:port" serves every scheme,
// "http=host:port;https=host:port" one each; the first that fits wins. A
// scheme the list leaves out goes direct (empty answer).
std::string pick_proxy(const std::string& list, const std::string& scheme) {
  std::string chosen;
  for_each_entry(list, [&](const std::string& entry) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      chosen = entry;
    } else if (lower(entry.substr(0, equals)) == scheme) {
      chosen = entry.substr(equals + 1);
    }
    return !chosen.empty();
  });
  return chosen;
}

// Case-insensitive match of `text` against a pattern where '*' stands for any
// run of characters.
bool wildcard_match(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && std::tolower(static_cast<unsigned char>(pattern[p])) ==
                                         std::tolower(static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The bypass list of the proxy settings: host patterns with wildcards, and
// "<local>" for every host name without a dot.
bool bypassed(const std::string& list, const std::string& host) {
  bool found = false;
  for_each_entry(list, [&](const std::string& entry) {
    found = lower(entry) == "<local>" ? host.find('.') == std::string::npos
                                      : wildcard_match(entry, host);
    return found;
  });
  return found;
}

// What automatic detection or the configuration script says for `url`: a
// proxy, an empty string for a direct connection, or nothing when neither
// could be had (then the fixed settings apply, as in Windows' own clients).
std::optional<std::string> automatic_proxy(const std::string& url, const std::string& scheme,
                                           const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings) {
  session_handle session(::WinHttpOpen(L"ZUL", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::nullopt;
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.fAutoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (settings.lpszAutoConfigUrl) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = settings.lpszAutoConfigUrl;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!::WinHttpGetProxyForUrl(session.get(), widen(url).c_str(), &options, &info)) {
    return std::nullopt;
  }
  global_text proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !proxy) return std::string();
  return pick_proxy(narrow(proxy.get()), scheme);
}

}  // namespace

std::string system_proxy_for(const std::string& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&settings)) return {};
  global_text script(settings.lpszAutoConfigUrl), proxy(settings.lpszProxy),
      bypass(settings.lpszProxyBypass);
  const url_parts parts = split_url(url);
  if (settings.fAutoDetect || script) {
    if (auto found = automatic_proxy(url, parts.scheme, settings)) return *found;
  }
  if (!proxy || (bypass && bypassed(narrow(bypass.get()), parts.host))) return {};
  return pick_proxy(narrow(proxy.get()), parts.scheme);
}

}  // namespace zul::platform
