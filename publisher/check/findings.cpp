/*
 * Keeps what the check found in the order it was added, and words one finding or the fix for a
 * file the server did not give.
 */
#include "publisher/check/findings.h"

#include "publisher/check/messages.h"
#include "publisher/check/server_files.h"

namespace zul::check {

void findings::problem(std::string file, std::string text) {
  found_.push_back({severity::problem, std::move(file), std::move(text)});
}

void findings::warning(std::string file, std::string text) {
  found_.push_back({severity::warning, std::move(file), std::move(text)});
}

void findings::add(const findings& other) {
  found_.insert(found_.end(), other.found_.begin(), other.found_.end());
}

bool findings::any_problem() const {
  for (const finding& found : found_) {
    if (found.level == severity::problem) return true;
  }
  return false;
}

std::string fix_for(const failure& error, const std::string& name) {
  // Absence is asked first, so a missing file gets the upload advice whatever its HTTP status. Of
  // the rest, a 403 gets the chmod advice and a 500 the advice to check address, certificate and
  // proxy.
  if (missing(error)) return check_text::upload_fix(name);
  if (error.cause == cause::http_status && error.http_status == 403) {
    return check_text::permission_fix(name);
  }
  return check_text::server_fix(name);
}

std::string finding_line(const finding& found) {
  return std::string(found.level == severity::problem ? check_text::problem_word
                                                      : check_text::warning_word) +
         ": " + found.file + ": " + found.text;
}

}  // namespace zul::check
