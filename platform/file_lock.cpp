#include "platform/file_lock.h"

#include <utility>

namespace zul::platform {

file_lock::file_lock(file_lock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

file_lock& file_lock::operator=(file_lock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

}  // namespace zul::platform

#ifdef _WIN32
#include "platform/windows/file_lock.inc"
#else
#include "platform/posix/file_lock.inc"
#endif
