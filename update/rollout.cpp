/*
 * Holds a random number, kept on disk, against the announced share, so that raising the share adds
 * installations without dropping earlier ones.
 */
#include "update/rollout.h"

#include <sodium.h>

#include "update/run_log.h"

namespace zul {

int installation_number(const std::string& path) {
  // The limit of two digits is also the range check: nothing above 99 gets through.
  if (const auto kept = kept::read_number(path, 2)) return static_cast<int>(*kept);
  // Without libsodium nothing is drawn or kept, and 0 falls within any share above 0.
  if (::sodium_init() < 0) return 0;
  const int number = static_cast<int>(::randombytes_uniform(100));
  if (auto kept = kept::write_number(path, number); !kept) {
    log_event("rollout_number", {{"why", kept.error().message}});
  }
  return number;
}

bool rollout_takes(int share, rollout_of what) {
  if (share >= 100) return true;
  // The number is drawn only once a share below everyone is announced.
  const int number = share == 0 ? -1 : installation_number();
  // A share of 20 takes numbers 0 to 19; a share of 0 arrives here as -1 and is held.
  if (number >= 0 && number < share) return true;
  log_event("rollout", {{"what", what == rollout_of::release ? "release" : "updater"},
                        {"share", share},
                        {"number", number},
                        {"result", "held"}});
  return false;
}

}  // namespace zul
