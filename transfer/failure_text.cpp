/*
 * Turns the way a request ended into one failure or into success. While a body arrives,
 * write_chunk and take_head call too_large and write_failed to fill state.stopped; once the
 * request is over, judge weighs that reason, the HTTP status and libcurl's code in a fixed order.
 * Network failures get their words from network_cause, and failed_download wraps each reason with
 * the addresses involved.
 */
#include "transfer/failure_text.h"

#include "transfer/messages.h"

namespace zul {
namespace {

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

// Names the limit that ended a wait.
std::string wait_limit(wait_end ended, const transfer_limits& limits, const wait_bounds& waits) {
  // Connect and stall are bounds of this request; deadline and silence are read from the
  // wait_bounds the session shares between requests.
  switch (ended) {
    case wait_end::connect:
      return transfer_text::connect_limit(limits.connect_seconds);
    case wait_end::stall:
      return transfer_text::stall_limit(limits.stall_seconds);
    case wait_end::deadline:
      return transfer_text::checks_deadline(waits.deadline_seconds());
    case wait_end::silence:
      return transfer_text::silence_limit(waits.silence_seconds());
    case wait_end::none:
      break;
  }
  return "";
}

// `proxy` is the one set for this transfer, or empty; `limit` names the
// limit that ended it when it timed out.
std::string network_cause(CURLcode code, const std::string& proxy, const std::string& limit) {
  std::string text;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      text = transfer_text::server_not_found;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      text = transfer_text::proxy_not_found(proxy);
      break;
    case CURLE_COULDNT_CONNECT:
      text = proxy.empty() ? transfer_text::cannot_connect
                           : transfer_text::cannot_connect_to_proxy(proxy);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl's words would only repeat the time.
      return transfer_text::timed_out(limit);
    case CURLE_PARTIAL_FILE:
      text = transfer_text::cut_short;
      break;
    case CURLE_GOT_NOTHING:
      text = transfer_text::closed_unanswered;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      text = transfer_text::connection_lost;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
      text = transfer_text::no_secure_connection;
      break;
    default:
      text = transfer_text::network_error;
      break;
  }
  // libcurl's own words stay in the message for whoever diagnoses it.
  return transfer_text::with_curl_error(text, code, curl_easy_strerror(code));
}

}  // namespace

std::string failed_download(const request_state& state, const std::string& why) {
  // Both addresses are equal until a redirect is followed, and then the message names just one.
  return transfer_text::download_failed(state.asked_url, state.address, why);
}

failure write_failed(const request_state& state, int error) {
  return failure{cause::file, failed_download(state, transfer_text::cannot_write_body(
                                                         state.path, describe_error(error)))};
}

failure too_large(const request_state& state) {
  return failure{cause::too_large,
                 failed_download(state, transfer_text::too_large(state.max_bytes))};
}

outcome<void> judge(const request_state& state, CURLcode code, const transfer_limits& limits,
                    const std::string& proxy) {
  // Comes first because a callback that returns 0 leaves libcurl with a mere write error, while
  // stopped holds the actual reason.
  if (state.stopped) return *state.stopped;
  if (code == CURLE_FILESIZE_EXCEEDED) return too_large(state);
  // Checked before code: a 404 page over 64 KiB makes write_chunk return 0 without setting
  // stopped, and must be reported as 404, not as a network failure. Status 0 means no response
  // came, so libcurl's code decides.
  if (state.status != 0 && !success_status(state.status)) {
    return failure{cause::http_status,
                   failed_download(state, transfer_text::http_status(state.status)), state.status};
  }
  if (code != CURLE_OK) {
    const std::string limit = wait_limit(state.ended, limits, *state.waits);
    return failure{cause::network, failed_download(state, network_cause(code, proxy, limit))};
  }
  // Just status 0 can still fail here, with libcurl content.
  if (!success_status(state.status)) {
    return failure{cause::http_status, failed_download(state, transfer_text::no_http_answer),
                   state.status};
  }
  return {};
}

}  // namespace zul
