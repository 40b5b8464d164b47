/*
 * Walks the publisher's folder on disk for the patches beside a release, the other releases whose
 * signature the given keys confirm, and the remains of a publication that did not end. The three
 * functions do not call each other and share no state: the first two return names and digests for
 * the caller to match, the last adds warnings to the findings it is given.
 */
#include "publisher/check/folder_check.h"

#include <algorithm>
#include <filesystem>

#include "platform/platform.h"
#include "publisher/check/messages.h"
#include "update/trust.h"
#include "update/version/addresses.h"
#include "verify/file_check.h"
#include "verify/trust_chain.h"
#include "verify/version_statement.h"

namespace zul::check {
namespace {

// The first character outside lower-case hexadecimal must be the dot at position 128, so a name
// has 132 characters and a single upper-case digit makes it no patch.
bool patch_file_name(const std::string& name) {
  constexpr std::size_t hex = 128;
  return name.size() == hex + 4 && name.compare(hex, 4, ".zst") == 0 &&
         name.find_first_not_of("0123456789abcdef") == hex;
}

}  // namespace

folder_patches list_patches(const server_files& files, const std::string& release_name,
                            const std::vector<std::string>& from_names) {
  folder_patches listed;
  // "120/ZUL.exe" gives "120/patches/". Without a slash rfind returns npos, npos + 1 wraps to 0
  // and the result is "patches/".
  const std::string folder = release_name.substr(0, release_name.rfind('/') + 1) + "patches/";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(files.where(folder), error)) {
    const std::string name = entry.path().filename().string();
    const std::string in_folder = folder + name;
    // Names are compared as whole strings, so from_names must hold the same
    // "TAG/patches/DIGEST.zst" form.
    if (std::find(from_names.begin(), from_names.end(), in_folder) != from_names.end()) continue;
    if (entry.is_regular_file() && patch_file_name(name)) {
      listed.named.push_back(in_folder);
    } else {
      listed.others.push_back(in_folder);
    }
  }
  return listed;
}

std::map<std::string, std::string> signed_releases(const server_files& files,
                                                   const std::string& tag,
                                                   const trusted_keys& keys) {
  std::map<std::string, std::string> releases;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(files.where(""), error)) {
    const std::string other = entry.path().filename().string();
    if (other == tag || !entry.is_directory()) continue;
    const std::string name = release_url("", other);
    const std::string path = files.where(name);
    auto text = file_reader(files).read(name + ".minisig", signature_max_bytes);
    if (!text || !platform::regular_file_exists(path)) continue;
    file_check release(path);
    const auto named = [&](const signed_claim& claim) {
      return check_announced_tag(claim, other, name + ".minisig", name);
    };
    const outcome<trusted_keys> trusted = keys;
    const trust_terms terms{signed_kind::release, named, &release, nullptr, {}};
    if (!trust_signature(*text, name + ".minisig", trusted, terms)) continue;
    // Reached only once the signature held. emplace keeps the path found first when two folders
    // hold a file of the same digest.
    releases.emplace(digest_text(release.fingerprint()->digest), path);
  }
  return releases;
}

void check_leftovers(const server_files& files, findings& found) {
  const std::string root = files.where("");
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(root, error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (error) break;
    if (!entry->is_regular_file()) continue;
    // Cuts the root off, leaving for example "120/ZUL.exe.new". The root must end in a slash, or
    // the comparison with VERSION.txt.minisig below would meet a leading one.
    const std::string name = entry->path().string().substr(root.size());
    const std::string file = entry->path().filename().string();
    const auto ends = [&](const char* end) {
      const std::string tail = end;
      return file.size() > tail.size() &&
             file.compare(file.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends(".new") || ends(".signed") || ends(".log") || name == "VERSION.txt.minisig") {
      found.warning(name, check_text::leftover());
    }
  }
}

}  // namespace zul::check
