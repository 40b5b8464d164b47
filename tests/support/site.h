// A server folder laid out by the publishing scripts themselves, served by
// the test server: the release as 120 and a build of the updater, with the
// signed version file the scripts write.
#pragma once

#include <string>

#include "support/server.h"

namespace zul::test {

// The publishing scripts and the keys they sign with.
struct publisher {
  std::string publish;          // scripts/publish
  std::string publish_updater;  // scripts/publish-updater
  std::string release_key;
  std::string updater_key;
};

// Whether the scripts end by checking what they wrote, as they do for a
// publisher, or serve a site that is faulty on purpose (--unchecked).
enum class site_check { run, skip };

// Publishes `release` as 120 (again, when it was already) and the file
// `build_file` as updater build `build` into `work`/site with `scripts`,
// then serves every file of it (each with an ETag of its digest). Fails the
// test when a script fails.
void publish_site(test_server& server, const std::string& work, const std::string& release,
                  const std::string& build_file, int build, const publisher& scripts,
                  site_check check = site_check::run);

}  // namespace zul::test
