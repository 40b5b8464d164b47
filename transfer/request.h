// One request of a download on the session's handle, the watch over its
// waits, and the body sink its answer is written through. Internal to the
// transfer room: download.cpp drives it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "transfer/download.h"

namespace zul {

// Where the body of one download goes and how its requests went. Every
// request of a download (each redirect) shares it.
struct request_state {
  // Fixed for the download.
  std::string asked_url;  // the address the download was asked for
  std::string path;       // names the destination in messages
  std::FILE* file = nullptr;
  std::string* memory = nullptr;  // the destination when there is no file
  chunk_observer observer;
  head_observer head;
  std::uint64_t max_bytes = 0;
  progress shown = progress::off;
  long stall_seconds = 0;
  wait_bounds* waits = nullptr;

  // Of the request under way.
  std::string address;  // what it asks for: asked_url or where a redirect led
  CURL* handle = nullptr;
  long status = 0;
  bool status_known = false;
  std::uint64_t drained = 0;  // bytes of an error body read and dropped
  bool connected = false;
  wait_clock::time_point connected_at;
  wait_clock::time_point last_arrival;  // of any byte, headers included; the start at first
  wait_end ended = wait_end::none;      // set when the watch ends the request
  response_headers headers;             // of the latest response

  // Of the download.
  bool sent = false;       // a request went out
  bool head_told = false;  // `head` has seen the final response
  std::uint64_t received = 0;
  std::optional<failure> stopped;  // why this side ended the download, when it did
};

// Sends one GET for `state.address` on the session's handle, its answer
// going to `state`; `proxy` is set to the proxy it went through, empty for
// none. Returns libcurl's code, CURLE_OPERATION_TIMEDOUT for any wait limit
// (`state.ended` says which).
CURLcode send_request(transfer_session& session, request_state& state,
                      const transfer_limits& limits, const range_request& range,
                      std::string& proxy);

// Describes the final 2xx response to `state.head`, once. False when the
// download must stop; `state.stopped` then says why.
bool take_head(request_state& state);

// Marks the arrival of bytes from the server, a header's included.
void note_arrival(request_state& state);

}  // namespace zul
