#include "publisher/check/check.h"

#include <cerrno>
#include <functional>
#include <vector>

#include "base/error_text.h"
#include "base/file_handle.h"
#include "publisher/check/build_check.h"
#include "publisher/check/folder_check.h"
#include "publisher/check/messages.h"
#include "publisher/check/release_check.h"
#include "publisher/check/version_check.h"
#include "publisher/check/ways.h"
#include "update/version/version_file.h"
#include "verify/version_statement.h"

namespace zul::check {

outcome<previous_version> read_previous(const std::string& path, const trusted_keys& keys) {
  file_handle file(std::fopen(path.c_str(), "rb"));
  if (!file) return failure{cause::file, check_text::cannot_read(path, describe_error(errno))};
  std::string text;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0 &&
         text.size() <= version_file_max_bytes) {
    text.append(buffer, got);
  }
  if (std::ferror(file.get())) {
    return failure{cause::file, check_text::cannot_read(path, describe_error(errno))};
  }
  const version_file read =
      read_version_text(text, path, path, "", keys, unsigned_version_file::accepted, std::nullopt);
  previous_version previous{path, {}, read.statement, std::nullopt};
  if (read.ignored) {
    previous.ignored = read.ignored->message;
  } else if (!read.release) {
    previous.ignored = read.release.error().message;
  } else {
    previous.tag = read.release->tag;
  }
  return previous;
}

outcome<findings> check_server_folder(const server_files& files, const check_request& given) {
  findings found;
  check_request request = given;
  if (request.previous && request.previous->ignored) {
    // Installations that did not believe it remember nothing of it.
    found.warning(request.previous->path, check_text::previous_refused(*request.previous->ignored));
    request.previous.reset();
  }
  file_reader reader(files);
  auto text = reader.read(version_file_name, version_file_max_bytes);
  if (!text) {
    found.problem(version_file_name,
                  check_text::version_unfetched(text.error().message,
                                                fix_for(text.error(), version_file_name)));
    return found;
  }
  const version_file version = check_version(*text, request, found);
  if (!version.release) {
    found.problem(version_file_name, check_text::no_release(version.release.error().message));
    return found;
  }
  const std::string& tag = version.release->tag;
  const std::string& release_name = version.release->url;
  const auto release =
      check_release_signature(reader, release_name + ".minisig", tag, request.keys, found);
  if (release && request.previous) {
    check_against_previous(reader, *release, tag, version.statement, *request.previous,
                           request.keys, found);
  }

  // Every file an installation may fetch, fetched and decoded at once.
  std::vector<std::function<void(file_reader&)>> jobs;
  release_ways ways(files, release_name, release, request);
  ways.add_jobs(jobs);
  std::optional<announced_build> build;
  if (version.updater_build) {
    build = check_build_signature(reader, *version.updater_build, request.keys, found);
    jobs.push_back([&](file_reader& own) { fetch_and_probe(own, *build, request.max_bytes); });
  }
  run_all(files, jobs);
  ways.check_folder_patches(tag, found);

  ways.judge(tag, version.statement, found);
  if (build) judge_build(*build, version.statement, found);
  if (files.kind() == source_kind::folder) check_leftovers(files, found);
  return found;
}

}  // namespace zul::check
