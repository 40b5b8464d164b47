// The Windows layer: the command interpreter runs the stop, clear and start
// commands, files are replaced with MoveFileExW, and Authenticode vouches for
// the publisher of a downloaded release. Paths are 8-bit strings in the
// console's ANSI code page and are widened for every Windows call.
#define _CRT_RAND_S  // rand_s, before the first C runtime header
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
// windows.h first: the headers below rely on its types.
#include <fcntl.h>
#include <io.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/paths.h"
#include "platform/layer.h"
#include "platform/messages.h"
#include "platform/platform.h"

namespace zul::platform {
namespace {

// Text in the console's ANSI code page, as Windows' wide calls take it.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
  return wide;
}

// Text from Windows (a certificate's subject, a file name) as the ASCII the
// updater's messages and names are made of: anything else becomes '?'.
std::string ascii_only(const std::wstring& text) {
  std::string shown;
  for (const wchar_t c : text) shown += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return shown;
}

std::string describe_windows_error(DWORD error) {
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
bool busy_error(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// The random part of a temporary or set-aside file's name.
std::string random_text() {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  while (text.size() < random_length) {
    unsigned int value = 0;
    if (::rand_s(&value) != 0) value = ::GetTickCount() ^ (::GetCurrentProcessId() << 8);
    text += alphabet[value % (sizeof alphabet - 1)];
  }
  return text;
}

// Runs one command through the command interpreter and waits for it. What
// the updater printed so far must reach the console before the command's own
// output does.
int run_command(const char* command) {
  std::fflush(stdout);
  return std::system(command);
}

// The state WinVerifyTrust keeps between its verify and close actions, which
// gives access to the signer's certificate. Released when dropped.
class trust_check {
 public:
  explicit trust_check(const std::string& path) : path_(widen(path)) {
    file_.cbStruct = sizeof file_;
    file_.pcwszFilePath = path_.c_str();
    data_.cbStruct = sizeof data_;
    data_.dwUIChoice = WTD_UI_NONE;
    // Revocation is not checked, and no certificate data is fetched from
    // the network: the updater must work offline and behind proxies, where
    // an online check would fail or stall. The minisign signature, made with
    // the publisher's own key, is what stops a stolen certificate's release.
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    status_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  ~trust_check() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  trust_check(const trust_check&) = delete;
  trust_check& operator=(const trust_check&) = delete;

  LONG status() const { return status_; }

  // The certificate that signed the file, or null.
  PCCERT_CONTEXT signer_certificate() const {
    CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data_.hWVTStateData);
    if (!provider) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain) return nullptr;
    return signer->pasCertChain[0].pCert;
  }

 private:
  std::wstring path_;
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_{};
  WINTRUST_DATA data_{};
  LONG status_ = 0;
};

std::string describe_trust_status(LONG status) {
  switch (status) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return platform_text::not_authenticode_signed;
    case TRUST_E_BAD_DIGEST:
      return platform_text::authenticode_mismatch;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
      return platform_text::untrusted_root;
    case CERT_E_EXPIRED:
      return platform_text::certificate_expired;
    case CERT_E_REVOKED:
    case TRUST_E_EXPLICIT_DISTRUST:
      return platform_text::certificate_revoked;
    default:
      return platform_text::authenticode_invalid;
  }
}

// The subject as Windows shows it for a signer ("Name of signer" in the
// file's properties): CERT_NAME_SIMPLE_DISPLAY_TYPE, the common name, or
// the first organisational name when there is none.
std::wstring subject_name(PCCERT_CONTEXT certificate) {
  const DWORD length =
      ::CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (length <= 1) return {};
  std::wstring name(length, L'\0');
  ::CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
  name.resize(length - 1);
  return name;
}

// Owns a Windows kernel handle; closes it when dropped.
struct handle_closer {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using handle_owner = std::unique_ptr<void, handle_closer>;

constexpr const char* aside_suffix = ".old";

// What tells one file from another on a volume, whatever its name.
using file_identity = std::array<unsigned long, 3>;

std::optional<file_identity> identity_of(const std::string& path) {
  handle_owner file(::CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return file_identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The identity of the running program's file when running_program_path
// found it.
std::optional<file_identity>& started_from() {
  static std::optional<file_identity> identity;
  return identity;
}

}  // namespace

void ask_to_close(const std::string& image_name) {
  run_command(("taskkill /IM " + image_name).c_str());
}

void clear_console() {
  run_command("cls");
}

outcome<void> run_in_console(const std::string& program, program_group group) {
  if (group == program_group::shared) {
    if (run_command(program.c_str()) == -1) {
      return failure{cause::file,
                     platform_text::cannot_start_through_shell(program, describe_error(errno))};
    }
    return {};
  }
  // Through the command interpreter as ever, but out of the job of the
  // watched updater that starts it, so that ending that job leaves it.
  std::fflush(stdout);
  wchar_t shell[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"ComSpec", shell, MAX_PATH);
  std::wstring interpreter = length > 0 && length < MAX_PATH ? shell : L"cmd.exe";
  std::wstring command = L"\"" + interpreter + L"\" /c " + widen(program);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  bool created = ::CreateProcessW(interpreter.c_str(), command.data(), nullptr, nullptr, TRUE,
                                  CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &started);
  // Outside a job, or in one that does not let it go, it starts as ever.
  if (!created) {
    created = ::CreateProcessW(interpreter.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                               nullptr, nullptr, &startup, &started);
  }
  if (!created) {
    return failure{cause::file, platform_text::cannot_start_through_shell(
                                    program, describe_windows_error(::GetLastError()))};
  }
  const handle_owner process(started.hProcess);
  const handle_owner thread(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  return {};
}

double now_seconds() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  const unsigned long long ticks =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<double>(ticks) / 10000000.0;
}

long process_id() {
  return static_cast<long>(::GetCurrentProcessId());
}

bool regular_file_exists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_DEVICE);
}

outcome<temp_file> create_temp_beside(const std::string& target) {
  // CREATE_NEW fails on any existing name, a link included, so nothing that
  // is already there is ever opened; a taken name is simply drawn again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = target + "." + random_text() + temp_suffix;
    HANDLE handle = ::CreateFileW(widen(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return failure{cause::file, platform_text::cannot_create_temp(directory_of(target),
                                                                    describe_windows_error(error))};
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd == -1) {
      ::CloseHandle(handle);
      ::DeleteFileW(widen(name).c_str());
      return failure{cause::file, platform_text::cannot_open(name, describe_error(errno))};
    }
    file_handle file(::_fdopen(fd, "wb"));
    if (!file) {
      const int error = errno;
      ::_close(fd);
      ::DeleteFileW(widen(name).c_str());
      return failure{cause::file, platform_text::cannot_open(name, describe_error(error))};
    }
    return temp_file{std::move(file), std::move(name)};
  }
  return failure{cause::file, platform_text::cannot_create_temp(directory_of(target),
                                                                platform_text::temp_names_taken)};
}

outcome<file_handle> open_kept_file(const std::string& path) {
  // OPEN_ALWAYS creates a missing file; a reparse point (a link) is opened
  // as itself rather than followed.
  HANDLE handle =
      ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failure{cause::file,
                   platform_text::cannot_open(path, describe_windows_error(::GetLastError()))};
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd == -1) {
    ::CloseHandle(handle);
    return failure{cause::file, platform_text::cannot_open(path, describe_error(errno))};
  }
  file_handle file(::_fdopen(fd, "r+b"));
  if (!file) {
    const int error = errno;
    ::_close(fd);
    return failure{cause::file, platform_text::cannot_open(path, describe_error(error))};
  }
  return file;
}

namespace {

// Frees what the security functions allocate.
struct local_freer {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// True when `owner` is this process's user.
bool is_current_user(PSID owner) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const handle_owner closing(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  return size > 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
         ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

// Where users may create files in a folder they do not own (a
// ProgramData-style folder), a file another user made first is theirs, not
// the updater's: its owner must be this user, the Administrators, SYSTEM or
// the folder's owner. The owner's SID when it is none of them.
std::optional<std::string> foreign_owner(HANDLE file, const std::string& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR described = nullptr;
  // A file system without owners (FAT) cannot tell: nothing to refuse.
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &described) != ERROR_SUCCESS ||
      !owner) {
    return std::nullopt;
  }
  const std::unique_ptr<void, local_freer> freeing(described);
  if (::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
      ::IsWellKnownSid(owner, WinLocalSystemSid) || is_current_user(owner)) {
    return std::nullopt;
  }
  PSID folder_owner = nullptr;
  PSECURITY_DESCRIPTOR folder_described = nullptr;
  std::wstring folder = widen(directory_of(path));
  if (::GetNamedSecurityInfoW(folder.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                              &folder_owner, nullptr, nullptr, nullptr,
                              &folder_described) == ERROR_SUCCESS) {
    const std::unique_ptr<void, local_freer> freeing_folder(folder_described);
    if (folder_owner && ::EqualSid(owner, folder_owner)) return std::nullopt;
  }
  char* text = nullptr;
  std::string shown = "?";
  if (::ConvertSidToStringSidA(owner, &text)) {
    shown = text;
    ::LocalFree(text);
  }
  return shown;
}

}  // namespace

outcome<std::string> read_kept_file(const std::string& path, std::size_t max_bytes) {
  // A reparse point (a link) is opened as itself, and refused below.
  handle_owner file(::CreateFileW(widen(path).c_str(), GENERIC_READ | READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    file.release();
    return failure{cause::file, describe_windows_error(::GetLastError())};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return failure{cause::file, base_text::is_special_file};
  }
  const std::uint64_t size =
      static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
  if (size > max_bytes) return failure{cause::file, platform_text::larger_than(max_bytes)};
  if (auto owner = foreign_owner(file.get(), path)) {
    return failure{cause::file, platform_text::planted_by(*owner)};
  }
  // One byte more than allowed tells a file that grew since.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  DWORD got = 0;
  if (!::ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr)) {
    return failure{cause::file, describe_windows_error(::GetLastError())};
  }
  if (got > max_bytes) return failure{cause::file, platform_text::larger_than(max_bytes)};
  text.resize(got);
  return text;
}

outcome<void> make_readable(std::FILE*, const std::string&) {
  // Its folder's permissions, which the new file inherits, say who reads it.
  return {};
}

outcome<void> truncate_file(std::FILE* file, const std::string& path) {
  if (std::fflush(file) != 0 || ::_chsize_s(::_fileno(file), 0) != 0 ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    return failure{cause::file, platform_text::cannot_empty(path, describe_error(errno))};
  }
  return {};
}

outcome<std::uint64_t> file_length(std::FILE* file, const std::string& path) {
  const __int64 length = ::_filelengthi64(::_fileno(file));
  if (length < 0) {
    return failure{cause::file, platform_text::cannot_read(path, describe_error(errno))};
  }
  return static_cast<std::uint64_t>(length);
}

outcome<void> seek_file(std::FILE* file, std::uint64_t offset, const std::string& path) {
  if (::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) != 0) {
    return failure{cause::file, platform_text::cannot_read(path, describe_error(errno))};
  }
  return {};
}

outcome<void> sync_file(std::FILE* file, const std::string& path) {
  if (std::fflush(file) != 0) {
    return failure{cause::file, platform_text::cannot_write(path, describe_error(errno))};
  }
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (!::FlushFileBuffers(handle)) {
    return failure{cause::file,
                   platform_text::cannot_write(path, describe_windows_error(::GetLastError()))};
  }
  return {};
}

outcome<bool> append_within(const std::string& path, const std::string& bytes,
                            std::uint64_t max_bytes) {
  const auto failed = [&path](DWORD error) {
    return failure{cause::file, platform_text::cannot_append(path, describe_windows_error(error))};
  };
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end
  // of the file as one piece, whoever else appends. Sharing lets other runs
  // append and rename it meanwhile.
  HANDLE handle =
      ::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return failed(::GetLastError());
  const std::unique_ptr<void, decltype(&::CloseHandle)> closer(handle, &::CloseHandle);
  LARGE_INTEGER size{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) return failed(ERROR_INVALID_HANDLE);
  if (!::GetFileSizeEx(handle, &size)) return failed(::GetLastError());
  const auto held = static_cast<std::uint64_t>(size.QuadPart);
  if (held > 0 && held + bytes.size() > max_bytes) return false;
  DWORD written = 0;
  if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return failed(::GetLastError());
  }
  if (written != bytes.size()) return failed(ERROR_DISK_FULL);
  return true;
}

// Windows starts any file named .exe; there is nothing to mark.
// Windows writes cached data back on its own; FlushFileBuffers at the end
// is the one sync that matters.
void start_writeback(std::FILE*) {}

outcome<void> make_executable(const std::string&) {
  return {};
}

outcome<void> rename_once(const std::string& from, const std::string& to) {
  // Within one volume this is a rename: the old content stays whole until
  // the new one takes its name, and WRITE_THROUGH returns only once the
  // change is on disk.
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    return failure{busy_error(error) ? cause::busy : cause::file, describe_windows_error(error)};
  }
  return {};
}

void remove_file(const std::string& path) {
  if (!path.empty()) ::DeleteFileW(widen(path).c_str());
}

outcome<void> make_private_folder(const std::string& path) {
  // Its own permissions, not its parent's: its owner, SYSTEM and the
  // Administrators may change it, users only read and run what it holds.
  PSECURITY_DESCRIPTOR described = nullptr;
  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)",
          SDDL_REVISION_1, &described, nullptr)) {
    security.lpSecurityDescriptor = described;
  }
  const std::unique_ptr<void, local_freer> freeing(described);
  if (!::CreateDirectoryW(widen(path).c_str(), described ? &security : nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return failure{cause::file,
                   platform_text::cannot_create(path, describe_windows_error(::GetLastError()))};
  }
  handle_owner folder(
      ::CreateFileW(widen(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (folder.get() == INVALID_HANDLE_VALUE) {
    folder.release();
    return failure{cause::file,
                   platform_text::cannot_open(path, describe_windows_error(::GetLastError()))};
  }
  if (!::GetFileInformationByHandle(folder.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return failure{cause::file, platform_text::cannot_open(path, base_text::is_special_file)};
  }
  // One that another user made first is theirs.
  if (foreign_owner(folder.get(), path)) {
    return failure{cause::file, platform_text::not_private(path)};
  }
  return {};
}

outcome<void> copy_companions(const std::string& program, const std::string& folder) {
  // The DLLs a build of the updater ships with (libcurl's), as they are
  // beside the updater: a build is published as its .exe alone.
  const std::wstring beside = widen(directory_of(program));
  WIN32_FIND_DATAW found{};
  const HANDLE listing = ::FindFirstFileW((beside + L"libcurl*.dll").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return {};
  outcome<void> copied;
  do {
    const std::wstring to = widen(folder) + L"\\" + found.cFileName;
    if (copied && !::CopyFileW((beside + found.cFileName).c_str(), to.c_str(), FALSE)) {
      copied = failure{cause::file, platform_text::cannot_create(
                                        folder, describe_windows_error(::GetLastError()))};
    }
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
  return copied;
}

void remove_folder(const std::string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE listing = ::FindFirstFileW(widen(path + "\\*").c_str(), &found);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") ::DeleteFileW((widen(path) + L"\\" + name).c_str());
    } while (::FindNextFileW(listing, &found));
    ::FindClose(listing);
  }
  ::RemoveDirectoryW(widen(path).c_str());
}

void remove_files_beside(const std::string& target,
                         const std::function<bool(const std::string& name)>& doomed) {
  const std::size_t start = name_start(target);
  const std::wstring directory = widen(target.substr(0, start));
  const std::string prefix = target.substr(start) + ".";
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((directory + widen(prefix) + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // The names this program gives are ASCII; any other name is shown with
    // '?' in its place and matches none of them. The pattern also matches
    // short 8.3 names, so the long name is checked again.
    const std::string name = ascii_only(found.cFileName);
    if (name.compare(0, prefix.size(), prefix) == 0 &&
        !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        doomed(name)) {
      ::DeleteFileW((directory + found.cFileName).c_str());
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

outcome<file_lock> file_lock::take(const std::string& path) {
  // Opened with no sharing at all: while one process has the file, every
  // other open fails, and the system closes the handle of a process that
  // ends, killed or not. The file goes with the handle.
  HANDLE handle = ::CreateFileW(
      widen(path).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A file still being deleted as its holder lets go answers "access
    // denied" for a moment.
    if (error == ERROR_SHARING_VIOLATION ||
        (error == ERROR_ACCESS_DENIED && regular_file_exists(path))) {
      return failure{cause::busy, platform_text::lock_held(path)};
    }
    return failure{cause::file, platform_text::cannot_create(path, describe_windows_error(error))};
  }
  return file_lock(reinterpret_cast<std::intptr_t>(handle), path);
}

void file_lock::release() {
  if (handle_ == -1) return;
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

namespace {

// The path this program was loaded from.
outcome<std::string> module_path() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return failure{cause::file,
                     platform_text::own_file_not_found(describe_windows_error(::GetLastError()))};
    }
    // A name that fills the buffer may have been cut.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) {
      return failure{cause::file, platform_text::own_file_not_found(
                                      describe_windows_error(ERROR_FILENAME_EXCED_RANGE))};
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

outcome<std::string> running_program_path(const char*) {
  auto path = module_path();
  if (!path) return path;
  const DWORD attributes = ::GetFileAttributesW(widen(*path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return failure{cause::file, platform_text::started_through_link(*path)};
  }
  // Known from now on as the file this program was started from.
  started_from() = identity_of(*path);
  return path;
}

bool still_running_from(const std::string& program) {
  const auto now = identity_of(program);
  return started_from() && now && *started_from() == *now;
}

outcome<void> replace_running_program(const std::string& from, const std::string& program) {
  const std::string aside = program + "." + random_text() + aside_suffix;
  const std::wstring running = widen(program);
  if (!::MoveFileExW(running.c_str(), widen(aside).c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    return failure{busy_error(error) ? cause::busy : cause::file,
                   platform_text::cannot_set_aside(program, describe_windows_error(error))};
  }
  // From here until the next rename no program has the name: both renames
  // are of entries of one folder, written through.
  if (!::MoveFileExW(widen(from).c_str(), running.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::MoveFileExW(widen(aside).c_str(), running.c_str(), MOVEFILE_WRITE_THROUGH);
    return failure{cause::file,
                   platform_text::cannot_replace(program, describe_windows_error(error))};
  }
  return {};
}

void remove_program_leftovers(const std::string& program) {
  const std::string program_name = name_of(program);
  remove_files_beside(program, [&program_name](const std::string& name) {
    return random_sibling_name(name, program_name, aside_suffix);
  });
}

std::string describe_end(const program_end& end) {
  switch (end.how) {
    case program_end::kind::exited:
      return platform_text::exited_with(end.code);
    case program_end::kind::killed:
      return platform_text::ended_by_exception(end.code);
    case program_end::kind::timed_out:
      break;
  }
  return platform_text::not_ended_in_time;
}

namespace {

// An exit code in the range of NTSTATUS errors is an exception or a failure
// of the loader (a missing DLL), not a status the program chose.
program_end end_of(DWORD code) {
  if ((code & 0xC0000000u) == 0xC0000000u) return {program_end::kind::killed, code};
  return {program_end::kind::exited, code};
}

// Whether a process in a job may start one outside it.
enum class breakaway { refused, allowed };

// A job object whose processes all end when it is closed (or terminated):
// a program started in it cannot leave anything running behind it, but what
// it starts outside the job when `leaving` allows it. Null when the system
// gives none.
handle_owner job_ending_all_on_close(breakaway leaving = breakaway::refused) {
  handle_owner job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (leaving == breakaway::allowed) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  }
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    job.reset();
  }
  return job;
}

// A pipe from a child to this process: the child inherits the writing end,
// the reading end stays here.
struct child_pipe {
  handle_owner reading;
  handle_owner writing;
};

outcome<child_pipe> pipe_from_child(const std::string& program) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    return failure{cause::file,
                   platform_text::cannot_start(program, describe_windows_error(::GetLastError()))};
  }
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  return child_pipe{handle_owner(read_end), handle_owner(write_end)};
}

// Starts `program` with `argument`, its standard handles those given, in
// `job` when there is one (from before it runs, so nothing it starts escapes).
outcome<handle_owner> start_program(const std::string& program, const std::string& argument,
                                    HANDLE input, HANDLE output, HANDLE error,
                                    HANDLE job = nullptr) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  for (HANDLE handle : {input, output, error}) {
    if (handle && handle != INVALID_HANDLE_VALUE) {
      ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  std::wstring command = L"\"" + widen(program) + L"\" " + widen(argument);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(widen(program).c_str(), command.data(), nullptr, nullptr, TRUE,
                        job ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &started)) {
    return failure{cause::file,
                   platform_text::cannot_start(program, describe_windows_error(::GetLastError()))};
  }
  const handle_owner thread(started.hThread);
  if (job) {
    // Outside a job that allows it, a process cannot join another one on
    // older systems: it then runs as it would have without.
    ::AssignProcessToJobObject(job, started.hProcess);
    ::ResumeThread(started.hThread);
  }
  return handle_owner(started.hProcess);
}

// Appends what the pipe `reading` holds now to `output`, up to 4 KiB in all,
// without waiting for more.
void drain(HANDLE reading, std::string& output) {
  constexpr std::size_t kept_bytes = 4096;
  DWORD waiting = 0;
  while (::PeekNamedPipe(reading, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    char buffer[1024];
    DWORD got = 0;
    if (!::ReadFile(reading, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr) ||
        got == 0) {
      return;
    }
    output.append(buffer,
                  std::min<std::size_t>(got, kept_bytes - std::min(kept_bytes, output.size())));
  }
}

}  // namespace

outcome<captured_run> run_captured(const std::string& program, const std::string& argument,
                                   long seconds) {
  auto pipe = pipe_from_child(program);
  if (!pipe) return pipe.error();
  const handle_owner reading = std::move(pipe->reading);
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const handle_owner nothing(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                           OPEN_EXISTING, 0, nullptr));
  // The error mode is inherited: with it a crash or a DLL the loader cannot
  // find ends the child with a status instead of a dialog waiting for a click.
  const UINT before =
      ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // Whatever the program starts ends with it.
  const handle_owner job = job_ending_all_on_close();
  auto process = start_program(program, argument, nothing.get(), pipe->writing.get(), nothing.get(),
                               job.get());
  ::SetErrorMode(before);
  pipe->writing.reset();
  if (!process) return process.error();

  captured_run run{{program_end::kind::exited, 0}, {}};
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  for (;;) {
    drain(reading.get(), run.output);
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) break;
    const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 20));
    if (::WaitForSingleObject(process->get(), slice) == WAIT_OBJECT_0) {
      DWORD code = 1;
      ::GetExitCodeProcess(process->get(), &code);
      // What it wrote just before it ended.
      drain(reading.get(), run.output);
      run.end = end_of(code);
      if (job) ::TerminateJobObject(job.get(), 1);
      return run;
    }
  }
  ::TerminateProcess(process->get(), 1);
  if (job) ::TerminateJobObject(job.get(), 1);
  ::WaitForSingleObject(process->get(), 5000);
  run.end = {program_end::kind::timed_out, static_cast<unsigned long>(seconds)};
  return run;
}

struct watched_program::state {
  handle_owner process;
  handle_owner job;
  handle_owner channel;  // the reading end
  std::string pending;
  std::optional<program_end> ended;
};

watched_program::watched_program(std::unique_ptr<state> state) : state_(std::move(state)) {}
watched_program::watched_program(watched_program&& other) noexcept = default;

watched_program::~watched_program() {
  if (state_ && !state_->ended) end();
}

outcome<watched_program> watched_program::start(const std::string& program,
                                                const std::string& argument) {
  std::fflush(stdout);
  std::fflush(stderr);
  auto pipe = pipe_from_child(program);
  if (!pipe) return pipe.error();
  auto watched = std::make_unique<state>();
  watched->channel = std::move(pipe->reading);
  const HANDLE write_end = pipe->writing.get();
  // Everything it starts ends with the job, but what it runs apart, which
  // leaves it (run_in_console with program_group::apart).
  watched->job = job_ending_all_on_close(breakaway::allowed);
  const std::string channel =
      std::to_string(static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(write_end)));
  // Inherited: a crash or a missing DLL ends it with a status, no dialog.
  const UINT before =
      ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  auto process = start_program(program, argument + " " + channel, ::GetStdHandle(STD_INPUT_HANDLE),
                               ::GetStdHandle(STD_OUTPUT_HANDLE), ::GetStdHandle(STD_ERROR_HANDLE),
                               watched->job.get());
  ::SetErrorMode(before);
  if (!process) return process.error();
  watched->process = std::move(*process);
  return watched_program(std::move(watched));
}

std::optional<program_end> watched_program::wait(int milliseconds,
                                                 std::vector<std::string>& lines) {
  state& watched = *state_;
  constexpr std::size_t longest_line = 4096;
  const ULONGLONG until = ::GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  for (bool first = true; first || ::GetTickCount64() < until; first = false) {
    if (!watched.ended && ::WaitForSingleObject(watched.process.get(), 20) == WAIT_OBJECT_0) {
      DWORD code = 1;
      ::GetExitCodeProcess(watched.process.get(), &code);
      watched.ended = end_of(code);
    }
    const std::size_t before = lines.size();
    DWORD waiting = 0;
    while (::PeekNamedPipe(watched.channel.get(), nullptr, 0, nullptr, &waiting, nullptr) &&
           waiting > 0) {
      char buffer[1024];
      DWORD got = 0;
      if (!::ReadFile(watched.channel.get(), buffer, std::min<DWORD>(waiting, sizeof buffer), &got,
                      nullptr) ||
          got == 0) {
        break;
      }
      watched.pending.append(buffer, got);
    }
    for (std::size_t end; (end = watched.pending.find('\n')) != std::string::npos;) {
      std::string line = watched.pending.substr(0, std::min(end, longest_line));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      watched.pending.erase(0, end + 1);
    }
    if (watched.pending.size() > longest_line) watched.pending.clear();
    if (watched.ended || lines.size() > before) break;
  }
  return watched.ended;
}

void watched_program::end() {
  state& watched = *state_;
  if (watched.job) ::TerminateJobObject(watched.job.get(), 1);
  ::TerminateProcess(watched.process.get(), 1);
  ::WaitForSingleObject(watched.process.get(), 5000);
  if (!watched.ended) watched.ended = program_end{program_end::kind::killed, 1};
}

void watched_program::wait_for_leftovers() {}

bool report_to_watcher(const std::string& channel, const std::string& line) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(channel.c_str(), &end, 10);
  if (channel.empty() || *end != '\0' || value == 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
  const std::string text = line + "\n";
  DWORD written = 0;
  return ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

outcome<void> check_code_signature(const std::string& path,
                                   const std::vector<std::string>& publishers) {
  const auto refuse = [&path](const std::string& why) {
    return failure{cause::signature, platform_text::authenticode_refused(path, why)};
  };
  if (publishers.empty()) return refuse(platform_text::no_trusted_publisher);
  const trust_check check(path);
  if (check.status() != ERROR_SUCCESS) {
    return refuse(platform_text::with_trust_status(describe_trust_status(check.status()),
                                                   static_cast<unsigned long>(check.status())));
  }
  const PCCERT_CONTEXT certificate = check.signer_certificate();
  if (!certificate) return refuse(platform_text::signer_unreadable);
  const std::wstring signer = subject_name(certificate);
  for (const std::string& publisher : publishers) {
    if (signer == widen(publisher)) return {};
  }
  return refuse(platform_text::signed_by_another(ascii_only(signer), publishers));
}

}  // namespace zul::platform
