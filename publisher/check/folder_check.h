// What only the publisher's folder shows: the patches of a release that
// no --from names, the releases signed in the folder they may start from,
// and what a publication that did not end left behind.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "publisher/check/findings.h"
#include "publisher/check/server_files.h"
#include "verify/trusted_keys.h"

namespace zul::check {

// The files of a release's patches/ folder that no --from names.
struct folder_patches {
  std::vector<std::string> named;   // "TAG/patches/DIGEST.zst"
  std::vector<std::string> others;  // files there that are no patch's name
};

// The files in the patches/ folder of the release `release_name`
// ("TAG/ZUL.exe") that are none of `from_names`.
folder_patches list_patches(const server_files& files, const std::string& release_name,
                            const std::vector<std::string>& from_names);

// The releases signed in the folder with `keys`, other than `tag`, by the
// digest of their file in lower-case hexadecimal: the old files the
// folder's own patches may start from.
std::map<std::string, std::string> signed_releases(const server_files& files,
                                                   const std::string& tag,
                                                   const trusted_keys& keys);

// Warns of what publishing that did not end left in the folder: never
// fetched, but uploaded with the rest.
void check_leftovers(const server_files& files, findings& found);

}  // namespace zul::check
