// How a program this process started and waited for ended.
#pragma once

namespace zul::platform {

// How a program this one started and waited for ended (in words:
// describe_end in program.h).
struct program_end {
  enum class kind {
    exited,     // with `code` as its exit status
    killed,     // by signal `code` (POSIX) or exception `code` (Windows)
    timed_out,  // still running when its time was up; it has been ended
  };
  kind how;
  unsigned long code;
};

}  // namespace zul::platform
