#include "base/liveness.h"

#include <chrono>

namespace zul {
namespace {

void (*reporter)() = nullptr;
std::chrono::steady_clock::time_point last_report{};

}  // namespace

void report_alive() {
  if (!reporter) return;
  // A progress callback may come thousands of times a second: one line a
  // second is all the watcher needs.
  const auto now = std::chrono::steady_clock::now();
  if (now - last_report < std::chrono::seconds(1)) return;
  last_report = now;
  reporter();
}

void set_alive_report(void (*report)()) {
  reporter = report;
  last_report = {};
}

}  // namespace zul
