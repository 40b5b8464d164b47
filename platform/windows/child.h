// The one way the Windows parts start a child process, and the job objects
// and pipes they start it with. Only the Windows parts include it.
#pragma once

#include "platform/windows/system.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "base/outcome.h"
#include "platform/program.h"
#include "platform/program_end.h"

namespace zul::platform {

// A running program as the Windows parts hold it: its process, and the job
// of the watched build it was taken from when it could not leave it (the
// job ends with it).
struct running_program::state {
  handle_owner process;
  handle_owner job;
  DWORD pid = 0;
};

// Whether a child leaves the job this process runs in, where that job lets
// it: a program run apart from a watched build's group.
enum class job_exit { stay, leave };

// What a crash of the child or a DLL its loader cannot find leads to: the
// system's dialog, waiting for a click, or an exit status (the error mode
// the child inherits).
enum class child_crash { dialog, status };

// How a child is started: its standard handles (null: this process's own),
// the job it runs in from before it runs (null: none), whether it leaves
// this process's job, and what its crash leads to.
struct child_start {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  HANDLE job = nullptr;
  job_exit leaving = job_exit::stay;
  child_crash crash = child_crash::dialog;
};

// Starts `program` with the command line `"program" arguments` as `how`
// says, once this process's output is flushed; the child inherits this
// process's inheritable handles. Its process; the failure's message is the
// system's description alone.
outcome<handle_owner> start_child(const std::wstring& program, const std::wstring& arguments,
                                  const child_start& how);

// Runs `command` through the command interpreter with this process's
// console and waits for it to end, whatever its status. The failure's
// message is the system's description alone.
outcome<void> run_command(const std::wstring& command, job_exit leaving);

// How a child ended, from its exit code.
program_end end_of(DWORD code);

// Whether a process in a job may start one outside it.
enum class breakaway { refused, allowed };

// A job object whose processes all end when it is closed (or terminated):
// a program started in it cannot leave anything running behind it, but what
// it starts outside the job when `leaving` allows it. Null when the system
// gives none.
handle_owner job_ending_all_on_close(breakaway leaving);

// A pipe from a child to this process: the child inherits the writing end,
// the reading end stays here.
struct child_pipe {
  handle_owner reading;
  handle_owner writing;
};

// A new pipe from a child; the failure's message is the system's
// description alone.
outcome<child_pipe> pipe_from_child();

// A new pipe to a child: the child inherits the reading end, the writing
// end stays here.
outcome<child_pipe> pipe_to_child();

// Passes what the pipe `reading` holds now to `take(bytes, count)`, without
// waiting for more, until `take` returns false.
template <class Take>
void read_waiting(HANDLE reading, Take&& take) {
  DWORD waiting = 0;
  while (::PeekNamedPipe(reading, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) {
    char buffer[1024];
    DWORD got = 0;
    if (!::ReadFile(reading, buffer, std::min<DWORD>(waiting, sizeof buffer), &got, nullptr) ||
        got == 0) {
      return;
    }
    if (!take(buffer, static_cast<std::size_t>(got))) return;
  }
}

}  // namespace zul::platform
