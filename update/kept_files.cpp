#include "update/kept_files.h"

#include "base/field_line.h"
#include "base/messages.h"
#include "platform/platform.h"
#include "transfer/staged_file.h"
#include "update/application.h"

namespace zul::kept {

std::string version_copy() {
#ifdef _WIN32
  // On Windows at the root of drive C:, whatever folder the run works in.
  return "C:\\VERSION.txt";
#else
  return "VERSION.txt";
#endif
}

std::string refused_builds(const std::string& program) {
  return program + ".refused";
}

std::string updater_lock(const std::string& program) {
  return program + ".lock";
}

outcome<std::string> read(const std::string& path, std::size_t max_bytes) {
  auto text = platform::read_kept_file(path, max_bytes);
  // A missing file is the usual "nothing kept"; anything else in its place
  // is worth a line in the log.
  if (!text && text.error().message != base_text::not_found) {
    log_event("kept_file_refused", {{"path", path}, {"why", text.error().message}});
  }
  return text;
}

outcome<void> write(const std::string& path, const std::string& text) {
  return replace_with_text(path, text);
}

std::optional<std::uint64_t> read_number(const std::string& path, std::size_t max_digits) {
  auto text = read(path, max_digits + 1);
  if (!text) return std::nullopt;
  const auto fields = read_field_line(*text, 1);
  // One way to write each number: no leading zero.
  if (!fields || ((*fields)[0].size() > 1 && (*fields)[0][0] == '0')) return std::nullopt;
  return decimal_field((*fields)[0]);
}

outcome<void> write_number(const std::string& path, std::uint64_t number) {
  return write(path, field_line({std::to_string(number)}));
}

void remove_leftovers() {
  for (const std::string& target :
       {version_copy(), std::string(application_path), std::string(release_signature),
        std::string(rollout_number), std::string(version_time)}) {
    platform::remove_stale_temps(target);
  }
}

void remove_updater_leftovers(const std::string& program) {
  platform::remove_program_leftovers(program);
  platform::remove_stale_temps(program);
  platform::remove_stale_temps(refused_builds(program));
}

}  // namespace zul::kept
