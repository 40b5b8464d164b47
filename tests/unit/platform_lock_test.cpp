// The platform's file lock between real processes: held by one at a time,
// let go however its holder ends, its file gone with it, and whatever was
// planted in its place taken over.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/messages.h"
#include "platform/platform.h"
#include "support/files.h"

namespace zul::test {
namespace {

// A child process that takes the lock on `path` and holds it until it is
// killed.
class holder {
 public:
  explicit holder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      auto lock = platform::file_lock::take(path);
      const char said = lock ? 'y' : 'n';
      (void)!::write(ready[1], &said, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char said = 'n';
    held_ = ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~holder() { kill(); }

  bool held() const { return held_; }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(file_lock, is_held_by_one_at_a_time_and_its_file_goes_with_it) {
  const temp_dir dir;
  const std::string path = dir / "ZUL.exe.lock";
  std::optional<platform::file_lock> first;
  {
    auto taken = platform::file_lock::take(path);
    ASSERT_TRUE(taken) << taken.error().message;
    first.emplace(std::move(*taken));
  }
  EXPECT_TRUE(file_exists(path));
  auto second = platform::file_lock::take(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().cause, cause::busy);
  EXPECT_EQ(second.error().message, platform_text::lock_held(path));

  // Moved, it is still held; dropped, its file is gone and it is free.
  platform::file_lock moved = std::move(*first);
  first.reset();
  EXPECT_FALSE(platform::file_lock::take(path));
  { const platform::file_lock dropped = std::move(moved); }
  EXPECT_FALSE(file_exists(path));
  EXPECT_TRUE(platform::file_lock::take(path));
}

TEST(file_lock, another_process_holds_it_until_it_is_killed) {
  const temp_dir dir;
  const std::string path = dir / "updater.exe.lock";
  holder other(path);
  ASSERT_TRUE(other.held());
  auto busy = platform::file_lock::take(path);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().cause, cause::busy);
  other.kill();
  // A killed holder leaves its file behind, empty: the next run takes it.
  EXPECT_TRUE(file_exists(path));
  auto taken = platform::file_lock::take(path);
  EXPECT_TRUE(taken) << taken.error().message;
}

TEST(file_lock, what_was_planted_in_its_place_is_taken_over_and_what_it_aims_at_left_alone) {
  for (const char* planted : {"link", "fifo", "empty folder"}) {
    const temp_dir dir;
    const std::string path = dir / "ZUL.exe.lock";
    write_file(dir / "aim", "kept");
    const std::string what = planted;
    if (what == "link") {
      ASSERT_EQ(::symlink((dir / "aim").c_str(), path.c_str()), 0);
    } else if (what == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    }
    {
      auto taken = platform::file_lock::take(path);
      ASSERT_TRUE(taken) << what << ": " << taken.error().message;
      struct stat lock {};
      ASSERT_EQ(::lstat(path.c_str(), &lock), 0) << what;
      EXPECT_TRUE(S_ISREG(lock.st_mode)) << what;
    }
    EXPECT_EQ(read_file(dir / "aim"), "kept") << what;
    EXPECT_EQ(list_directory(dir.path()), "aim") << what;
  }
}

TEST(file_lock, a_folder_with_files_in_its_place_is_not_taken) {
  const temp_dir dir;
  const std::string path = dir / "ZUL.exe.lock";
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  write_file(path + "/inside", "kept");
  auto taken = platform::file_lock::take(path);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().cause, cause::file);
  EXPECT_EQ(read_file(path + "/inside"), "kept");
}

}  // namespace
}  // namespace zul::test
