// The release VERSION.txt names, as installations take it: its signature
// trusted as that release's and, against the version file live before,
// not older than the release that one named; then every way to it (the
// release itself, the compressed release, each patch from a release in
// users' hands and, in a folder, its own patches), fetched and decoded as
// installations fetch and decode them, each of which must give the signed
// release.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "publisher/check/build_probe.h"
#include "publisher/check/check.h"
#include "publisher/check/findings.h"
#include "publisher/check/folder_check.h"
#include "publisher/check/server_files.h"
#include "publisher/check/ways.h"
#include "verify/trust_chain.h"
#include "verify/version_statement.h"

namespace zul::check {

// The signature at `signature_name` of release `tag`, trusted as
// installations trusting `keys` trust it; one they would not take is a
// problem.
std::optional<trusted_signature> check_release_signature(file_reader& reader,
                                                         const std::string& signature_name,
                                                         const std::string& tag,
                                                         const trusted_keys& keys, findings& found);

// A problem when `release`, of `tag`, was signed before the release that
// `previous` named: the installations that have that one refuse it.
void check_against_previous(file_reader& reader, const trusted_signature& release,
                            const std::string& tag,
                            const std::optional<version_statement>& statement,
                            const previous_version& previous, const trusted_keys& keys,
                            findings& found);

// Every way to the release `name` ("TAG/ZUL.exe"), signed by `release`
// (none when installations refuse its signature). Not movable: its jobs
// refer to it.
class release_ways {
 public:
  release_ways(const server_files& files, std::string name,
               const std::optional<trusted_signature>& release, const check_request& request);
  release_ways(const release_ways&) = delete;
  release_ways& operator=(const release_ways&) = delete;

  // Adds the jobs that fetch and decode them, the release's own first.
  void add_jobs(std::vector<std::function<void(file_reader&)>>& jobs);

  // Once those have run: in a folder, its patches from no --from, decoded
  // from the releases signed there.
  void check_folder_patches(const std::string& tag, findings& found);

  // What installations would refuse or pass over, and a digest of the
  // release in `statement` that is not the release's.
  void judge(const std::string& tag, const std::optional<version_statement>& statement,
             findings& found) const;

 private:
  // The way from a release file in users' hands.
  struct from_way {
    std::string path;  // as given
    std::optional<digest> base;
    body patch;
  };

  const server_files& files_;
  std::string name_;
  const std::optional<trusted_signature>& release_;
  const check_request& request_;
  release_reference reference_;
  std::optional<scratch_folder> scratch_;
  body whole_;
  body compressed_;
  std::vector<from_way> froms_;
  std::vector<body> folder_ways_;
};

}  // namespace zul::check
