// The platform's files in a fresh folder: appends that stay whole and
// bounded, kept files opened and read without following what was planted in
// their place, private folders, temporary files and their leftovers, and
// replacement in one step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "support/files.h"
#include "support/texts.h"

namespace zul::test {
namespace {

// What `result` holds, for a comparison that shows the failure's message.
template <class T>
std::string held(const outcome<T>& result) {
  if (!result) return "failed: " + result.error().message;
  std::ostringstream shown;
  shown << std::boolalpha << *result;
  return shown.str();
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Puts what a test plants in a file's place: a link to `aim`, a FIFO, a
// directory.
enum class planted { link, fifo, directory };

void plant(planted what, const std::string& path, const std::string& aim) {
  switch (what) {
    case planted::link:
      ASSERT_EQ(::symlink(aim.c_str(), path.c_str()), 0);
      break;
    case planted::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case planted::directory:
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
      break;
  }
}

TEST(append_within, adds_whole_writes_up_to_the_bound_and_an_empty_file_takes_any) {
  const temp_dir dir;
  const std::string log = dir / "run.log";
  EXPECT_EQ(held(platform::append_within(log, "first line\n", 20)), "true");
  EXPECT_EQ(held(platform::append_within(log, "second line\n", 20)), "false");
  EXPECT_EQ(read_file(log), "first line\n");
  EXPECT_EQ(held(platform::append_within(log, "second\n", 20)), "true");
  EXPECT_EQ(read_file(log), "first line\nsecond\n");

  const std::string fresh = dir / "fresh.log";
  EXPECT_EQ(held(platform::append_within(fresh, std::string(50, 'x'), 20)), "true");
  EXPECT_EQ(read_file(fresh).size(), 50u);
}

TEST(append_within, lines_of_processes_appending_at_once_stay_whole) {
  const temp_dir dir;
  const std::string log = dir / "run.log";
  constexpr int writers = 4;
  constexpr int lines = 200;
  std::vector<pid_t> children;
  for (int writer = 0; writer < writers; ++writer) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string line = std::string(300, static_cast<char>('a' + writer)) + "\n";
      for (int i = 0; i < lines; ++i) {
        if (!platform::append_within(log, line, 1 << 30)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream text(read_file(log));
  int count = 0;
  for (std::string line; std::getline(text, line); ++count) {
    ASSERT_EQ(line.size(), 300u) << "line " << count;
    EXPECT_EQ(std::count(line.begin(), line.end(), line[0]), 300) << "line " << count;
  }
  EXPECT_EQ(count, writers * lines);
}

TEST(open_kept_file, creates_a_missing_file_and_opens_an_existing_one_at_its_start) {
  const temp_dir dir;
  const std::string path = dir / "ZUL.exe.x.raw.partial";
  {
    auto created = platform::open_kept_file(path);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(held(platform::file_length(created->get(), path)), "0");
    ASSERT_EQ(std::fputs("0123456789", created->get()), 1);
  }
  auto opened = platform::open_kept_file(path);
  ASSERT_TRUE(opened);
  EXPECT_EQ(held(platform::file_length(opened->get(), path)), "10");
  ASSERT_TRUE(platform::seek_file(opened->get(), 6, path));
  char rest[8] = {};
  EXPECT_EQ(std::fread(rest, 1, sizeof rest, opened->get()), 4u);
  EXPECT_STREQ(rest, "6789");
  ASSERT_TRUE(platform::truncate_file(opened->get(), path));
  EXPECT_EQ(held(platform::file_length(opened->get(), path)), "0");
  EXPECT_EQ(std::ftell(opened->get()), 0);
}

TEST(kept_files, what_was_planted_in_their_place_is_refused_without_a_wait_and_left_alone) {
  for (const planted what : {planted::link, planted::fifo, planted::directory}) {
    const temp_dir dir;
    const std::string aim = dir / "elsewhere";
    write_file(aim, "kept");
    const std::string path = dir / "kept";
    plant(what, path, aim);
    EXPECT_FALSE(platform::append_within(path, "line\n", 100)) << static_cast<int>(what);
    auto opened = platform::open_kept_file(path);
    ASSERT_FALSE(opened) << static_cast<int>(what);
    EXPECT_EQ(opened.error().message.rfind(
                  text_before(platform_text::cannot_open(path, "WHY"), "WHY"), 0),
              0u)
        << opened.error().message;
    EXPECT_EQ(read_file(aim), "kept");
  }
}

TEST(file_modes, kept_files_are_readable_by_all_and_programs_runnable_whatever_the_umask) {
  const temp_dir dir;
  const mode_t umask_before = ::umask(077);
  auto temp = platform::create_temp_beside(dir / "ZUL.exe");
  ::umask(umask_before);
  ASSERT_TRUE(temp) << temp.error().message;
  EXPECT_EQ(mode_of(temp->path), 0600u);
  ASSERT_TRUE(platform::make_readable(temp->file.get(), temp->path));
  EXPECT_EQ(mode_of(temp->path), 0644u);
  ASSERT_TRUE(platform::make_executable(temp->path));
  EXPECT_EQ(mode_of(temp->path), 0755u);
  ASSERT_TRUE(platform::sync_file(temp->file.get(), temp->path));
}

TEST(regular_file_exists, only_for_a_regular_file_or_a_link_to_one) {
  const temp_dir dir;
  write_file(dir / "file", "x");
  ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  EXPECT_TRUE(platform::regular_file_exists(dir / "file"));
  EXPECT_TRUE(platform::regular_file_exists(dir / "link"));
  for (const char* name : {"missing", "dangling", "folder", "fifo"}) {
    EXPECT_FALSE(platform::regular_file_exists(dir / name)) << name;
  }
}

TEST(read_kept_file, reads_a_small_file_whole_and_refuses_anything_else_with_its_reason) {
  struct row {
    std::string name;
    std::string content;  // the file's, when it is one
    std::size_t max_bytes;
    std::string read;  // empty: refused with `why`
    std::string why;
  } rows[] = {
      {"whole", "1765800000\n", 11, "1765800000\n", ""},
      {"empty", "", 4, "", ""},
      {"too_long", "1765800000\n", 10, "", platform_text::larger_than(10)},
      {"missing", "", 10, "", base_text::not_found},
      {"link", "", 10, "", base_text::is_symbolic_link},
      {"fifo", "", 10, "", base_text::is_special_file},
      {"folder", "", 10, "", base_text::is_special_file},
  };
  for (const row& r : rows) {
    const temp_dir dir;
    const std::string path = dir / "ZUL.exe.version-time";
    write_file(dir / "aim", "1\n");
    if (r.name == "link") plant(planted::link, path, dir / "aim");
    if (r.name == "fifo") plant(planted::fifo, path, "");
    if (r.name == "folder") plant(planted::directory, path, "");
    if (r.name == "whole" || r.name == "empty" || r.name == "too_long") write_file(path, r.content);
    auto text = platform::read_kept_file(path, r.max_bytes);
    if (r.why.empty()) {
      ASSERT_TRUE(text) << r.name << ": " << text.error().message;
      EXPECT_EQ(*text, r.read) << r.name;
    } else {
      ASSERT_FALSE(text) << r.name;
      EXPECT_EQ(text.error().message, r.why) << r.name;
    }
  }
}

TEST(read_kept_file, refuses_another_users_file_in_a_folder_where_anyone_may_create_files) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const temp_dir dir;
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string path = shared + "/ZUL.exe.rollout";
  write_file(path, "42\n");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto planted_one = platform::read_kept_file(path, 10);
  ASSERT_FALSE(planted_one);
  EXPECT_EQ(planted_one.error().message, platform_text::planted_by("65534"));
  // Where only the folder's owner creates files, or the folder is that
  // user's own, the file is theirs to keep.
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  EXPECT_EQ(held(platform::read_kept_file(path, 10)), "42\n");
  ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  EXPECT_EQ(held(platform::read_kept_file(path, 10)), "42\n");
}

TEST(make_private_folder, makes_or_takes_a_folder_only_its_owner_can_change) {
  const temp_dir dir;
  const std::string folder = dir / "updater.exe.candidate";
  ASSERT_TRUE(platform::make_private_folder(folder));
  struct stat made {};
  ASSERT_EQ(::lstat(folder.c_str(), &made), 0);
  EXPECT_TRUE(S_ISDIR(made.st_mode));
  EXPECT_EQ(made.st_mode & 022, 0u);
  EXPECT_TRUE(platform::make_private_folder(folder));

  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  auto writable = platform::make_private_folder(folder);
  ASSERT_FALSE(writable);
  EXPECT_EQ(writable.error().message, platform_text::not_private(folder));

  const std::string linked = dir / "linked";
  ASSERT_EQ(::mkdir((dir / "aim").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "aim").c_str(), linked.c_str()), 0);
  auto link = platform::make_private_folder(linked);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message, platform_text::cannot_open(linked, base_text::is_special_file));

  if (::geteuid() == 0) {
    const std::string foreign = dir / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(platform::make_private_folder(foreign));
  }
}

// A folder's content counts only while only this user can change all of
// it: each thing that another could have put there is named.
TEST(check_private_folder, takes_a_folder_of_this_users_files_and_names_what_else_it_holds) {
  const temp_dir dir;
  const std::string folder = dir / "updater.exe.candidate";
  ASSERT_TRUE(platform::make_private_folder(folder));
  write_file(folder + "/updater.exe", "build");
  write_file(folder + "/record", "2 ab 0 0\n");
  ASSERT_EQ(::chmod((folder + "/record").c_str(), 0644), 0);
  const auto mine = platform::check_private_folder(folder);
  EXPECT_TRUE(mine) << mine.error().message;

  struct entry_row {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* why;
  };
  const std::vector<entry_row> rows{
      {"link", [&](const std::string& path) { plant(planted::link, path, dir / "aim"); },
       base_text::is_symbolic_link},
      {"fifo", [](const std::string& path) { plant(planted::fifo, path, ""); },
       base_text::is_special_file},
      {"directory", [](const std::string& path) { plant(planted::directory, path, ""); },
       base_text::is_directory},
      {"writable",
       [](const std::string& path) {
         write_file(path, "x");
         ::chmod(path.c_str(), 0666);
       },
       platform_text::writable_by_others},
  };
  for (const entry_row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = folder + "/" + row.name;
    row.plant(path);
    auto checked = platform::check_private_folder(folder);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, platform_text::not_private_entry(folder, row.name, row.why));
    std::filesystem::remove(path);
  }
  if (::geteuid() == 0) {
    write_file(folder + "/record", "2 ab 2 1\n");
    ASSERT_EQ(::chown((folder + "/record").c_str(), 65534, 65534), 0);
    auto foreign_file = platform::check_private_folder(folder);
    ASSERT_FALSE(foreign_file);
    EXPECT_EQ(foreign_file.error().message,
              platform_text::not_private_entry(folder, "record", platform_text::owned_by_another));
    ASSERT_EQ(::chown((folder + "/record").c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    auto foreign_folder = platform::check_private_folder(folder);
    ASSERT_FALSE(foreign_folder);
    EXPECT_EQ(foreign_folder.error().message, platform_text::not_private(folder));
  }
  EXPECT_FALSE(platform::check_private_folder(dir / "missing"));
}

TEST(copy_file, puts_a_whole_copy_in_place_as_a_program) {
  const temp_dir dir;
  const std::string from = dir / "updater.exe";
  const std::string copy = dir / "updater.exe.previous.exe";
  write_file(from, random_bytes(300 * 1024, 3));
  write_file(copy, "older");
  const auto copied = platform::copy_file(from, copy);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(read_file(copy), read_file(from));
  EXPECT_EQ(mode_of(copy), 0755u);
  EXPECT_EQ(list_directory(dir.path()), "updater.exe updater.exe.previous.exe");
  EXPECT_FALSE(platform::copy_file(dir / "missing", copy));
  EXPECT_EQ(read_file(copy), read_file(from));
}

// Notes held while a process lives: a later process tells one whose
// process has ended without clearing it from one still held, and from one
// cleared, across real processes.
TEST(held_note, is_found_abandoned_only_once_its_process_ended_without_clearing_it) {
  const temp_dir dir;
  const std::string target = dir / "updater.exe";
  const auto abandoned = [&] { return platform::take_abandoned_notes(target, ".start", 64); };
  const auto in_a_child = [&](const std::string& text, bool clear) {
    const pid_t child = ::fork();
    if (child == 0) {
      auto note = platform::held_note::leave(target, ".start", text);
      if (!note) ::_exit(1);
      if (clear) note->clear();
      // Ends without its destructors: as a crash, or a kill.
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  };
  in_a_child("cleared", true);
  EXPECT_TRUE(abandoned().empty());
  in_a_child("2 0\n", false);
  in_a_child("2 3\n", false);
  auto found = abandoned();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"2 0\n", "2 3\n"}));
  // Each is read once.
  EXPECT_TRUE(abandoned().empty());
  EXPECT_EQ(list_directory(dir.path()), "");

  // One this process holds is no abandoned one, rewritten or not, and its
  // name is found only once it is whole.
  auto mine = platform::held_note::leave(target, ".start", "1 0\n");
  ASSERT_TRUE(mine) << mine.error().message;
  mine->rewrite("1 2\n");
  EXPECT_TRUE(abandoned().empty());
  const std::string listed = list_directory(dir.path());
  EXPECT_EQ(listed.size(), std::string("updater.exe.XXXXXX.start").size()) << listed;
  mine->clear();
  EXPECT_EQ(list_directory(dir.path()), "");
}

TEST(working_folder, is_where_this_process_runs_and_same_place_tells_one_folder_by_any_name) {
  const temp_dir dir;
  ASSERT_EQ(::mkdir((dir / "install").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "install").c_str(), (dir / "linked").c_str()), 0);
  char before[PATH_MAX];
  ASSERT_NE(::getcwd(before, sizeof before), nullptr);
  ASSERT_EQ(::chdir((dir / "install").c_str()), 0);
  const auto here = platform::working_folder();
  EXPECT_TRUE(platform::same_place(".", dir / "linked"));
  EXPECT_TRUE(platform::same_place(dir / "install/", dir / "install"));
  EXPECT_FALSE(platform::same_place(".", dir.path()));
  EXPECT_FALSE(platform::same_place(".", dir / "missing"));
  ASSERT_EQ(::chdir(before), 0);
  ASSERT_TRUE(here) << here.error().message;
  EXPECT_TRUE(platform::same_place(*here, dir / "install"));
}

TEST(temp_files, are_made_beside_their_target_and_only_their_kind_is_removed_as_stale) {
  const temp_dir dir;
  const std::string target = dir / "ZUL.exe";
  write_file(target, "installed");
  auto first = platform::create_temp_beside(target);
  auto second = platform::create_temp_beside(target);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->path, second->path);
  for (const std::string& path : {first->path, second->path}) {
    ASSERT_EQ(path.size(), target.size() + 1 + 6 + 5) << path;
    EXPECT_EQ(path.rfind(target + ".", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 5), ".part") << path;
  }
  first->file.reset();
  second->file.reset();

  // A killed run's leftover goes with the two above; look-alikes stay.
  for (const char* name : {"ZUL.exe.Zz9Yy8.part", "ZUL.exe.toolong1.part", "ZUL.exe.a1B2c3.partial",
                           "ZUL.exe.a1B2.part", "other.exe.a1B2c3.part"}) {
    write_file(dir / name, "x");
  }
  ASSERT_EQ(::mkdir((dir / "ZUL.exe.d1r2c3.part").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(target.c_str(), (dir / "ZUL.exe.l1n2k3.part").c_str()), 0);
  platform::remove_stale_temps(target);
  EXPECT_EQ(list_directory(dir.path()),
            "ZUL.exe ZUL.exe.a1B2.part ZUL.exe.a1B2c3.partial ZUL.exe.d1r2c3.part "
            "ZUL.exe.l1n2k3.part ZUL.exe.toolong1.part other.exe.a1B2c3.part");
  EXPECT_EQ(read_file(target), "installed");
}

TEST(temp_files, a_missing_folder_is_named_in_the_failure) {
  const temp_dir dir;
  auto temp = platform::create_temp_beside(dir / "gone/ZUL.exe");
  ASSERT_FALSE(temp);
  EXPECT_EQ(temp.error().message,
            platform_text::cannot_create_temp(dir / "gone/", base_text::not_found));
}

TEST(remove_folder, removes_the_folder_and_its_files) {
  const temp_dir dir;
  const std::string folder = dir / "updater.exe.candidate";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  write_file(folder + "/updater.exe", "build");
  write_file(folder + "/record", "7 abc 0 1\n");
  platform::remove_folder(folder);
  EXPECT_FALSE(file_exists(folder));
}

TEST(replace_file, puts_the_new_file_in_place_of_the_old_in_one_step) {
  const temp_dir dir;
  write_file(dir / "ZUL.exe", "old");
  write_file(dir / "ZUL.exe.abcdef.part", "new");
  ASSERT_TRUE(platform::replace_file(dir / "ZUL.exe.abcdef.part", dir / "ZUL.exe"));
  EXPECT_EQ(read_file(dir / "ZUL.exe"), "new");
  EXPECT_EQ(list_directory(dir.path()), "ZUL.exe");

  auto missing = platform::replace_file(dir / "gone.part", dir / "ZUL.exe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().cause, cause::file);
  EXPECT_EQ(missing.error().message,
            platform_text::cannot_replace(dir / "ZUL.exe", base_text::not_found));
  EXPECT_EQ(read_file(dir / "ZUL.exe"), "new");
}

}  // namespace
}  // namespace zul::test
