// The POSIX layer: signals stand in for the Windows stop request, the
// terminal's escape sequence for "cls", and a direct spawn of the program in
// the working directory for the command interpreter.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "base/paths.h"
#include "platform/layer.h"
#include "platform/messages.h"
#include "platform/platform.h"

extern char** environ;

namespace zul::platform {
namespace {

bool busy_error(int error) {
  return error == EBUSY || error == ETXTBSY;
}

// A rename is durable only once the directory entry itself is on disk.
void sync_directory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Removes what stands at `path` when it cannot be the lock file there: a
// link, a FIFO or another special file, an empty directory, or a file that
// opening refused with `open_error` (another user's, unreadable). True when
// something was removed.
bool replaceable_lock(const std::string& path, int open_error) {
  struct stat found {};
  if (::lstat(path.c_str(), &found) != 0) return false;
  if (S_ISDIR(found.st_mode)) return ::rmdir(path.c_str()) == 0;
  if (S_ISREG(found.st_mode) && open_error != EACCES && open_error != EPERM) return false;
  return ::unlink(path.c_str()) == 0;
}

// Owns an open file descriptor; closes it when dropped.
struct descriptor {
  explicit descriptor(int fd) : fd(fd) {}
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { ::close(fd); }
  int fd;
};

}  // namespace

void ask_to_close(const std::string& image_name) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  const uid_t user = ::getuid();
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    struct stat info {};
    if (::stat(base.c_str(), &info) != 0 || info.st_uid != user) continue;
    std::ifstream comm(base + "/comm");
    std::string image;
    if (std::getline(comm, image) && image == image_name) {
      ::kill(static_cast<pid_t>(pid), SIGTERM);
    }
  }
  ::closedir(proc);
}

void clear_console() {
  if (!::isatty(STDOUT_FILENO)) return;
  std::fputs("\033[H\033[2J\033[3J", stdout);
  std::fflush(stdout);
}

outcome<void> run_in_console(const std::string& name, program_group group) {
  std::fflush(stdout);
  const std::string program = "./" + name;
  char* argv[] = {const_cast<char*>(name.c_str()), nullptr};
  pid_t child = 0;
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  if (group == program_group::apart) {
    // A group of its own: ending the watched updater's group leaves it.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
  }
  // posix_spawn, not posix_spawnp: the program is the one in this directory.
  const int error = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, argv, environ);
  ::posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    return failure{cause::file, platform_text::cannot_start(name, describe_error(error))};
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return {};
}

double now_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long process_id() {
  return static_cast<long>(::getpid());
}

bool regular_file_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

outcome<temp_file> create_temp_beside(const std::string& target) {
  std::string name = target + "." + std::string(random_length, 'X') + temp_suffix;
  // mkstemps creates with O_CREAT | O_EXCL: an existing file or link of the
  // same name is never opened.
  const int fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(temp_suffix)));
  if (fd < 0) {
    return failure{cause::file,
                   platform_text::cannot_create_temp(directory_of(target), describe_error(errno))};
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  file_handle file(::fdopen(fd, "wb"));
  if (!file) {
    const int error = errno;
    ::close(fd);
    ::unlink(name.c_str());
    return failure{cause::file, platform_text::cannot_open(name, describe_error(error))};
  }
  return temp_file{std::move(file), std::move(name)};
}

outcome<file_handle> open_kept_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    // Left by another user's run, whose umask kept it from this one: its
    // bytes are worth nothing to a transfer that cannot write them, and the
    // run lock keeps anyone from writing it now.
    ::unlink(path.c_str());
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    return failure{cause::file, platform_text::cannot_open(path, describe_error(errno))};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = S_ISREG(info.st_mode) ? errno : ENXIO;
    ::close(fd);
    return failure{cause::file, platform_text::cannot_open(path, describe_error(error))};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file_handle file(::fdopen(fd, "r+b"));
  if (!file) {
    const int error = errno;
    ::close(fd);
    return failure{cause::file, platform_text::cannot_open(path, describe_error(error))};
  }
  return file;
}

outcome<std::string> read_kept_file(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK: a FIFO in the file's place must not hold the run up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return failure{cause::file,
                   errno == ELOOP ? base_text::is_symbolic_link : describe_error(errno)};
  }
  const descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure{cause::file, describe_error(errno)};
  if (!S_ISREG(info.st_mode)) return failure{cause::file, base_text::is_special_file};
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    return failure{cause::file, platform_text::larger_than(max_bytes)};
  }
  // Where anyone may create files but only their owner replace them, a
  // file another user made first is theirs to say, not this run's.
  struct stat folder {};
  if (info.st_uid != ::geteuid() && info.st_uid != 0 &&
      ::stat(directory_of(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
      info.st_uid != folder.st_uid) {
    return failure{cause::file, platform_text::planted_by(std::to_string(info.st_uid))};
  }
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t got = 0;
  for (ssize_t read = 0; got < text.size(); got += static_cast<std::size_t>(read)) {
    read = ::read(fd, text.data() + got, text.size() - got);
    if (read < 0 && errno == EINTR) {
      read = 0;
      continue;
    }
    if (read < 0) return failure{cause::file, describe_error(errno)};
    if (read == 0) break;
  }
  // It may have grown since: one byte more than allowed tells.
  if (got > max_bytes) return failure{cause::file, platform_text::larger_than(max_bytes)};
  text.resize(got);
  return text;
}

outcome<void> make_readable(std::FILE* file, const std::string& path) {
  if (std::fflush(file) != 0 || ::fchmod(::fileno(file), 0644) != 0) {
    return failure{cause::file, platform_text::cannot_write(path, describe_error(errno))};
  }
  return {};
}

outcome<void> truncate_file(std::FILE* file, const std::string& path) {
  if (std::fflush(file) != 0 || ::ftruncate(::fileno(file), 0) != 0 ||
      std::fseek(file, 0, SEEK_SET) != 0) {
    return failure{cause::file, platform_text::cannot_empty(path, describe_error(errno))};
  }
  return {};
}

outcome<std::uint64_t> file_length(std::FILE* file, const std::string& path) {
  struct stat status;
  if (::fstat(::fileno(file), &status) != 0) {
    return failure{cause::file, platform_text::cannot_read(path, describe_error(errno))};
  }
  return static_cast<std::uint64_t>(status.st_size);
}

outcome<void> seek_file(std::FILE* file, std::uint64_t offset, const std::string& path) {
  if (::fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    return failure{cause::file, platform_text::cannot_read(path, describe_error(errno))};
  }
  return {};
}

outcome<void> sync_file(std::FILE* file, const std::string& path) {
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
    return failure{cause::file, platform_text::cannot_write(path, describe_error(errno))};
  }
  return {};
}

void start_writeback(std::FILE* file) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(::fileno(file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  // Without it the system's own lazy writing has to do.
  (void)file;
#endif
}

outcome<bool> append_within(const std::string& path, const std::string& bytes,
                            std::uint64_t max_bytes) {
  const auto failed = [&path](int error) {
    return failure{cause::file, platform_text::cannot_append(path, describe_error(error))};
  };
  // O_NONBLOCK: a FIFO in the file's place must not hold the run up; it is
  // then refused as not a regular file.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  const descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return failed(EINVAL);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > 0 && size + bytes.size() > max_bytes) return false;
  // With O_APPEND one write lands whole at the end, whoever else appends.
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0) return failed(errno);
  if (static_cast<std::size_t>(written) != bytes.size()) return failed(ENOSPC);
  return true;
}

outcome<void> make_executable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) {
    return failure{cause::file, platform_text::cannot_mark_executable(path, describe_error(errno))};
  }
  return {};
}

outcome<void> rename_once(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int error = errno;
    return failure{busy_error(error) ? cause::busy : cause::file, describe_error(error)};
  }
  sync_directory(directory_of(to));
  return {};
}

void remove_file(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

outcome<void> make_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    return failure{cause::file, platform_text::cannot_create(path, describe_error(errno))};
  }
  struct stat folder {};
  if (::lstat(path.c_str(), &folder) != 0) {
    return failure{cause::file, platform_text::cannot_open(path, describe_error(errno))};
  }
  if (!S_ISDIR(folder.st_mode)) {
    return failure{cause::file, platform_text::cannot_open(path, base_text::is_special_file)};
  }
  if ((folder.st_uid != ::geteuid() && folder.st_uid != 0) || (folder.st_mode & 022) != 0) {
    return failure{cause::file, platform_text::not_private(path)};
  }
  return {};
}

outcome<void> copy_companions(const std::string&, const std::string&) {
  // A POSIX build of the updater is one file.
  return {};
}

void remove_folder(const std::string& path) {
  if (DIR* listing = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") ::unlink((path + "/" + name).c_str());
    }
    ::closedir(listing);
  }
  ::rmdir(path.c_str());
}

void remove_files_beside(const std::string& target,
                         const std::function<bool(const std::string& name)>& doomed) {
  const std::string prefix = name_of(target) + ".";
  DIR* listing = ::opendir(directory_of(target).c_str());
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    struct stat info {};
    if (name.compare(0, prefix.size(), prefix) == 0 &&
        ::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && doomed(name)) {
      ::unlinkat(::dirfd(listing), name.c_str(), 0);
    }
  }
  ::closedir(listing);
}

outcome<file_lock> file_lock::take(const std::string& path) {
  bool taken_over = false;
  for (;;) {
    // flock needs no write access: a lock file left by another user's
    // killed run can still be taken. O_NONBLOCK: a FIFO planted in the
    // file's place must not hold the run up.
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    const int error = fd < 0 ? errno : 0;
    struct stat held {};
    const bool regular = fd >= 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
    if (!regular) {
      if (fd >= 0) ::close(fd);
      // Whatever stands in the lock's place and cannot serve as its file (a
      // link, a FIFO, a directory, a file of another user's that this one
      // cannot open) is not a lock anyone holds: it is taken over once.
      if (!taken_over && replaceable_lock(path, error)) {
        taken_over = true;
        continue;
      }
      if (fd >= 0) {
        return failure{cause::file, platform_text::lock_not_regular(path)};
      }
      return failure{cause::file, platform_text::cannot_create(path, describe_error(error))};
    }
    // Readable by the other users of a shared folder whatever the umask, so
    // that a lock left by a killed run never locks them out.
    if (held.st_uid == ::geteuid()) ::fchmod(fd, 0644);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lock_error = errno;
      ::close(fd);
      if (lock_error == EINTR) continue;
      if (lock_error == EWOULDBLOCK) {
        return failure{cause::busy, platform_text::lock_held(path)};
      }
      return failure{cause::file, platform_text::cannot_lock(path, describe_error(lock_error))};
    }
    // A holder deletes the file before it lets go: a lock won on a file that
    // has lost its name guards nothing, and the name is opened again.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return file_lock(fd, path);
    }
    ::close(fd);
  }
}

void file_lock::release() {
  if (handle_ < 0) return;
  // Deleted while still held, so that nobody takes the lock on this file.
  ::unlink(path_.c_str());
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

outcome<std::string> running_program_path(const char* invoked) {
  // A link would make the updater replace what it points at, which may be
  // outside the installation and shared with others.
  struct stat started {};
  if (invoked && std::strchr(invoked, '/') && ::lstat(invoked, &started) == 0 &&
      S_ISLNK(started.st_mode)) {
    return failure{cause::file, platform_text::started_through_symbolic_link(invoked)};
  }
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    return failure{cause::file, platform_text::own_file_unreadable(
                                    describe_error(length < 0 ? errno : ENAMETOOLONG))};
  }
  path.resize(static_cast<std::size_t>(length));
  // The file was replaced since this program started: the name is not its
  // own any more.
  constexpr std::string_view deleted = " (deleted)";
  if (path.size() > deleted.size() &&
      path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0 &&
      !regular_file_exists(path)) {
    return failure{cause::file, platform_text::replaced_by_another_run(
                                    path.substr(0, path.size() - deleted.size()))};
  }
  return path;
}

bool still_running_from(const std::string& program) {
  struct stat running {};
  struct stat named {};
  return ::stat("/proc/self/exe", &running) == 0 && ::lstat(program.c_str(), &named) == 0 &&
         running.st_dev == named.st_dev && running.st_ino == named.st_ino;
}

outcome<void> replace_running_program(const std::string& from, const std::string& program) {
  // The running image stays mapped under its old inode; the name moves on.
  return replace_file(from, program, 0);
}

// A rename over the running program leaves nothing beside it.
void remove_program_leftovers(const std::string&) {}

std::string describe_end(const program_end& end) {
  switch (end.how) {
    case program_end::kind::exited:
      return platform_text::exited_with(end.code);
    case program_end::kind::killed:
      return platform_text::killed_by_signal(end.code);
    case program_end::kind::timed_out:
      break;
  }
  return platform_text::not_ended_in_time;
}

namespace {

program_end end_of(int status) {
  if (WIFSIGNALED(status)) {
    return {program_end::kind::killed, static_cast<unsigned long>(WTERMSIG(status))};
  }
  return {program_end::kind::exited, static_cast<unsigned long>(WEXITSTATUS(status))};
}

// Where a started child runs: in this process's group, sharing its
// terminal, or in a group of its own, so that ending the group ends all the
// child started.
enum class child_group { shared, own };

// How a child is started: its arguments after the program's name, with
// `output` not negative its standard output (its input and error are then
// /dev/null), with `kept` not negative a descriptor it keeps across the
// exec, and its group.
struct child_start {
  std::vector<std::string> arguments;
  int output = -1;
  int kept = -1;
  child_group group = child_group::shared;
};

// Starts `program` as `how` says, as a child that is killed when this
// process ends, as the one process of a run would be. A program that cannot
// be executed (ENOEXEC, ENOENT, EACCES) is this call's failure, not a child
// that exits 127.
outcome<pid_t> start_child(const std::string& program, const child_start& how) {
  // Made before the fork: the child may only make async-signal-safe calls.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : how.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    return failure{cause::file, platform_text::cannot_start(program, describe_error(errno))};
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
#ifdef __linux__
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (::getppid() != parent) ::_exit(127);
    if (how.group == child_group::own && ::setpgid(0, 0) != 0) ::_exit(127);
    if (how.kept >= 0 && ::fcntl(how.kept, F_SETFD, 0) != 0) ::_exit(127);
    if (how.output >= 0) {
      const int nothing = ::open("/dev/null", O_RDWR);
      if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 ||
          ::dup2(how.output, STDOUT_FILENO) < 0 || ::dup2(nothing, STDERR_FILENO) < 0) {
        ::_exit(127);
      }
    }
    ::execv(program.c_str(), argv.data());
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  descriptor reading(report[0]);
  if (child < 0) {
    return failure{cause::file, platform_text::cannot_start(program, describe_error(errno))};
  }
  // The group exists from here whatever the child does first.
  if (how.group == child_group::own) ::setpgid(child, child);
  // The exec closes the pipe; an error number arrives only when it failed.
  int exec_error = 0;
  ssize_t got = 0;
  while ((got = ::read(reading.fd, &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof exec_error)) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return failure{cause::file, platform_text::cannot_start(program, describe_error(exec_error))};
  }
  return child;
}

// This process's children now, as the kernel lists them.
std::vector<pid_t> own_children() {
  std::vector<pid_t> children;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return children;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
    for (long pid; list >> pid;) children.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(tasks);
  return children;
}

// While it lives, what a started group leaves behind (a process that left
// the group, and whatever its parent's end orphans) becomes this process's
// child rather than init's, so that it can be ended too (Linux).
class reaper_scope {
 public:
  reaper_scope() {
#ifdef __linux__
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  }
  reaper_scope(const reaper_scope&) = delete;
  reaper_scope& operator=(const reaper_scope&) = delete;
  ~reaper_scope() {
#ifdef __linux__
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif
  }
};

// Ends the group led by `leader`, reaped already or not, and every process
// it left to this one.
void end_group(pid_t leader, bool reaped) {
  ::kill(-leader, SIGKILL);
  if (!reaped) {
    while (::waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Each process ended may orphan more: a few rounds take a chain of them.
  for (int round = 0; round < 8; ++round) {
    const std::vector<pid_t> left = own_children();
    if (left.empty()) break;
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    for (const pid_t pid : left) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

double monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

outcome<captured_run> run_captured(const std::string& program, const std::string& argument,
                                   long seconds) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    return failure{cause::file, platform_text::cannot_start(program, describe_error(errno))};
  }
  descriptor reading(ends[0]);
  ::fcntl(reading.fd, F_SETFL, ::fcntl(reading.fd, F_GETFL) | O_NONBLOCK);
  const reaper_scope reaping;
  auto spawned = [&]() -> outcome<pid_t> {
    descriptor writing(ends[1]);
    return start_child(program, {{argument}, writing.fd, -1, child_group::own});
  }();
  if (!spawned) return spawned.error();
  const pid_t child = *spawned;
  const double deadline = monotonic_seconds() + static_cast<double>(seconds);
  captured_run run{{program_end::kind::timed_out, static_cast<unsigned long>(seconds)}, {}};
  constexpr std::size_t kept_bytes = 4096;
  // What is in the pipe now; more than is kept is read and dropped, so that
  // a chatty program never blocks on a full pipe.
  bool open = true;
  const auto drain = [&]() {
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(reading.fd, buffer, sizeof buffer)) > 0) {
      run.output.append(buffer, std::min(static_cast<std::size_t>(got),
                                         kept_bytes - std::min(kept_bytes, run.output.size())));
    }
    if (got == 0) open = false;
  };
  // The program's end is what counts, not its output's: a process it left
  // running may hold the pipe open for as long as it likes.
  bool reaped = false;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      run.end = end_of(status);
      reaped = true;
      break;
    }
    if (ended < 0 && errno != EINTR) {
      end_group(child, false);
      return failure{cause::file, platform_text::cannot_wait(program, describe_error(errno))};
    }
    const double left = deadline - monotonic_seconds();
    if (left <= 0) break;
    const int slice_ms = static_cast<int>(std::min(left * 1000, 20.0)) + 1;
    if (open) {
      pollfd wanted{reading.fd, POLLIN, 0};
      ::poll(&wanted, 1, slice_ms);
      drain();
    } else {
      ::usleep(static_cast<useconds_t>(slice_ms) * 1000);
    }
  }
  // What it wrote before it ended, then the end of all it started.
  drain();
  end_group(child, reaped);
  return run;
}

struct watched_program::state {
  pid_t pid = -1;
  int channel = -1;  // the reading end
  std::string pending;
  std::optional<program_end> ended;
  bool reaped = false;

  ~state() {
    if (channel >= 0) ::close(channel);
#ifdef __linux__
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
#endif
  }
};

watched_program::watched_program(std::unique_ptr<state> state) : state_(std::move(state)) {}
watched_program::watched_program(watched_program&& other) noexcept = default;

watched_program::~watched_program() {
  if (state_ && !state_->ended) end();
}

outcome<watched_program> watched_program::start(const std::string& program,
                                                const std::string& argument) {
  std::fflush(stdout);
  std::fflush(stderr);
  // A socket rather than a pipe: a report written after the watcher has
  // gone fails (MSG_NOSIGNAL) instead of killing the build with SIGPIPE.
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return failure{cause::file, platform_text::cannot_start(program, describe_error(errno))};
  }
  ::shutdown(ends[0], SHUT_WR);
  auto watched = std::make_unique<state>();
  watched->channel = ends[0];
  ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
#ifdef __linux__
  // What the build leaves behind becomes this process's to end.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
  auto child =
      start_child(program, {{argument, std::to_string(ends[1])}, -1, ends[1], child_group::own});
  ::close(ends[1]);
  if (!child) return child.error();
  watched->pid = *child;
  return watched_program(std::move(watched));
}

std::optional<program_end> watched_program::wait(int milliseconds,
                                                 std::vector<std::string>& lines) {
  state& watched = *state_;
  constexpr std::size_t longest_line = 4096;
  const double until = monotonic_seconds() + milliseconds / 1000.0;
  for (bool first = true; first || monotonic_seconds() < until; first = false) {
    if (!watched.ended) {
      int status = 0;
      const pid_t done = ::waitpid(watched.pid, &status, WNOHANG);
      if (done == watched.pid) {
        watched.ended = end_of(status);
        watched.reaped = true;
      }
    }
    const std::size_t before = lines.size();
    pollfd wanted{watched.channel, POLLIN, 0};
    const int slice = watched.ended ? 0 : 20;
    if (watched.channel >= 0 && ::poll(&wanted, 1, slice) > 0) {
      char buffer[1024];
      ssize_t got;
      while ((got = ::read(watched.channel, buffer, sizeof buffer)) > 0) {
        watched.pending.append(buffer, static_cast<std::size_t>(got));
      }
      if (got == 0) {
        ::close(watched.channel);
        watched.channel = -1;
      }
    } else if (watched.channel < 0 && !watched.ended) {
      ::usleep(20 * 1000);
    }
    for (std::size_t end; (end = watched.pending.find('\n')) != std::string::npos;) {
      lines.push_back(watched.pending.substr(0, std::min(end, longest_line)));
      watched.pending.erase(0, end + 1);
    }
    if (watched.pending.size() > longest_line) watched.pending.clear();
    // Whatever it wrote before it ended has been read by now.
    if (watched.ended || lines.size() > before) break;
  }
  return watched.ended;
}

void watched_program::end() {
  state& watched = *state_;
  end_group(watched.pid, watched.reaped);
  watched.reaped = true;
  if (!watched.ended) watched.ended = program_end{program_end::kind::killed, SIGKILL};
}

void watched_program::wait_for_leftovers() {
  // What it ran apart, left to this process when it ended.
  for (;;) {
    const pid_t done = ::waitpid(-1, nullptr, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) break;
  }
}

bool report_to_watcher(const std::string& channel, const std::string& line) {
  char* end = nullptr;
  const long fd = std::strtol(channel.c_str(), &end, 10);
  if (channel.empty() || *end != '\0' || fd < 0 || fd > 65535) return false;
  const std::string text = line + "\n";
  return ::send(static_cast<int>(fd), text.data(), text.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(text.size());
}

outcome<void> check_code_signature(const std::string&, const std::vector<std::string>&) {
  return {};
}

std::string system_proxy_for(const std::string&) {
  return {};
}

}  // namespace zul::platform
