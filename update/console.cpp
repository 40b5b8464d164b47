#include "update/console.h"

#include <cstdio>

#include "base/shown_text.h"
#include "update/messages.h"
#include "update/self/messages.h"

namespace zul {
namespace {

// Every line reaches the console before whatever comes next: a download's
// progress line, a program started in this console, or the end.
void show(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// A message that may carry what a server chose (an address it redirected
// to, a header's value): the terminal must not act on its bytes, and an
// address's password is not shown.
std::string safe(const std::string& message) {
  return printable(without_credentials(message));
}

}  // namespace

void print_waiting() {
  show(update_text::waiting);
}

void print_updater_not_replaced(const std::string& why) {
  show(self_text::not_replaced + safe(why) + "\n");
}

void print_updater_announcement(std::uint64_t build) {
  show(self_text::announcement(build));
}

void print_updater_put_back(const std::string& why) {
  show(self_text::put_back(why));
}

void print_release_held() {
  show(update_text::release_held);
}

void print_version_ignored(const std::string& why) {
  show(safe(why) + update_text::nothing_looked_for);
}

void print_version_expired(const std::string& url, const std::string& day) {
  show(update_text::version_expired(safe(url), day));
}

void print_announcement(const std::string& shown) {
  show(update_text::announcement(shown));
}

void print_already_current(const std::string& shown) {
  show(update_text::already_current(shown));
}

void print_run_failure(const std::string& message) {
  show("\n" + safe(message));
}

void print_closing() {
  show(update_text::closing);
}

void print_start_failure(const std::string& message) {
  show("\n" + safe(message) + "\n");
}

void print_line_end() {
  show("\n");
}

}  // namespace zul
