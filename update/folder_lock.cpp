/*
 * Tries the run lock about every 100 ms until it is free or a steady-clock deadline, fixed on
 * entry, has passed.
 */
#include "update/folder_lock.h"

#include <chrono>
#include <thread>

#include "base/liveness.h"
#include "update/console.h"
#include "update/messages.h"

namespace zul {

outcome<folder_turn> wait_for_folder(long wait_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  zul::waited told = waited::no;
  for (;;) {
    auto lock = platform::file_lock::take(run_lock_path);
    if (lock) return folder_turn{std::move(*lock), told};
    // Waiting can only help against another holder, so other errors end the wait at once.
    if (lock.error().cause != cause::busy) return lock.error();
    if (told == waited::no) {
      print_waiting();
      told = waited::yes;
    }
    // Tested after an attempt, so a wait of 0 still tries once.
    if (std::chrono::steady_clock::now() >= deadline) {
      return failure{cause::busy, update_text::folder_still_taken(wait_seconds, run_lock_path)};
    }
    // Polled: neither flock nor an unshared open can wait with a time limit.
    report_alive();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace zul
