/*
 * Turns the text of a version file into one version_file value. Both entry points set the url and
 * path, get a belief about the text and hand the two to believed, which fills in the rest.
 * read_version_file takes the text from disk and goes through check_version_file, which may update
 * the record; read_version_text is given both the text and the last signing time.
 */
#include "update/version/version_file.h"

#include "update/kept_files.h"
#include "update/version/addresses.h"
#include "update/version/messages.h"

namespace zul {
namespace {

outcome<named_release> release_named(const std::string& text, const std::string& path,
                                     const std::string& base_url) {
  auto tag = release_tag(first_line(text), path);
  if (!tag) return tag.error();
  return named_release{*tag, dotted_version(*tag), release_url(base_url, *tag)};
}

// What `version`'s text says once `belief` has told how far it is
// believed: the lines the statement covers, or all of them without one.
version_file believed(version_file version, const std::string& text,
                      const outcome<std::optional<version_statement>>& belief,
                      const std::string& base_url) {
  // Returning here leaves the defaults: a failed release, no updater build and both shares at 100.
  // Nothing from a refused file's lines reaches the caller.
  if (!belief) {
    version.ignored = belief.error();
    return version;
  }
  // Must be set before the lines are cut, because covered is the length kept: 40 keeps bytes 0 to
  // 39.
  version.statement = *belief;
  // Lines after the statement are nobody's word.
  const std::string lines = version.statement ? text.substr(0, version.statement->covered) : text;
  // A failure stays inside this field, so a first line without a tag does not stop the build and
  // shares from being read.
  version.release = release_named(lines, version.path, base_url);
  version.updater_build = announced_updater_build(lines);
  version.release_share = rollout_share(lines, rollout_of::release);
  version.updater_share = rollout_share(lines, rollout_of::updater);
  return version;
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
  // Without usable keys nothing is checked: the run's key check ends it.
  const auto belief =
      trust.keys && !trust.keys->empty()
          ? check_version_file(*text, url, *trust.keys, trust.unsigned_files, trust.record)
          : outcome<std::optional<version_statement>>(std::optional<version_statement>{});
  // A refused file still comes back as a success, with the reason in ignored, so callers have to
  // look there first.
  return believed(std::move(version), *text, belief, base_url);
}

version_file read_version_text(const std::string& text, const std::string& url,
                               const std::string& path, const std::string& base_url,
                               const trusted_keys& keys, unsigned_version_file unsigned_files,
                               std::optional<std::uint64_t> seen) {
  version_file version;
  version.url = url;
  version.path = path;
  return believed(std::move(version), text,
                  believe_version_file(text, url, keys, unsigned_files, seen), base_url);
}

}  // namespace zul
