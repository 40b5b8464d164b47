// What the updater needs from the operating system. One interface, with a
// POSIX layer (posix.cpp) and a Windows layer (windows.cpp) behind it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error_text.h"
#include "base/file_handle.h"
#include "base/outcome.h"

namespace zul::platform {

// Asks every running program of this user whose image is named
// `image_name` ("program.exe") to close, without waiting for them. POSIX
// sends each a SIGTERM and prints nothing; Windows runs taskkill /IM, whose
// report is printed on the console.
void ask_to_close(const std::string& image_name);

// Clears the console the updater runs in.
void clear_console();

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

// Wall-clock time in seconds.
double now_seconds();

// The id of this process, to tell apart the lines of runs logged at once.
long process_id();

// True when `path` names an existing regular file.
bool regular_file_exists(const std::string& path);

// A new file, created exclusively beside a target and open for binary
// writing. Its name is the target's followed by a random suffix and ".part".
struct temp_file {
  file_handle file;
  std::string path;
};

// Creates a temporary file in the directory of `target` without following an
// existing link and without touching `target`.
outcome<temp_file> create_temp_beside(const std::string& target);

// Opens `path` for reading and writing at its start, creating it empty when
// it is missing; an existing link is not followed.
outcome<file_handle> open_kept_file(const std::string& path);

// The whole content of the small file at `path`, one the updater keeps for
// itself beside the application or itself, read as the lock file is opened:
// a link, a FIFO or another special file in its place is refused without
// waiting on it, so is a file longer than `max_bytes`, and so is one that
// another user may have planted there (POSIX: in a folder with the sticky
// bit, a file owned by neither this user, root nor the folder's owner;
// Windows: a file owned by neither this user, the Administrators, SYSTEM nor
// the folder's owner). The failure's message is the reason alone.
outcome<std::string> read_kept_file(const std::string& path, std::size_t max_bytes);

// Makes the file open as `file` (named `path`) readable by every user and
// writable by its owner only, whatever the umask, as the application is:
// what a run keeps is read by the runs of every user of an installation.
outcome<void> make_readable(std::FILE* file, const std::string& path);

// Empties a file opened for writing and moves its position to the start.
outcome<void> truncate_file(std::FILE* file, const std::string& path);

// The length of the open file `file`; `path` names it in messages.
outcome<std::uint64_t> file_length(std::FILE* file, const std::string& path);

// Moves the position of `file` to `offset` bytes from its start, beyond
// what a long reaches; `path` names it in messages.
outcome<void> seek_file(std::FILE* file, std::uint64_t offset, const std::string& path);

// Flushes `file` and makes its content durable; `path` names it in messages.
outcome<void> sync_file(std::FILE* file, const std::string& path);

// Hands what is written of `file` so far to the disk without waiting, so
// that the final sync of a long download has little left to do. Only a hint:
// a failed write shows in sync_file.
void start_writeback(std::FILE* file);

// Adds `bytes` to the end of the regular file at `path` in one write,
// creating it when missing, unless it would then be longer than `max_bytes`
// (false, nothing written; an empty file always takes them). Other processes
// appending to the same file never split the bytes, nor write over them. An
// existing link is not followed.
outcome<bool> append_within(const std::string& path, const std::string& bytes,
                            std::uint64_t max_bytes);

// Marks a file as a program that may be started.
outcome<void> make_executable(const std::string& path);

// Puts `from` in place of `to` in one step: `to` holds either its old content
// or the new one, never a mix. While `to` is busy (a running program) the
// replacement is retried for up to `busy_seconds`, then reported.
outcome<void> replace_file(const std::string& from, const std::string& to,
                           double busy_seconds = 10);

// Deletes a file, ignoring failure (used for temporary files).
void remove_file(const std::string& path);

// Makes the folder `path`, or takes the one there, as one that only this
// user (or the system's administrator) can change: POSIX, a directory, not
// a link, owned by this user or root and writable by its owner alone;
// Windows, a directory that is no reparse point. Fails naming the reason.
outcome<void> make_private_folder(const std::string& path);

// Copies into `folder` the libraries that the updater `program` ships with
// beside it (Windows: libcurl's DLL), so that a build of it can run from
// there; nothing on POSIX.
outcome<void> copy_companions(const std::string& program, const std::string& folder);

// Deletes the folder `path` and the files in it, ignoring failure.
void remove_folder(const std::string& path);

// Deletes the temporary files that a killed earlier run left beside `target`.
void remove_stale_temps(const std::string& target);

// An exclusive lock on a file, held by one process at a time until it is
// dropped or its process ends however it ends. The file exists while the
// lock is held and is deleted when it is dropped; one left by a killed
// process (POSIX) is simply taken over. Move-only.
class file_lock {
 public:
  // Takes the lock on `path`, creating the file. Fails at once with
  // cause::busy while another process holds it.
  static outcome<file_lock> take(const std::string& path);

  file_lock(file_lock&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}
  file_lock& operator=(file_lock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, -1);
      path_ = std::move(other.path_);
    }
    return *this;
  }
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;
  ~file_lock() { release(); }

 private:
  file_lock(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  void release();

  std::intptr_t handle_ = -1;  // a file descriptor or a HANDLE; -1 when none
  std::string path_;
};

// The running program's own file, found from the program itself rather than
// the working directory (/proc/self/exe; GetModuleFileName on Windows), for
// the program started as `invoked` (argv[0]). Ask before the file can be
// replaced: afterwards it may name the replacement or nothing, and that is
// refused. A program started through a symbolic link is refused too: its
// file may lie outside the installation and serve others.
outcome<std::string> running_program_path(const char* invoked);

// True while `program` still names the file this program was started from:
// false once another run has put a new build in its place.
bool still_running_from(const std::string& program);

// Puts the complete file `from` in place of `program`, the running program's
// own file. POSIX renames over it: the running program keeps its old image.
// Windows cannot replace a running image but can rename it: the running file
// is renamed aside ("<program>.XXXXXX.old"), then `from` is moved in, and the
// running file is put back when that fails. Either way `program` names a
// whole program at every moment but, on Windows, the one between the two
// renames.
outcome<void> replace_running_program(const std::string& from, const std::string& program);

// Deletes what replace_running_program set aside beside `program` in earlier
// runs; one that is still running stays until a later run.
void remove_program_leftovers(const std::string& program);

// How a program this one started and waited for ended.
struct program_end {
  enum class kind {
    exited,     // with `code` as its exit status
    killed,     // by signal `code` (POSIX) or exception `code` (Windows)
    timed_out,  // still running when its time was up; it has been ended
  };
  kind how;
  unsigned long code;
};

// The end of a program in words: "termino con el estado 127", "termino por
// la senal 11", ...
std::string describe_end(const program_end& end);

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

// What a program said on its standard output and how it ended.
struct captured_run {
  program_end end;
  std::string output;  // at most the first 4 KiB
};

// Starts `program` with the one argument `argument`, with no input, its
// standard error discarded and its standard output captured, and waits for
// it to end, ending it once it has run `seconds`. A crash or a library the
// system cannot load ends it with a status: Windows shows no dialog for it.
// Fails only when it cannot be started at all.
outcome<captured_run> run_captured(const std::string& program, const std::string& argument,
                                   long seconds);

// The proxy the system's own settings name for `url` ("host:port", as
// libcurl takes it), or an empty string for a direct connection. Windows: the
// current user's settings (automatic detection, a configuration script, or a
// fixed proxy with its bypass list). Elsewhere always empty: there libcurl's
// proxy environment variables are the system's settings.
std::string system_proxy_for(const std::string& url);

// Deletes the regular files beside `target` whose names (without directory)
// begin with the target's name and a dot and satisfy `doomed`.
void remove_files_beside(const std::string& target,
                         const std::function<bool(const std::string& name)>& doomed);

// The operating system's code-signature check (Authenticode on Windows): the
// file must carry a valid signature issued to one of `publishers`, each an
// exact subject name. Where the system has no such check this accepts every
// file; the minisign check is done on every platform regardless.
outcome<void> check_code_signature(const std::string& path,
                                   const std::vector<std::string>& publishers);

}  // namespace zul::platform
