/*
 * Splits a '|' list into names and drops empty pieces: "A||B|" gives A and B. Spaces around a name
 * stay.
 */
#include "update/settings.h"

#include <algorithm>

namespace zul {

std::vector<std::string> accepted_publishers(const std::string& list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find('|', at), list.size());
    if (end > at) names.push_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

}  // namespace zul
