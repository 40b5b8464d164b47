// Which failure a download comes to; its words are in transfer/messages.h.
#pragma once

#include <string>

#include <curl/curl.h>

#include "transfer/request.h"

namespace zul {

// The message of the download in `state` that failed for `why`, naming the
// address asked for and, after redirects, the one that gave the last answer.
std::string failed_download(const request_state& state, const std::string& why);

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
