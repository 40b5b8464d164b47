/*
 * Turns events into single lines of text and appends them to a size-limited log file. Each value
 * loses its credentials, is cut to length and is then quoted where needed, in that order, before
 * it joins the line. When the file has no room left, it is moved aside and the append is tried
 * once more. Checks and requests reach the file through log_event, which keeps one event_log for
 * the whole process. The request listener remembers the previous request between calls, which is
 * how it recognises a retry.
 */
#include "update/run_log.h"

#include <chrono>
#include <cstdio>

#include "base/shown_text.h"
#include "base/utc_time.h"
#include "platform/platform.h"

namespace zul {
namespace {

// True when a value can stand unquoted. An equals sign does not force quotes, so a URL with a
// query stays bare and a reader must split a field at its first "=".
bool bare(const std::string& value) {
  if (value.empty()) return false;
  for (const unsigned char c : value) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

void append_value(std::string& line, const std::string& value) {
  if (bare(value)) {
    line += value;
    return;
  }
  line += '"';
  // The bytes are read as unsigned so that %02X gets 0 to 255: 0xC3 becomes \xC3, which with its
  // terminating null just fills the five bytes of `escaped`. A negative char would print as more
  // digits than fit.
  for (const unsigned char c : value) {
    if (c == '"' || c == '\\') {
      line += '\\';
      line += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  line += '"';
}

// A proxy may be given without a scheme, as "user:secret@host:port".
std::string proxy_without_credentials(const std::string& proxy) {
  // An address with a scheme is left to without_credentials, which log_line applies to every
  // value.
  if (proxy.find("://") != std::string::npos) return proxy;
  // The last "@" is taken because a password may hold one itself: "u:p@ss@host:8080" gives
  // "host:8080".
  const auto at = proxy.rfind('@');
  return at == std::string::npos ? proxy : proxy.substr(at + 1);
}

// A value over log_value_max_bytes, cut there with a marker that says how
// long it was.
std::string capped(std::string value) {
  if (value.size() <= log_value_max_bytes) return value;
  const std::size_t length = value.size();
  // Counts bytes before quoting, so escapes can still make the written value longer. A value of
  // 600 bytes keeps its first 512 and gains "...(cortado, 600 bytes)"; the spaces in that marker
  // mean a cut value is always quoted.
  value.resize(log_value_max_bytes);
  return value + "...(cortado, " + std::to_string(length) + " bytes)";
}

}  // namespace

log_field::log_field(const char* name, double seconds) : name(name) {
  char text[32];
  // Rounds to three decimals: 1.2346 is written as 1.235.
  std::snprintf(text, sizeof text, "%.3f", seconds);
  value = text;
}

std::string log_line(std::int64_t unix_ms, long process, const char* event,
                     const std::vector<log_field>& fields) {
  std::string line = utc_stamp(unix_ms) + " " + std::to_string(process) + " " + event;
  std::size_t written = 0;
  for (const auto& field : fields) {
    std::string text = " " + std::string(field.name) + "=";
    append_value(text, capped(without_credentials(field.value)));
    // Fields past the line's cap are left out and counted, so that no
    // answer of a server can push more than a line's worth of the history
    // out of the log.
    if (line.size() + text.size() > log_line_max_bytes) break;
    line += text;
    ++written;
  }
  // The loop stops at the first field that does not fit, so shorter ones after it are left out
  // too: with 9 fields and 7 written, this adds "cut=2".
  if (written < fields.size()) line += " cut=" + std::to_string(fields.size() - written);
  line += '\n';
  return line;
}

void event_log::write(const char* event, const std::vector<log_field>& fields) const {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::string line = log_line(now.count(), platform::process_id(), event, fields);
  // An error and a false result differ here: only false, a full log, leads to the move below,
  // while an error drops the line and leaves both files alone.
  auto appended = platform::append_within(path_, line, max_bytes_);
  if (appended && !*appended) {
    // Full: the line starts a new log, the old one becomes the older copy.
    // Whatever fails here only costs this line.
    if (platform::replace_file(path_, path_ + ".1", 0)) {
      appended = platform::append_within(path_, line, max_bytes_);
    }
  }
}

const char* cause_name(cause why) {
  switch (why) {
    case cause::network:
      return "network";
    case cause::http_status:
      return "http_status";
    case cause::too_large:
      return "too_large";
    case cause::file:
      return "file";
    case cause::busy:
      return "busy";
    case cause::version_format:
      return "version_format";
    case cause::version_signature:
      return "version_signature";
    case cause::signature:
      return "signature";
    case cause::decode:
      return "decode";
  }
  // Reached by a cause that has no case above.
  return "other";
}

void log_event(const char* event, const std::vector<log_field>& fields) {
  static const event_log log(run_log_path, run_log_max_bytes);
  log.write(event, fields);
}

void log_check(const char* name, const outcome<void>& result) {
  if (result) {
    log_event("check", {{"name", name}, {"result", "ok"}});
  } else {
    log_event("check", {{"name", name},
                        {"result", "failed"},
                        {"cause", cause_name(result.error().cause)},
                        {"why", result.error().message}});
  }
}

std::function<void(const request_record&)> request_logger() {
  struct earlier_request {
    std::string url;
    std::string failure;
    int attempt = 1;
  };
  // The lambda is mutable because it updates its own `earlier`; a copy of the returned function
  // counts attempts separately from then on.
  return [earlier = earlier_request{}](const request_record& request) mutable {
    // The transfer retries a request that failed by asking for the same URL
    // again, continuing from the bytes it holds.
    if (request.url == earlier.url && !earlier.failure.empty()) {
      // A URL that fails twice and then succeeds logs attempt=2 and attempt=3; the success leaves
      // an empty failure, so asking for it again later starts back at 1.
      ++earlier.attempt;
      log_event("retry", {{"what", request.purpose},
                          {"url", request.url},
                          {"attempt", earlier.attempt},
                          {"after", earlier.failure}});
    } else {
      earlier.attempt = 1;
    }
    // Stored only after the comparison above, which needs the previous request's values.
    earlier.url = request.url;
    earlier.failure = request.failure;
    std::vector<log_field> fields{{"what", request.purpose},
                                  {"url", request.url},
                                  {"from", request.from},
                                  {"status", request.status},
                                  {"bytes", request.bytes},
                                  {"seconds", request.seconds},
                                  {"reused", request.reused ? "yes" : "no"}};
    if (request.redirects > 0) {
      fields.emplace_back("final_url", request.final_url);
      fields.emplace_back("redirects", request.redirects);
    }
    if (!request.proxy.empty())
      fields.emplace_back("proxy", proxy_without_credentials(request.proxy));
    if (!request.failure.empty()) fields.emplace_back("failure", request.failure);
    log_event("request", fields);
  };
}

}  // namespace zul
