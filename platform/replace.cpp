#include "platform/replace.h"

#include <chrono>
#include <thread>

#include "base/liveness.h"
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

}  // namespace zul::platform

#ifdef _WIN32
#include "platform/windows/replace.inc"
#else
#include "platform/posix/replace.inc"
#endif
