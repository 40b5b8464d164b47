// The real updater across runs: a run cut off keeps its release transfer and
// the next one continues it, or starts again when the kept bytes cannot be
// used; without a server the run ends quickly and tries nothing twice.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "transfer/messages.h"

namespace zul::test {
namespace {

const std::size_t cut = 200 * 1024;

class resume_e2e : public e2e {
 public:
  // A release of 600 KiB: a script padded with a comment line.
  const std::string release = new_release + "# " + std::string(600 * 1024, 'z') + "\n";

  // Publishes the release and runs the updater while every request for it
  // is cut at the same offset: the run gives up with `cut` bytes kept.
  void cut_run() {
    publish("120", release);
    response cut_off{200, release};
    cut_off.etag = release_etag("120", release);
    cut_off.cuts = std::vector<std::size_t>(10, cut);
    server.set(release_path, cut_off);
    const auto result = run();
    ASSERT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("120/ZUL.exe: " + std::string(transfer_text::cut_short)),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(transfer_text::after_attempts("", 5)), std::string::npos)
        << result.out;
    EXPECT_EQ(installed(), old_release);
    EXPECT_NE(result.out.find("[old started]"), std::string::npos) << result.out;
    const std::string kept = kept_transfer_names(install);
    ASSERT_EQ(std::count(kept.begin(), kept.end(), ' '), 1) << kept;
    kept_path = install + "/" + kept.substr(0, kept.find(' '));
    ASSERT_EQ(read_file(kept_path), release.substr(0, cut));
  }

  // Runs the updater to a successful end with no stray file left.
  run_output complete_run() {
    const auto result = run();
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(list_directory(install), updated_folder);
    return result;
  }

  std::string kept_path;
};

std::string kilobytes(std::size_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "/%f Kbytes", static_cast<double>(bytes) / 1024);
  return text;
}

TEST_F(resume_e2e, the_next_run_continues_a_kept_transfer) {
  cut_run();
  publish("120", release);
  const auto result = complete_run();
  EXPECT_EQ(installed(), release);
  EXPECT_EQ(server.served(release_path), release.size() - cut);
  // The progress line shows the transfer that travels: the rest of the file.
  EXPECT_NE(result.out.find(kilobytes(release.size() - cut)), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(kilobytes(release.size())), std::string::npos) << result.out;
}

TEST_F(resume_e2e, kept_bytes_that_cannot_be_continued_are_fetched_again_whole) {
  struct change {
    const char* name;
    std::function<void(resume_e2e&)> between_runs;
    std::string installed;  // empty: the release
    std::uint64_t served;   // bytes of the release fetched by the second run
  };
  const std::string republished = release_script("republished") + std::string(300 * 1024, 'y');
  for (const change& row : {
           // Another release under the same tag: another signature.
           change{"republished", [&](resume_e2e& t) { t.publish("120", republished); }, republished,
                  republished.size()},
           // The same bytes with a new validator: If-Range refuses the range.
           change{"new_validator",
                  [](resume_e2e& t) {
                    t.publish("120", t.release);
                    response file{200, t.release};
                    file.etag = "\"moved\"";
                    t.server.set(release_path, file);
                  },
                  "", release.size()},
           change{"server_ignores_ranges",
                  [](resume_e2e& t) {
                    t.publish("120", t.release);
                    response file{200, t.release};
                    file.etag = release_etag("120", t.release);
                    file.ranges = ranges::ignored;
                    t.server.set(release_path, file);
                  },
                  "", release.size()},
           // Spoilt on disk: it fails verification, is deleted and fetched
           // again whole within the same run.
           change{"spoilt_on_disk",
                  [](resume_e2e& t) {
                    std::string bytes = read_file(t.kept_path);
                    bytes[100] ^= 0x01;
                    write_file(t.kept_path, bytes);
                    t.publish("120", t.release);
                  },
                  "", release.size() - cut + release.size()},
       }) {
    SCOPED_TRACE(row.name);
    write_file(install + "/ZUL.exe", old_release);
    cut_run();
    row.between_runs(*this);
    complete_run();
    EXPECT_EQ(installed(), row.installed.empty() ? release : row.installed);
    EXPECT_EQ(server.served(release_path), row.served);
  }
}

TEST_F(resume_e2e, kept_transfers_of_other_releases_are_deleted) {
  const std::vector<std::string> stale = {"ZUL.exe.00000000000000ff.raw.partial",
                                          "ZUL.exe.00000000000000ff.raw.partial.validator"};
  for (const auto& name : stale) write_file(install + "/" + name, "stale");
  publish("120", release);
  complete_run();
  EXPECT_EQ(installed(), release);

  // With the release already installed every kept transfer goes.
  write_file(install + "/ZUL.exe", old_release);
  cut_run();
  write_file(install + "/ZUL.exe", release);
  const auto result = complete_run();
  EXPECT_NE(result.out.find(update_text::already_current("1.2.0")), std::string::npos)
      << result.out;
}

TEST_F(resume_e2e, an_unreachable_version_file_is_not_retried) {
  server.set("/ZUL/VERSION.txt", {200, "", behaviour::close_before_headers});
  const auto result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("VERSION.txt: " + std::string(transfer_text::closed_unanswered)),
            std::string::npos)
      << result.out;
  EXPECT_EQ(server.hits("/ZUL/VERSION.txt"), 1);
  EXPECT_EQ(installed(), old_release);
}

TEST_F(resume_e2e, a_version_file_that_cannot_connect_waits_its_own_shorter_limit) {
  // A listening socket whose queue of accepted connections is full drops
  // further connection requests, as a server out of reach does.
  server.refuse_after("");
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  const int yes = 1;
  // As the test server does, so that its closed connections do not hold
  // the port.
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(ZUL_TEST_PORT);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The test server closes its socket in its own thread, soon after.
  int bound = -1;
  for (int attempt = 0; attempt < 200 && bound != 0; ++attempt) {
    bound = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (bound != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(bound, 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers.push_back(filler);
  }

  const auto result = run();
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
  EXPECT_EQ(result.status, 1);
  // The test updater allows 5 s to connect, 2 s for the version file.
  EXPECT_NE(
      result.out.find("VERSION.txt: " + transfer_text::timed_out(transfer_text::connect_limit(2))),
      std::string::npos)
      << result.out;
  EXPECT_LT(result.seconds, 4.5);
  EXPECT_EQ(installed(), old_release);
}

}  // namespace
}  // namespace zul::test
