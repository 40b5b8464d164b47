// The one way the POSIX parts start a child process, and how they end it
// with all it started. Only the POSIX parts include it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "platform/program.h"
#include "platform/program_end.h"

namespace zul::platform {

// A running program as the POSIX parts hold it: its process, reaped once.
struct running_program::state {
  pid_t pid = -1;
  bool waited = false;
};

// Where a started child runs: in this process's group, sharing its
// terminal, or in a group of its own, so that ending the group ends all the
// child started.
enum class child_group { shared, own };

// Whether a child is killed when this process ends (Linux), as the one
// process of a run would be, or runs on without it.
enum class child_life { ends_with_this, its_own };

// How a child is started: its arguments, its name first; with `output` not
// negative its standard output (its input and error are then /dev/null);
// with `kept` not negative a descriptor it keeps across the exec; its group
// and its life.
struct child_start {
  std::vector<std::string> arguments;
  int output = -1;
  int kept = -1;
  child_group group = child_group::shared;
  child_life life = child_life::ends_with_this;
};

// Starts `program` as `how` says, once this process's output is flushed. A
// program that cannot be executed (ENOEXEC, ENOENT, EACCES) is this call's
// failure, not a child that exits 127; the failure's message is the
// system's description alone.
outcome<pid_t> start_child(const std::string& program, const child_start& how);

// Waits for the child `pid` to end, through interruptions.
void reap(pid_t pid);

// How a child ended, from its wait status.
program_end end_of(int status);

// Ends the group led by `leader`, reaped already or not, and every process
// it left to this one but those of the group `spared` (when not negative:
// an application taken from a watched build, and the helpers it started).
void end_group(pid_t leader, bool reaped, pid_t spared = -1);

// While it lives, what a started group leaves behind (a process that left
// the group, and whatever its parent's end orphans) becomes this process's
// child rather than init's, so that it can be ended too (Linux).
class reaper_scope {
 public:
  reaper_scope();
  reaper_scope(const reaper_scope&) = delete;
  reaper_scope& operator=(const reaper_scope&) = delete;
  ~reaper_scope();
};

// Passes what the non-blocking descriptor `fd` holds now to
// `take(bytes, count)`, without waiting for more. False once every writer
// has closed it.
template <class Take>
bool read_waiting(int fd, Take&& take) {
  char buffer[1024];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) take(buffer, static_cast<std::size_t>(got));
  return got != 0;
}

}  // namespace zul::platform
