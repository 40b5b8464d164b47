#include "support/site.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "support/patches.h"
#include "support/shell.h"

namespace zul::test {

void publish_site(test_server& server, const std::string& work, const std::string& release,
                  const std::string& build_file, int build, const publisher& scripts,
                  site_check check) {
  const std::string release_file = work + "/ZUL-120.exe";
  const std::string root = work + "/site";
  const std::string options = check == site_check::skip ? " --unchecked" : "";
  write_file(release_file, release);
  ASSERT_EQ(run_command(shell_quote(scripts.publish) + " 120 " + shell_quote(release_file) + " " +
                        shell_quote(scripts.release_key) + " " + shell_quote(root) + " --replace" +
                        options + " >/dev/null 2>&1"),
            0);
  ASSERT_EQ(run_command(shell_quote(scripts.publish_updater) + " " + std::to_string(build) + " " +
                        shell_quote(build_file) + " " + shell_quote(scripts.updater_key) + " " +
                        shell_quote(root) + options + " >/dev/null"),
            0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string content = read_file(entry.path().string());
    response file{200, content};
    file.etag = "\"" + b2sum(content).substr(0, 16) + "\"";
    server.set(entry.path().string().substr(root.size()), file);
  }
}

}  // namespace zul::test
