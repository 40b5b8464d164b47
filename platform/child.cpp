#include "platform/child.h"

#include <algorithm>

namespace zul::platform {

void keep_output(std::string& output, const char* bytes, std::size_t count) {
  const std::size_t room = kept_output_bytes - std::min(kept_output_bytes, output.size());
  output.append(bytes, std::min(count, room));
}

void take_lines(std::string& pending, std::vector<std::string>& lines) {
  for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
    std::string line = pending.substr(0, std::min(end, kept_output_bytes));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pending.erase(0, end + 1);
  }
  if (pending.size() > kept_output_bytes) pending.clear();
}

}  // namespace zul::platform

#ifdef _WIN32
#include "platform/windows/child.inc"
#else
#include "platform/posix/child.inc"
#endif
