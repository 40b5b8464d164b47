#include "transfer/wait_bounds.h"

namespace zul {
namespace {

// Shorter gaps are how any link delivers its bytes, not silence.
wait_clock::duration counted(wait_clock::duration gap) {
  return gap >= std::chrono::seconds(1) ? gap : wait_clock::duration{};
}

}  // namespace

wait_bounds wait_bounds::deadline(long seconds) {
  wait_bounds bounds;
  bounds.deadline_seconds_ = seconds;
  return bounds;
}

wait_bounds wait_bounds::silence(long seconds) {
  wait_bounds bounds;
  bounds.silence_ = seconds;
  return bounds;
}

void wait_bounds::connected(wait_clock::time_point at) {
  if (deadline_seconds_ <= 0 || deadline_running_) return;
  deadline_running_ = true;
  deadline_ = at + std::chrono::seconds(deadline_seconds_);
}

void wait_bounds::arrived(wait_clock::time_point since, wait_clock::time_point at) {
  if (silence_ > 0) silent_ += counted(at - since);
}

wait_end wait_bounds::reached(wait_clock::time_point since, wait_clock::time_point at) const {
  if (deadline_running_ && at >= deadline_) return wait_end::deadline;
  // Once the budget is spent, a request goes on only while its bytes keep
  // coming: a further way may still be tried, a stalled one is not waited for.
  const auto gap = counted(at - since);
  if (silence_ > 0 && gap > wait_clock::duration{} &&
      silent_ + gap >= std::chrono::seconds(silence_)) {
    return wait_end::silence;
  }
  return wait_end::none;
}

long wait_bounds::deadline_left_ms(wait_clock::time_point at) const {
  if (!deadline_running_) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - at).count();
  return left < 1 ? 1 : static_cast<long>(left);
}

bool wait_bounds::deadline_passed(wait_clock::time_point at) const {
  return deadline_running_ && at >= deadline_;
}

}  // namespace zul
