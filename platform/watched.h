// A build of the updater run and watched by another: its start in a group of
// its own, the reports it sends its watcher and the answers it gets, the
// application it says it started, and its end.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "platform/program.h"
#include "platform/program_end.h"

namespace zul::platform {

// The longest report line read from a watched build; a longer one ends the
// reading (watched_program::overlong).
inline constexpr std::size_t longest_report_bytes = 1024;

// A build of the updater run by another one that watches it: started with
// this program's console, in a group of its own (POSIX: a process group, and
// this process the reaper of whatever the group leaves; Windows: a job
// object, and an error mode that turns a crash or a missing DLL into an exit
// status), with `argument` followed by the number of the channel it writes
// its reports to (report_to_watcher) and the number of the one it reads the
// watcher's answers from (answer_from_watcher). Ending it ends everything it
// started but the application taken from it (take_application). Move-only;
// dropping it before it has ended ends it.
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
  // feeds). Reads no more than a few lines' worth of bytes per call, and
  // stops reading for good at a line longer than longest_report_bytes
  // (overlong). Its end once it has ended, else nothing.
  std::optional<program_end> wait(int milliseconds, std::vector<std::string>& lines);

  // True once it wrote a line longer than longest_report_bytes, or that many
  // bytes without a line feed.
  bool overlong() const;

  // Sends `line` and a line feed through the answers channel; false when it
  // cannot (the program has gone).
  bool answer(const std::string& line);

  // The application the program says it started as process `id`, from the
  // file `application` (relative to the working directory): taken when the
  // process is one this program started since it started, from that file
  // in the working directory (POSIX: its child, or this process's once left
  // to it, named as the file, in this folder while it runs; Windows: that
  // file's image, created since the program was), running or ended and not
  // yet waited for. From then on the application is this process's to wait
  // for, and ending the program leaves it running. Fails naming what does
  // not hold.
  outcome<running_program> take_application(long id, const std::string& application);

  // Ends it and all it started, now, but the application taken.
  void end();

  struct state;

 private:
  explicit watched_program(std::unique_ptr<state> state);
  std::unique_ptr<state> state_;
};

// Writes `line` and a line feed to the report channel numbered `channel`,
// as a watched build receives it; false when it cannot.
bool report_to_watcher(const std::string& channel, const std::string& line);

// The next line the watcher sends through the answers channel numbered
// `channel`, waiting up to `seconds`; nothing when none came (the watcher
// gone, the time up, a line longer than longest_report_bytes).
std::optional<std::string> answer_from_watcher(const std::string& channel, long seconds);

}  // namespace zul::platform
