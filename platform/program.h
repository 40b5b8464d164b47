// This process and the programs it starts and waits for.
#pragma once

#include <memory>
#include <string>

#include "base/outcome.h"
#include "platform/program_end.h"

namespace zul::platform {

// The id of this process, to tell apart the lines of runs logged at once.
long process_id();

// Asks every running program of this user whose image is named
// `image_name` ("program.exe") to close, without waiting for them. POSIX
// sends each a SIGTERM and prints nothing; Windows runs taskkill /IM, whose
// report is printed on the console.
void ask_to_close(const std::string& image_name);

// Where a program started in this console runs.
enum class program_group {
  shared,  // beside this process, as any program it starts
  apart,   // out of the group this process runs in (a watched build's:
           // watched_program), so that ending that group leaves it running
};

// A program this process started, or took over (watched_program's
// take_application): running, or ended and not yet waited for. Move-only;
// dropping it without waiting leaves the program to itself.
class running_program {
 public:
  running_program(running_program&& other) noexcept;
  running_program& operator=(running_program&& other) noexcept;
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;
  ~running_program();

  // Its process id.
  long id() const;

  // Returns when it has ended; its exit status is ignored. Waits for it
  // alone, never for what it left running.
  void wait();

  struct state;
  explicit running_program(std::unique_ptr<state> state);

 private:
  std::unique_ptr<state> state_;
};

// Starts the program `program` of the working directory with this process's
// console, in `group`, without waiting for it. Both systems run that file
// and no other: never one found on the search path, nor through the command
// interpreter. A failure to start it is reported.
outcome<running_program> start_in_console(const std::string& program, program_group group);

// start_in_console, and returns once the program has ended.
outcome<void> run_in_console(const std::string& program, program_group group);

// Fails, naming the reason, when the system would start no program from
// `path`: Windows starts none whose path has MAX_PATH (260) characters or
// more.
outcome<void> startable_path(const std::string& path);

// Runs `program` without arguments in this process's place, as the user's
// shortcut would have started it, with this process's console. POSIX:
// this process becomes it, and the call returns only when it could not
// start it; Windows: it is started and waited for, and its exit status
// returned.
outcome<int> run_in_place(const std::string& program);

// The end of a program in words: "termino con el estado 127", "termino por
// la senal 11", ...
std::string describe_end(const program_end& end);

// What a program said on its standard output and how it ended.
struct captured_run {
  program_end end;
  std::string output;  // at most the first 4 KiB
};

// Starts `program` with the one argument `argument`, with no input, its
// standard error discarded and its standard output captured, and waits for
// it to end, ending it once it has run `seconds`. A crash or a library the
// system cannot load ends it with a status: Windows shows no dialog for it.
// Whatever it started ends with it. Fails only when it cannot be started at
// all.
outcome<captured_run> run_captured(const std::string& program, const std::string& argument,
                                   long seconds);

}  // namespace zul::platform
