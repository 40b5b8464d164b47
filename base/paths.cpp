#include "base/paths.h"

namespace zul {
namespace {

#ifdef _WIN32
constexpr const char* separators = "\\/:";
#else
constexpr const char* separators = "/";
#endif

}  // namespace

std::size_t name_start(const std::string& path) {
  const auto separator = path.find_last_of(separators);
  return separator == std::string::npos ? 0 : separator + 1;
}

std::string name_of(const std::string& path) {
  return path.substr(name_start(path));
}

std::string directory_of(const std::string& path) {
  const std::size_t start = name_start(path);
  return start == 0 ? "." : path.substr(0, start);
}

}  // namespace zul
