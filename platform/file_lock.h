// A lock on a file that one process holds at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/outcome.h"

namespace zul::platform {

// An exclusive lock on a file, held by one process at a time until it is
// dropped or its process ends however it ends. The file exists while the
// lock is held and is deleted when it is dropped; one left by a killed
// process (POSIX) is simply taken over. Move-only.
class file_lock {
 public:
  // Takes the lock on `path`, creating the file. Fails at once with
  // cause::busy while another process holds it.
  static outcome<file_lock> take(const std::string& path);

  file_lock(file_lock&& other) noexcept;
  file_lock& operator=(file_lock&& other) noexcept;
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;
  ~file_lock() { release(); }

 private:
  file_lock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void release();

  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE; -1 when none
  std::string path_;
};

}  // namespace zul::platform
