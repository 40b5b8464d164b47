// What the Windows parts of platform/ share: the system's headers, set for
// Windows 7 and later, and the few conversions and owners every part uses.
// Paths are 8-bit strings in the console's ANSI code page and are widened
// for every Windows call. Only the Windows parts include it.
#pragma once

// The C runtime's headers may have set these already (MinGW-w64 to its own
// default); what windows.h declares must be what Windows 7 has.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <memory>
#include <string>

#include "base/messages.h"
#include "platform/messages.h"

namespace zul::platform {

// Text in the console's ANSI code page, as Windows' wide calls take it.
inline std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

// Text from Windows (a certificate's subject, a file name) as the ASCII the
// updater's messages and names are made of: anything else becomes '?'.
inline std::string ascii_only(const std::wstring& text) {
  std::string shown;
  for (const wchar_t c : text) shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return shown;
}

// A Windows error code in the words of base/messages.h.
inline std::string describe_windows_error(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return base_text::permission_denied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return base_text::not_found;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return base_text::disk_full;
    case ERROR_WRITE_PROTECT:
      return base_text::read_only_disk;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return base_text::in_use;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return base_text::already_exists;
    case ERROR_FILENAME_EXCED_RANGE:
      return base_text::path_too_long;
    default:
      return platform_text::windows_error(error);
  }
}

// A running program's image cannot be replaced: Windows answers
// ERROR_ACCESS_DENIED, or ERROR_SHARING_VIOLATION while it is open.
inline bool busy_error(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// Owns a Windows kernel handle; closes it when dropped.
struct handle_closer {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using handle_owner = std::unique_ptr<void, handle_closer>;

// Frees what the security functions allocate.
struct local_freer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

}  // namespace zul::platform
