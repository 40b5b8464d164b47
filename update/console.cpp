/*
 * The printers below build one text each and hand it to show(), the single place that writes to
 * stdout. Failure messages, reasons and addresses pass through safe() before fixed wording is
 * joined to them.
 */
#include "update/console.h"

#include <cstdio>

#include "base/shown_text.h"
#include "platform/platform.h"
#include "update/messages.h"

namespace zul {

void show(const std::string& text) {
  // fputs adds no newline, so each text must bring its own line breaks.
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::string safe(const std::string& text) {
  // Passwords are removed first, while addresses are still in their raw form.
  return printable(without_credentials(text));
}

void clear_console_for_run() {
  platform::clear_console();
}

void print_waiting() {
  show(update_text::waiting);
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
  // No newline follows; print_line_end can supply it.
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
