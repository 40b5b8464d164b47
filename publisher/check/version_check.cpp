#include "publisher/check/version_check.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/utc_time.h"
#include "publisher/check/messages.h"
#include "update/version/belief.h"
#include "verify/minisign.h"
#include "verify/version_statement.h"

namespace zul::check {
namespace {

// A statement that expires sooner than this is worth renewing now.
constexpr std::uint64_t renew_within_seconds = 3 * 24 * 60 * 60;
// A statement signed this far ahead of the check's clock is dated in the
// future, not by a clock a little fast.
constexpr std::uint64_t future_tolerance_seconds = 10 * 60;

// True when one of the statements from `at` on is by a key of `keys`.
bool stated_by_trusted_key(std::string_view text, std::size_t at, const trusted_keys& keys) {
  while (at < text.size() && starts_statement(text.substr(at))) {
    std::size_t end = at;
    for (int line = 0; line < 4 && end != std::string_view::npos; ++line) {
      end = text.find('\n', end);
      if (end != std::string_view::npos) ++end;
    }
    const std::string_view four = text.substr(at, end == std::string_view::npos ? end : end - at);
    auto sig = parse_signature(four, version_file_name);
    if (sig && keys.for_signature(*sig, version_file_name)) return true;
    if (end == std::string_view::npos) break;
    at = end;
  }
  return false;
}

// Where the statements that start at `at` end.
std::size_t statements_end(std::string_view text, std::size_t at) {
  while (at < text.size() && starts_statement(text.substr(at))) {
    for (int line = 0; line < 4; ++line) {
      const std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) return text.size();
      at = end + 1;
    }
  }
  return at;
}

// The lines after the statements: a line there counts for nothing, and a
// share there is a share the publisher meant and installations ignore.
void check_after_statements(std::string_view text, std::size_t at, findings& found) {
  const std::string_view rest = text.substr(statements_end(text, at));
  std::size_t others = 0;
  for (std::size_t line = 0; line < rest.size();) {
    const std::size_t end = std::min(rest.find('\n', line), rest.size());
    std::string_view shown = rest.substr(line, end - line);
    if (!shown.empty() && shown.back() == '\r') shown.remove_suffix(1);
    if (shown.compare(0, 8, "rollout ") == 0) {
      found.problem(version_file_name, check_text::share_after_statement(std::string(shown)));
    } else if (!shown.empty()) {
      ++others;
    }
    line = end + 1;
  }
  if (others > 0) found.warning(version_file_name, check_text::lines_after_statement(others));
}

}  // namespace

version_file check_version(const std::string& text, const check_request& request, findings& found) {
  const std::optional<std::uint64_t> seen =
      request.previous && request.previous->statement
          ? std::optional<std::uint64_t>(request.previous->statement->timestamp)
          : std::nullopt;
  version_file believed = read_version_text(text, version_file_name, version_file_name, "",
                                            request.keys, unsigned_version_file::accepted, seen);
  const std::size_t at = find_statement(text);
  if (believed.ignored || !believed.statement) {
    const std::string& why = believed.ignored ? believed.ignored->message : "";
    if (at == std::string::npos) {
      found.problem(version_file_name, check_text::version_unsigned());
    } else if (!stated_by_trusted_key(text, at, request.keys)) {
      found.problem(version_file_name, check_text::version_by_other_key(why));
    } else if (!verify_statement(request.keys, text, at, version_file_name)) {
      found.problem(version_file_name, check_text::version_refused(why));
    } else {
      found.problem(version_file_name, check_text::version_replayed(why, request.previous->path));
    }
  }
  if (at != std::string::npos) check_after_statements(text, at, found);
  if (believed.ignored) {
    // Installations ignore the file; the rest is checked as it was meant.
    return read_version_text(at == std::string::npos ? text : text.substr(0, at), version_file_name,
                             version_file_name, "", request.keys, unsigned_version_file::accepted,
                             std::nullopt);
  }
  if (!believed.statement) return believed;
  const version_statement& statement = *believed.statement;
  if (request.now > statement.expires) {
    found.problem(version_file_name, check_text::version_expired(utc_day(statement.expires)));
  } else if (statement.expires - request.now < renew_within_seconds) {
    found.warning(version_file_name,
                  check_text::version_expires_soon(utc_second(statement.expires)));
  }
  if (statement.timestamp > request.now + future_tolerance_seconds) {
    found.problem(version_file_name, check_text::version_from_the_future(
                                         utc_second(statement.timestamp), utc_second(request.now)));
  }
  return believed;
}

}  // namespace zul::check
