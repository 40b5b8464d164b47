/*
 * Turns the local copy of a version file into one version_file value. The statement is checked
 * before any line is parsed, because it decides how much of the text the tag, build and shares may
 * come from. An unreadable copy fails the call, a refused one comes back with `ignored` set, and a
 * missing tag fails only the `release` field.
 */
#include "update/version/version_file.h"

#include "update/kept_files.h"
#include "update/version/addresses.h"
#include "update/version/messages.h"

namespace zul {
namespace {

// The transfer's cap on the version file: a copy is never longer.
constexpr std::size_t version_file_max_bytes = 64 * 1024;

outcome<named_release> release_named(const std::string& text, const std::string& path,
                                     const std::string& base_url) {
  auto tag = release_tag(first_line(text), path);
  if (!tag) return tag.error();
  return named_release{*tag, dotted_version(*tag), release_url(base_url, *tag)};
}

}  // namespace

outcome<version_file> read_version_file(const std::string& path, const std::string& url,
                                        const std::string& base_url, const version_trust& trust) {
  auto text = kept::read(path, version_file_max_bytes);
  if (!text) {
    return failure{cause::file, version_text::unreadable(path, text.error().message)};
  }
  version_file version;
  version.url = url;
  version.path = path;
  if (trust.keys && !trust.keys->empty()) {
    auto statement =
        check_version_file(*text, url, *trust.keys, trust.unsigned_files, trust.record);
    if (!statement) {
      version.ignored = statement.error();
      // Returning before the parsing leaves `release` a failure, the build empty and both shares
      // at 100.
      return version;
    }
    // This can still be empty, for an unsigned file the build accepts; the whole text is then
    // read.
    version.statement = *statement;
  }
  // Lines after the statement are nobody's word.
  const std::string believed =
      version.statement ? text->substr(0, version.statement->covered) : *text;
  // A failure here is stored, not returned, so an announced updater build still gets through.
  version.release = release_named(believed, path, base_url);
  version.updater_build = announced_updater_build(believed);
  version.release_share = rollout_share(believed, rollout_of::release);
  version.updater_share = rollout_share(believed, rollout_of::updater);
  return version;
}

}  // namespace zul
