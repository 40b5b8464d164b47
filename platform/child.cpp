#include "platform/child.h"

#include <algorithm>

namespace zul::platform {

void keep_output(std::string& output, const char* bytes, std::size_t count) {
  const std::size_t room = kept_output_bytes - std::min(kept_output_bytes, output.size());
  output.append(bytes, std::min(count, room));
}

bool take_lines(std::string& pending, std::vector<std::string>& lines, std::size_t longest) {
  std::size_t start = 0;
  for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end - start > longest) {
      pending.clear();
      return false;
    }
    std::string line = pending.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  pending.erase(0, start);
  if (pending.size() > longest) {
    pending.clear();
    return false;
  }
  return true;
}

}  // namespace zul::platform

#ifdef _WIN32
#include "platform/windows/child.inc"
#else
#include "platform/posix/child.inc"
#endif
