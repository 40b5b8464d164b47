// rand_s, which draws the names of temporary files on Windows, is declared
// only for a source that asks before its first C runtime header.
#define _CRT_RAND_S
#include "platform/folders.h"

#include "base/paths.h"
#include "platform/random_names.h"

namespace zul::platform {
namespace {

// A temporary file beside a target is named "<target>.<random part>.part".
constexpr const char* temp_suffix = ".part";

}  // namespace

bool random_sibling_name(const std::string& name, const std::string& target_name,
                         const std::string& suffix) {
  const std::size_t length = target_name.size() + 1 + random_length + suffix.size();
  return name.size() == length && name.compare(0, target_name.size(), target_name) == 0 &&
         name[target_name.size()] == '.' &&
         name.compare(length - suffix.size(), std::string::npos, suffix) == 0;
}

void remove_random_siblings(const std::string& target, const std::string& suffix) {
  const std::string target_name = name_of(target);
  remove_files_beside(target, [&](const std::string& name) {
    return random_sibling_name(name, target_name, suffix);
  });
}

void remove_stale_temps(const std::string& target) {
  remove_random_siblings(target, temp_suffix);
}

}  // namespace zul::platform

#ifdef _WIN32
#include "platform/windows/folders.inc"
#else
#include "platform/posix/folders.inc"
#endif
