/*
 * Turns byte counts and a start time into one console line. report_progress subtracts
 * transfer_start from the clock, so that must be set before a transfer begins; progress_line then
 * derives the rate and time left and leaves the wording to transfer_text.
 */
#include "transfer/progress.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "transfer/messages.h"

namespace zul {

double transfer_start = 0;

double now_seconds() {
  return platform::now_seconds();
}

namespace {

// Cuts toward zero into the 32-bit range the line prints; NaN counts as 0.
int clamp_to_int(double value) {
  if (!(value == value)) return 0;
  // The limits are tested before the cast because converting an out-of-range double to int is
  // undefined.
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

std::string progress_line(double elapsed, double received, double total) {
  if (!(elapsed > 0)) elapsed = 0;
  const double received_k = received / 1024;
  const double total_k = total / 1024;
  const int rate = elapsed > 0 ? clamp_to_int(received_k / elapsed) : 0;
  int minutes = 0;
  int seconds = 0;
  if (received != 0 && total != 0) {
    const double fraction = received / total;
    const int whole = clamp_to_int(elapsed);
    // Adding 0.99999 rounds a fraction up: 3 s for 40% gives 7.5 - 3 + 0.99999 = 5.49999, cut to
    // 5.
    const int remaining = clamp_to_int(whole / fraction - whole + 0.99999);
    minutes = remaining / 60;
    seconds = remaining - 60 * minutes;
  }
  return transfer_text::progress_line(received_k, total_k, rate, minutes, seconds);
}

int report_progress(void*, std::int64_t dltotal, std::int64_t dlnow, std::int64_t, std::int64_t) {
  const std::string line = progress_line(now_seconds() - transfer_start, static_cast<double>(dlnow),
                                         static_cast<double>(dltotal));
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace zul
