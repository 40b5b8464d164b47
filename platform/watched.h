// A build of the updater run and watched by another: its start in a group of
// its own, the reports it sends its watcher, and its end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "platform/program_end.h"

namespace zul::platform {

// A build of the updater run by another one that watches it: started with
// this program's console, in a group of its own (POSIX: a process group, and
// this process the reaper of whatever the group leaves; Windows: a job
// object, and an error mode that turns a crash or a missing DLL into an exit
// status), with `argument` followed by the number of the channel it writes
// its reports to (report_to_watcher). Ending it ends everything it started
// but what it runs apart (run_in_console with program_group::apart).
// Move-only; dropping it before it has ended ends it.
class watched_program {
 public:
  // Starts `program`. Fails only when it cannot be started at all.
  static outcome<watched_program> start(const std::string& program, const std::string& argument);

  watched_program(watched_program&& other) noexcept;
  watched_program& operator=(watched_program&&) = delete;
  watched_program(const watched_program&) = delete;
  ~watched_program();

  // Waits up to `milliseconds` for a report or the program's end, appending
  // the whole report lines that arrived to `lines` (without their line
  // feeds, at most 4 KiB each). Its end once it has ended, else nothing.
  std::optional<program_end> wait(int milliseconds, std::vector<std::string>& lines);

  // Ends it and all it started, now.
  void end();

  // Once it has ended after running a program apart, waits for what it
  // left running to end, as that program would have been waited for
  // (POSIX; on Windows the program left the group and is not waited for).
  void wait_for_leftovers();

  struct state;

 private:
  explicit watched_program(std::unique_ptr<state> state);
  std::unique_ptr<state> state_;
};

// Writes `line` and a line feed to the report channel numbered `channel`,
// as a watched build receives it; false when it cannot.
bool report_to_watcher(const std::string& channel, const std::string& line);

}  // namespace zul::platform
