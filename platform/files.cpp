// The parts of the platform interface that are the same on every system,
// built on the primitives each layer provides.
#include <chrono>
#include <thread>

#include "base/liveness.h"
#include "base/paths.h"
#include "platform/layer.h"
#include "platform/messages.h"
#include "platform/platform.h"

namespace zul::platform {

bool random_sibling_name(const std::string& name, const std::string& target_name,
                         const std::string& suffix) {
  const std::size_t length = target_name.size() + 1 + random_length + suffix.size();
  return name.size() == length && name.compare(0, target_name.size(), target_name) == 0 &&
         name[target_name.size()] == '.' &&
         name.compare(length - suffix.size(), std::string::npos, suffix) == 0;
}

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

void remove_stale_temps(const std::string& target) {
  const std::string target_name = name_of(target);
  remove_files_beside(target, [&target_name](const std::string& name) {
    return random_sibling_name(name, target_name, temp_suffix);
  });
}

}  // namespace zul::platform
