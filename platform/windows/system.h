// What the Windows parts of platform/ share: the system's headers, set for
// Windows 7 and later, and the few conversions and owners every part uses.
// Paths are UTF-8 inside and wide at every Windows call (wide_path). Only
// the Windows parts include it.
#pragma once

// The C runtime's headers may have set these already (MinGW-w64 to its own
// default); what windows.h declares must be what Windows 7 has.
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "base/messages.h"
#include "platform/messages.h"

namespace zul::platform {

// Text in UTF-8, as the updater holds every path and text, widened for
// Windows' wide calls. Bytes that are not UTF-8 become U+FFFD.
inline std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

// Wide text from Windows (a path, a file name) in UTF-8.
inline std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrowed(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrowed.data(), length, nullptr, nullptr);
  return narrowed;
}

// Longer than this, a path is refused by Windows' file calls without the
// "\\?\" prefix (a folder's limit, MAX_PATH less room for a file name).
inline constexpr std::size_t short_path_limit = 248;

// The full form of the path `path` (UTF-8), relative to the working folder
// when it is not absolute, as Windows names it; widened only when Windows
// cannot tell.
inline std::wstring full_path(const std::string& path) {
  const std::wstring wide = widen(path);
  const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  return full;
}

// The path `path` (UTF-8) as Windows' wide file calls take it. A path whose
// full form is too long for them is made absolute and given the "\\?\"
// prefix, which lifts that limit; any other is only widened.
inline std::wstring wide_path(const std::string& path) {
  std::wstring wide = widen(path);
  if (wide.empty() || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const bool absolute =
      wide.size() > 2 &&
      ((wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) ||
       ((wide[0] == L'\\' || wide[0] == L'/') && (wide[1] == L'\\' || wide[1] == L'/')));
  // A relative path is as long as the working folder makes it.
  if (absolute && wide.size() < short_path_limit) return wide;
  const std::wstring full = full_path(path);
  if (full.size() < short_path_limit) return wide;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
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

// What tells one file or folder from another on a volume, whatever its name.
using file_identity = std::array<unsigned long, 3>;

// Whether a link is followed to what it names, or asked about itself.
enum class link_is { followed, itself };

// The identity of the file or folder at `path`; nothing when it cannot be
// opened.
inline std::optional<file_identity> identity_of(const std::string& path, link_is link) {
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (link == link_is::itself ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  handle_owner opened(::CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, flags, nullptr));
  if (opened.get() == INVALID_HANDLE_VALUE) {
    opened.release();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(opened.get(), &info)) return std::nullopt;
  return file_identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Frees what the security functions allocate.
struct local_freer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

}  // namespace zul::platform
