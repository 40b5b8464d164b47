// HTTP downloads through libcurl's easy interface. Every request names what
// it is for (`purpose`: "version", "signature", a way's name...), which the
// session's listener is told with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/chunk_observer.h"
#include "base/function_ref.h"
#include "base/outcome.h"
#include "platform/platform.h"
#include "transfer/response_head.h"
#include "transfer/session.h"
#include "transfer/wait_bounds.h"

namespace zul {

// Whether a download shows the live progress line on standard output.
enum class progress { off, on };

// Bounds that keep an unattended download from hanging or filling the disk.
struct transfer_limits {
  std::uint64_t max_bytes;  // a longer body is a failure, not a truncated file
  long connect_seconds;     // time allowed to connect
  long stall_seconds;       // abort when no byte arrives for this long
};

// How the requests of one download are bounded: each on its own, and
// together with the requests it shares its waits with.
struct download_bounds {
  const transfer_limits& limits;
  wait_bounds& waits;
};

// A request for the rest of a file whose first `from` bytes are held.
struct range_request {
  std::uint64_t from = 0;  // 0 asks for the whole file
  std::string if_range;    // the validator the held bytes came with
};

// Told about a 2xx response before its first body byte is written (after
// the transfer for an empty body). A failure it returns ends the transfer.
using head_observer = function_ref<outcome<void>(const response_head& head)>;

// The libcurl write callback: stores `count` items of `size` bytes for the
// download `user_data` stands for. Returns the number of bytes taken; fewer
// than given (a failed write, a body over its limit, an HTTP error status)
// makes libcurl end the transfer.
std::size_t write_chunk(char* data, std::size_t size, std::size_t count, void* user_data);

// Fetches `url` with an HTTP GET through `session` and writes a 2xx response
// body into `file`, which `path` names in messages. Up to redirects_max
// redirects are followed (transfer/redirect.h), never from https to http;
// any other status outside 2xx is a failure, and its body is not written.
// Messages name the address a redirect led to. With `range.from`
// set the request asks for the file from that byte on, guarded by
// `range.if_range`; `head` then decides what to do with the answer, and the
// size limit counts the bytes before the body too.
outcome<void> download_into(transfer_session& session, const std::string& url, const char* purpose,
                            std::FILE* file, const std::string& path, const download_bounds& bounds,
                            progress shown, chunk_observer observer = {},
                            const range_request& range = {}, head_observer head = {});

// Downloads `url` into `path`: the body goes to a temporary file beside `path`
// that replaces `path` only once the transfer is complete and on disk. On
// failure `path` keeps its old content and no temporary file is left.
outcome<void> download_to_file(transfer_session& session, const std::string& url,
                               const char* purpose, const std::string& path,
                               const download_bounds& bounds, progress shown = progress::off);

// Downloads `url` into memory (for small files such as signatures).
outcome<std::string> download_to_memory(transfer_session& session, const std::string& url,
                                        const char* purpose, const download_bounds& bounds);

}  // namespace zul
