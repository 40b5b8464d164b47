/*
 * Shows one console line per call, passing the caller's text through safe and adding the newline
 * after it, outside that call.
 */
#include "update/self/notices.h"

#include "update/console.h"
#include "update/self/messages.h"

namespace zul {

void print_updater_not_replaced(const std::string& why) {
  show(self_text::not_replaced + safe(why) + "\n");
}

void print_updater_handed_back(const std::string& text) {
  show(safe(text) + "\n");
}

void print_updater_announcement(std::uint64_t build) {
  show(self_text::announcement(build));
}

}  // namespace zul
