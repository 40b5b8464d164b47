// What the POSIX parts of platform/ share. Only they include it.
#pragma once

#include <unistd.h>

namespace zul::platform {

// Owns an open file descriptor; closes it when dropped.
struct descriptor {
  explicit descriptor(int fd) : fd(fd) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { ::close(fd); }
  int fd;
};

}  // namespace zul::platform
