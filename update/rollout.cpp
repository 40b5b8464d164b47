#include "update/rollout.h"

#include <sodium.h>

#include <fstream>

#include "platform/platform.h"
#include "update/kept_number.h"
#include "update/run_log.h"
#include "verify/version_statement.h"

namespace zul {
namespace {

// The share a line gives when it is "rollout <word> <0-100>", a CR before the
// line feed allowed; -1 for any other line.
int share_of(std::string line, const std::string& word) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  const std::string start = "rollout " + word + " ";
  if (line.compare(0, start.size(), start) != 0) return -1;
  const std::string digits = line.substr(start.size());
  if (digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const int share = std::stoi(digits);
  return share <= 100 ? share : -1;
}

}  // namespace

int rollout_share(const std::string& version_path, rollout_of what) {
  const std::string word = what == rollout_of::release ? "release" : "updater";
  std::ifstream in(version_path, std::ios::binary);
  std::string line;
  // The first line is the release's tag, never a share.
  if (!std::getline(in, line)) return 100;
  for (int lines = 0; lines < 16 && std::getline(in, line); ++lines) {
    // What follows the publisher's statement is nobody's word.
    if (starts_statement(line)) break;
    if (const int share = share_of(line, word); share >= 0) return share;
  }
  return 100;
}

int installation_number(const std::string& path) {
  if (const auto kept = read_kept_number(path, 2)) return static_cast<int>(*kept);
  if (::sodium_init() < 0) return 0;
  const int number = static_cast<int>(::randombytes_uniform(100));
  if (auto kept = keep_number(path, number); !kept) {
    log_event("rollout_number", {{"why", kept.error().message}});
  }
  return number;
}

bool rollout_takes(const std::string& version_path, rollout_of what) {
  const int share = rollout_share(version_path, what);
  if (share >= 100) return true;
  // The number is drawn only once a share below everyone is announced.
  const int number = share == 0 ? -1 : installation_number();
  if (number >= 0 && number < share) return true;
  log_event("rollout", {{"what", what == rollout_of::release ? "release" : "updater"},
                        {"share", share},
                        {"number", number},
                        {"result", "held"}});
  return false;
}

}  // namespace zul
