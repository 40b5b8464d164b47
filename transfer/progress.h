// The live progress line of a download: kilobytes received and expected, the
// rate and the estimated time left, rewritten in place on the console.
#pragma once

#include <cstdint>
#include <string>

namespace zul {

// Wall-clock time at which the current download began, in seconds.
extern double transfer_start;

// Wall-clock time in seconds since 1970 (platform::now_seconds).
double now_seconds();

// The text of one progress line, "%f/%f Kbytes| %i kbps | ETA: %i:%i s\t\t\r",
// for `received` of `total` bytes (total 0: unknown) after `elapsed` seconds.
// A negative elapsed time (the clock stepped back) counts as none; the rate is
// 0 until time has passed; the estimate is 0:0 until the total is known and
// something has arrived; integers beyond 32 bits are clamped.
std::string progress_line(double elapsed, double received, double total);

// The libcurl transfer-info callback of a download with progress on: prints
// the progress line for the current transfer and flushes standard output.
// Always returns 0, so it never aborts the transfer.
int report_progress(void* clientp, std::int64_t dltotal, std::int64_t dlnow, std::int64_t ultotal,
                    std::int64_t ulnow);

}  // namespace zul
