#include "platform/replace.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/error_text.h"
#include "base/liveness.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/messages.h"

namespace zul::platform {
namespace {

// One attempt at putting `from` in place of `to` in one step, durable on
// return. Fails with cause::busy while `to` is in use (a running program),
// with cause::file otherwise; the message is the system's description alone.
outcome<void> rename_once(const std::string& from, const std::string& to);

}  // namespace

outcome<void> replace_file(const std::string& from, const std::string& to, double busy_seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(busy_seconds);
  for (;;) {
    auto renamed = rename_once(from, to);
    if (renamed) return renamed;
    const failure& error = renamed.error();
    if (error.cause != cause::busy) {
      return failure{cause::file, platform_text::cannot_replace(to, error.message)};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return failure{cause::busy, platform_text::still_in_use(to, static_cast<int>(busy_seconds),
                                                              error.message)};
    }
    // A program that is closing lets go of its file within moments.
    report_alive();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

outcome<void> copy_file(const std::string& from, const std::string& to) {
  const file_handle source = open_file(from, "rb");
  if (!source) return failure{cause::file, platform_text::cannot_open(from, describe_error(errno))};
  auto temp = create_temp_beside(to);
  if (!temp) return temp.error();
  const auto failed = [&temp](const failure& why) {
    temp->file.reset();
    remove_file(temp->path);
    return why;
  };
  std::vector<char> buffer(64 * 1024);
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), source.get())) > 0;) {
    if (std::fwrite(buffer.data(), 1, got, temp->file.get()) != got) {
      return failed({cause::file, platform_text::cannot_write(temp->path, describe_error(errno))});
    }
  }
  if (std::ferror(source.get())) {
    return failed({cause::file, platform_text::cannot_read(from, describe_error(errno))});
  }
  if (auto synced = sync_file(temp->file.get(), temp->path); !synced) return failed(synced.error());
  temp->file.reset();
  if (auto marked = make_executable(temp->path); !marked) return failed(marked.error());
  if (auto moved = replace_file(temp->path, to); !moved) return failed(moved.error());
  return {};
}

}  // namespace zul::platform

#ifdef _WIN32
#include "platform/windows/replace.inc"
#else
#include "platform/posix/replace.inc"
#endif
