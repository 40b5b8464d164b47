// This process and the programs it starts and waits for.
#pragma once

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

// Starts the program `program` of the working directory with this process's
// console, and returns when it has ended. POSIX runs that file and no other;
// Windows runs it through the command interpreter, which looks in the
// working directory first. Its exit status is ignored; a failure to start
// it is reported.
outcome<void> run_in_console(const std::string& program, program_group group);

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
