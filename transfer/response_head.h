// What a response's headers say about the file its body belongs to: the
// range it covers and the validator a later request for the rest can send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zul {

// What a successful response says about the file its body belongs to.
struct response_head {
  long status = 0;
  bool ranged = false;      // a well-formed "Content-Range: bytes a-b/c" came with it
  std::uint64_t start = 0;  // where the body begins in the file (a); 0 when not ranged
  std::uint64_t end = 0;    // one past its last byte (b + 1), when ranged
  std::uint64_t total = 0;  // length of the whole file; 0 when not told
  std::string validator;    // the strong ETag, else Last-Modified; empty when neither
};

// The headers a resumed transfer needs, kept from the latest response only:
// an interim 1xx response and every redirect come with their own.
struct response_headers {
  std::string etag;
  std::string last_modified;
  std::string content_range;

  // Takes one header line as libcurl hands it over (CRLF included); a
  // status line starts the next response's headers.
  void take(const char* line, std::size_t size);

  // A strong ETag, else Last-Modified: a weak ETag does not promise the
  // same bytes, so If-Range may not send it.
  std::string validator() const;
};

// Reads "bytes a-b/c" or "bytes a-b/*", with a <= b < c, into `head`'s
// ranged, start, end and total; anything else leaves `head` as it was.
void read_content_range(const std::string& text, response_head& head);

}  // namespace zul
