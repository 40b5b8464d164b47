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

#include <memory>
#include <optional>

#include "base/proxy_lists.h"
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

// What automatic detection or the configuration script says for `url`: a
// proxy, an empty string for a direct connection, or nothing when neither
// could be had (then the fixed settings apply, as in Windows' own clients).
std::optional<std::string> automatic_proxy(const std::string& url, const std::string& scheme,
                                           const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& settings) {
  // The agent names the caller to a configuration script's server.
  session_handle session(::WinHttpOpen(L"updater", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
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
  return proxy_from_list(narrow(proxy.get()), scheme);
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
  if (!proxy || (bypass && bypasses_proxy(narrow(bypass.get()), parts.host))) return {};
  return proxy_from_list(narrow(proxy.get()), parts.scheme);
}

}  // namespace zul::platform
