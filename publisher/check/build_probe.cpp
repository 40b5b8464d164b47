#include "publisher/check/build_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "base/error_text.h"
#include "base/file_handle.h"
#include "publisher/check/messages.h"
#include "update/self/probe.h"

namespace zul::check {
namespace {

// What an installation gives a build to answer (UPDATER_PROBE_SECONDS).
constexpr long probe_seconds = 30;
// Wine may first have to make its prefix, which takes longer than Windows.
constexpr long wine_probe_seconds = 120;

bool windows_program(const std::string& path) {
  file_handle file(std::fopen(path.c_str(), "rb"));
  char start[2] = {};
  return file && std::fread(start, 1, 2, file.get()) == 2 && start[0] == 'M' && start[1] == 'Z';
}

// The command that runs Windows programs here, or nothing.
std::string wine_command() {
  if (const char* chosen = std::getenv("ZUL_WINE")) return chosen;
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', at), folders.size());
    const std::string candidate = folders.substr(at, end - at) + "/wine";
    if (end > at && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Writes the script that runs `program` under `wine` with its arguments.
outcome<std::string> wine_launcher(const std::string& wine, const std::string& program,
                                   const scratch_folder& folder) {
  const std::string path = folder.path() + "/probe-under-wine";
  file_handle script(std::fopen(path.c_str(), "w"));
  if (!script) return failure{cause::file, check_text::cannot_write(path, describe_error(errno))};
  const std::string text = "#!/bin/sh\nexec " + wine + " " + shell_quoted(program) + " \"$@\"\n";
  if (std::fputs(text.c_str(), script.get()) < 0 || std::fclose(script.release()) != 0 ||
      ::chmod(path.c_str(), 0755) != 0) {
    return failure{cause::file, check_text::cannot_write(path, describe_error(errno))};
  }
  return path;
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace

outcome<scratch_folder> scratch_folder::create() {
  const std::string base = std::filesystem::temp_directory_path().string() + "/zul-check.XXXXXX";
  std::string path = base;
  if (!::mkdtemp(path.data()) || ::chmod(path.c_str(), 0755) != 0) {
    return failure{cause::file, check_text::cannot_write(base, describe_error(errno))};
  }
  return scratch_folder(path);
}

scratch_folder::~scratch_folder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

build_probe probe_published_build(const published_build& build, const scratch_folder& folder) {
  if (::chmod(build.path.c_str(), 0755) != 0) {
    return {probe_how::refused, check_text::cannot_write(build.path, describe_error(errno))};
  }
  std::string program = build.path;
  long seconds = probe_seconds;
  const bool under_wine = windows_program(build.path);
  if (under_wine) {
    const std::string wine = wine_command();
    if (wine.empty()) return {probe_how::not_run, check_text::no_wine(build.name)};
    auto launcher = wine_launcher(wine, build.path, folder);
    if (!launcher) return {probe_how::refused, launcher.error().message};
    program = *launcher;
    seconds = wine_probe_seconds;
  }
  const probe_result result =
      probe_build({program, build.number, build.signer, build.signature}, seconds);
  std::string why = replaced(replaced(result.why, program, build.name), build.path, build.name);
  if (under_wine) why = check_text::under_wine(why);
  if (result.verdict == probe_verdict::proven) return {probe_how::proven, {}};
  // What a build says is what it says anywhere; how it runs under Wine is
  // only a hint of how it runs on Windows.
  if (under_wine && !result.answered) return {probe_how::uncertain, why};
  return {probe_how::refused, why};
}

}  // namespace zul::check
