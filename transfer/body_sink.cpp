// The body sink: where libcurl's write callback puts the bytes of a
// download, and the checks made on the way (status, size, the head's
// acceptance).
#include <cerrno>

#include "transfer/failure_text.h"
#include "transfer/request.h"

namespace zul {
namespace {

// An error body up to this size is read and dropped rather than refused,
// so that libcurl keeps the connection for the next request (a missing patch
// is followed by the next way, on the same connection).
constexpr std::uint64_t drained_max_bytes = 64u << 10;

// Every this many bytes, what is written of a file so far is handed to the
// disk in the background, so that the sync at the end of a long download has
// little left to wait for instead of the whole file.
constexpr std::uint64_t writeback_bytes = 8u << 20;

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

}  // namespace

bool take_head(request_state& state) {
  state.head_told = true;
  response_head head;
  head.status = state.status;
  if (state.status == 206) {
    read_content_range(state.headers.content_range, head);
  } else {
    curl_off_t length = -1;
    curl_easy_getinfo(state.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) head.total = static_cast<std::uint64_t>(length);
  }
  head.validator = state.headers.validator();
  state.received = head.start;
  if (head.total > state.max_bytes || head.start > state.max_bytes) {
    state.stopped = too_large(state);
    return false;
  }
  if (!state.head) return true;
  auto accepted = state.head(head);
  if (!accepted) state.stopped = accepted.error();
  return static_cast<bool>(accepted);
}

std::size_t write_chunk(char* data, std::size_t size, std::size_t count, void* user_data) {
  auto& state = *static_cast<request_state*>(user_data);
  const std::size_t bytes = size * count;
  // libcurl hands over the body of the final response only, so its status
  // is known by the first chunk; an error page never reaches the file.
  note_arrival(state);
  if (!state.status_known) {
    curl_easy_getinfo(state.handle, CURLINFO_RESPONSE_CODE, &state.status);
    state.status_known = true;
  }
  if (!success_status(state.status)) {
    if (bytes > drained_max_bytes - state.drained) return 0;
    state.drained += bytes;
    return bytes;
  }
  if (!state.head_told && !take_head(state)) return 0;
  if (bytes > state.max_bytes - state.received) {
    state.stopped = too_large(state);
    return 0;
  }
  if (state.file) {
    errno = 0;
    if (std::fwrite(data, 1, bytes, state.file) != bytes) {
      state.stopped = write_failed(state, errno != 0 ? errno : EIO);
      return 0;
    }
    if ((state.received + bytes) / writeback_bytes != state.received / writeback_bytes) {
      platform::start_writeback(state.file);
    }
  } else {
    state.memory->append(data, bytes);
  }
  if (state.observer.observe) state.observer.observe(reinterpret_cast<unsigned char*>(data), bytes);
  state.received += bytes;
  return bytes;
}

}  // namespace zul
