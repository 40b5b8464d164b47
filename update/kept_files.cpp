#include "update/kept_files.h"

#include <charconv>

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
  if (!text || text->size() < 2 || text->back() != '\n') return std::nullopt;
  const std::string digits = text->substr(0, text->size() - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const char* end = digits.data() + digits.size();
  if (const auto [stop, error] = std::from_chars(digits.data(), end, number);
      error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return number;
}

outcome<void> write_number(const std::string& path, std::uint64_t number) {
  return write(path, std::to_string(number) + "\n");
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
  platform::remove_stale_temps(refused_builds(program));
}

}  // namespace zul::kept
