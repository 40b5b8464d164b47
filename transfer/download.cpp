#include "transfer/download.h"

#include "transfer/failure_text.h"
#include "transfer/messages.h"
#include "transfer/progress.h"
#include "transfer/redirect.h"
#include "transfer/request.h"
#include "transfer/staged_file.h"

namespace zul {
namespace {

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

// Where the redirect just received on `state`'s handle leads, or nothing
// when the answer is not a redirect to follow (it is then judged as the
// status it is). A redirect this updater refuses stops the download.
std::optional<std::string> redirect_target(transfer_session& session, request_state& state,
                                           int redirects_so_far) {
  if (!redirect_status(state.status)) return std::nullopt;
  // libcurl resolves a relative Location against the address asked.
  char* location = nullptr;
  if (curl_easy_getinfo(state.handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
    return std::nullopt;
  }
  const std::string next = location;
  std::string refusal = redirect_refusal(state.address, next);
  if (refusal.empty() && redirects_so_far == redirects_max) {
    refusal = transfer_text::too_many_redirects(redirects_max, next);
  }
  if (!refusal.empty()) {
    state.stopped = failure{cause::http_status, failed_download(state, refusal), state.status};
    return std::nullopt;
  }
  session.redirect_done();
  return next;
}

// Runs one download into `state`, following redirects; every download
// starts here. Each redirect is a request of its own, so the stable address
// is asked again every time (a redirect's target may be short-lived), and a
// resumed transfer sends its range and validator to wherever it is sent.
outcome<void> download_following_redirects(transfer_session& session, const char* purpose,
                                           request_state& state, const download_bounds& bounds,
                                           const range_request& range = {}) {
  const transfer_limits& limits = bounds.limits;
  state.waits = &bounds.waits;
  state.max_bytes = limits.max_bytes;
  state.stall_seconds = limits.stall_seconds;
  state.address = state.asked_url;
  const double started = now_seconds();
  std::string proxy;
  int redirects = 0;
  CURLcode code = CURLE_OK;
  for (;;) {
    code = send_request(session, state, limits, range, proxy);
    if (code != CURLE_OK) break;
    auto next = redirect_target(session, state, redirects);
    if (!next) break;
    state.address = std::move(*next);
    ++redirects;
  }
  if (code == CURLE_OK && !state.stopped && success_status(state.status) && !state.head_told) {
    take_head(state);
  }
  outcome<void> result = judge(state, code, limits, proxy);
  // A request that a passed deadline kept from being sent is not one.
  if (!state.sent) return result;
  request_record record;
  record.purpose = purpose;
  record.url = state.asked_url;
  record.final_url = state.address;
  record.redirects = redirects;
  record.from = range.from;
  record.status = state.status;
  curl_off_t body_bytes = 0;
  curl_easy_getinfo(state.handle, CURLINFO_SIZE_DOWNLOAD_T, &body_bytes);
  record.bytes = static_cast<std::uint64_t>(body_bytes);
  record.seconds = now_seconds() - started;
  record.proxy = proxy;
  if (!result) record.failure = result.error().message;
  session.request_done(std::move(record));
  return result;
}

}  // namespace

outcome<void> download_into(transfer_session& session, const std::string& url, const char* purpose,
                            std::FILE* file, const std::string& path, const download_bounds& bounds,
                            progress shown, chunk_observer observer, const range_request& range,
                            head_observer head) {
  request_state state;
  state.asked_url = url;
  state.path = path;
  state.file = file;
  state.observer = observer;
  state.head = head;
  state.shown = shown;
  return download_following_redirects(session, purpose, state, bounds, range);
}

outcome<void> download_to_file(transfer_session& session, const std::string& url,
                               const char* purpose, const std::string& path,
                               const download_bounds& bounds, progress shown) {
  auto staged = staged_file::create(path);
  if (!staged) return staged.error();
  if (auto done =
          download_into(session, url, purpose, staged->file(), staged->path(), bounds, shown);
      !done) {
    return done;
  }
  return staged->commit();
}

outcome<std::string> download_to_memory(transfer_session& session, const std::string& url,
                                        const char* purpose, const download_bounds& bounds) {
  std::string body;
  request_state state;
  state.asked_url = url;
  state.path = url;
  state.memory = &body;
  if (auto done = download_following_redirects(session, purpose, state, bounds); !done) {
    return done.error();
  }
  return body;
}

}  // namespace zul
