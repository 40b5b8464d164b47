#include "transfer/request.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/liveness.h"
#include "transfer/progress.h"
#include "transfer/proxy.h"

namespace zul {
namespace {

struct slist_cleaner {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using header_list = std::unique_ptr<curl_slist, slist_cleaner>;

// Four times libcurl's default receive buffer: a quarter of the polls and
// recvs, while a chunk still stays in the processor's cache from the recv
// through the write to the hash (512 KiB measured slower on a 1 GiB release).
constexpr long receive_buffer_bytes = 64L << 10;

// Keeps the headers a resumed transfer needs.
std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user_data) {
  auto& state = *static_cast<request_state*>(user_data);
  note_arrival(state);
  state.headers.take(data, size * count);
  return size * count;
}

// Tells the wait bounds when the request has its connection, new or
// reused: the stall limit and a shared deadline count from there.
int note_connection(void* user_data, char*, char*, int, int) {
  auto& state = *static_cast<request_state*>(user_data);
  state.connected = true;
  state.connected_at = wait_clock::now();
  state.waits->connected(state.connected_at);
  return CURL_PREREQFUNC_OK;
}

// Times the silences itself, on libcurl's progress calls (at least one a
// second, also while nothing arrives): libcurl's low-speed check averages the
// speed over about five seconds, so after a burst it notices silence that
// much late, and it cannot tell one request's silence from a run's. Prints
// the progress line once a successful answer is accepted, so that a missing
// file never shows one.
int watch_request(void* user_data, curl_off_t total, curl_off_t now, curl_off_t up_total,
                  curl_off_t up_now) {
  auto& state = *static_cast<request_state*>(user_data);
  report_alive();
  const auto at = wait_clock::now();
  state.ended = state.waits->reached(state.last_arrival, at);
  if (state.ended == wait_end::none && state.connected &&
      at - std::max(state.last_arrival, state.connected_at) >=
          std::chrono::seconds(state.stall_seconds)) {
    state.ended = wait_end::stall;
  }
  if (state.ended != wait_end::none) return 1;
  const bool accepted = state.head_told && !state.stopped;
  return state.shown == progress::on && accepted
             ? report_progress(nullptr, total, now, up_total, up_now)
             : 0;
}

}  // namespace

void note_arrival(request_state& state) {
  const auto at = wait_clock::now();
  state.waits->arrived(state.last_arrival, at);
  state.last_arrival = at;
}

CURLcode send_request(transfer_session& session, request_state& state,
                      const transfer_limits& limits, const range_request& range,
                      std::string& proxy) {
  transfer_start = now_seconds();
  state.status = 0;
  state.status_known = false;
  state.drained = 0;
  state.connected = false;
  state.ended = wait_end::none;
  state.last_arrival = wait_clock::now();
  wait_bounds& waits = *state.waits;
  // A shared deadline already passed ends the request before it begins.
  if (waits.deadline_passed(state.last_arrival)) {
    state.ended = wait_end::deadline;
    return CURLE_OPERATION_TIMEDOUT;
  }
  CURL* curl = session.next_request();
  state.handle = curl;
  state.sent = true;
  curl_easy_setopt(curl, CURLOPT_URL, state.address.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_chunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
  // A running shared deadline bounds the connection and the whole request;
  // silences are timed by watch_request.
  const long deadline_ms = waits.deadline_left_ms(state.last_arrival);
  const long connect_ms = limits.connect_seconds * 1000L;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   deadline_ms > 0 ? std::min(connect_ms, deadline_ms) : connect_ms);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, deadline_ms);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, note_connection);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &state);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_request);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  // Chosen for each address: a redirect to another host may need another
  // proxy, or none.
  proxy = proxy_for(state.address);
  if (!proxy.empty()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  // Only Schannel reads this: it would otherwise refuse every connection
  // whose certificate's revocation servers it cannot reach (firewalls,
  // proxies). A certificate known to be revoked is still refused.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  header_list headers;
  const std::string first_byte = std::to_string(range.from) + "-";
  if (range.from > 0) {
    // CURLOPT_RANGE rather than CURLOPT_RESUME_FROM: libcurl then takes a
    // 200 answer as it comes, and its progress figures stay those of this
    // request.
    curl_easy_setopt(curl, CURLOPT_RANGE, first_byte.c_str());
    if (!range.if_range.empty()) {
      headers.reset(curl_slist_append(nullptr, ("If-Range: " + range.if_range).c_str()));
      if (!headers) return CURLE_OUT_OF_MEMORY;
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    }
  }
  CURLcode code = curl_easy_perform(curl);
  const auto ended_at = wait_clock::now();
  if (code == CURLE_ABORTED_BY_CALLBACK && state.ended != wait_end::none) {
    code = CURLE_OPERATION_TIMEDOUT;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    // One of libcurl's own timers: the connection's, or the deadline's
    // once connected.
    state.ended = state.connected ? wait_end::deadline : wait_end::connect;
    if (waits.reached(state.last_arrival, ended_at + std::chrono::milliseconds(1)) ==
        wait_end::deadline) {
      state.ended = wait_end::deadline;
    }
  }
  // The silence that ended the request counts, as does any other.
  waits.arrived(state.last_arrival, ended_at);
  if (!state.status_known) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &state.status);
  return code;
}

}  // namespace zul
