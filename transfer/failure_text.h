// The words of a failed download.
#pragma once

#include <string>

#include <curl/curl.h>

#include "transfer/request.h"

namespace zul {

// How a message about the download of `url` begins; `final` is the address
// that gave the last answer, after redirects.
std::string failed_download(const std::string& url, const std::string& final);

// The download in `state` stopped because its destination could not be
// written (`error`: errno).
failure write_failed(const request_state& state, int error);

// The download in `state` stopped because its body outgrew `state.max_bytes`.
failure too_large(const request_state& state);

// What a finished download comes to: the reason this side stopped it, a
// status outside 2xx, libcurl's failure (`proxy` is the one it went through)
// or success.
outcome<void> judge(const request_state& state, CURLcode code, const transfer_limits& limits,
                    const std::string& proxy);

}  // namespace zul
