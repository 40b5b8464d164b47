#include "platform/clock.h"

#include <chrono>

namespace zul::platform {

double now_seconds() {
  // The system clock counts from 1970 on every system: the standard says so
  // since C++20, and every library did before.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

}  // namespace zul::platform
