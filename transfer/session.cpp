#include "transfer/session.h"

#include <curl/curl.h>

#include "transfer/messages.h"

namespace zul {

void transfer_session::handle_cleaner::operator()(CURL* handle) const {
  curl_easy_cleanup(handle);
}

outcome<transfer_session> transfer_session::open() {
  CURL* handle = curl_easy_init();
  if (!handle) {
    return failure{cause::network, transfer_text::curl_unavailable};
  }
  return transfer_session(handle);
}

transfer_session::~transfer_session() = default;

CURL* transfer_session::next_request() {
  // A reset keeps the connection cache, the DNS cache and the TLS session
  // cache of the handle, and drops every option of the previous request.
  curl_easy_reset(handle_.get());
  return handle_.get();
}

long transfer_session::count_exchange() {
  long opened = 0;
  if (curl_easy_getinfo(handle_.get(), CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) {
    counts_.connections += opened;
  }
  ++counts_.requests;
  return opened;
}

void transfer_session::redirect_done() {
  count_exchange();
}

void transfer_session::request_done(request_record record) {
  const long opened = count_exchange();
  record.reused = opened == 0 && record.status != 0;
  if (record.final_url.empty()) record.final_url = record.url;
  if (listener_) listener_(record);
}

}  // namespace zul
