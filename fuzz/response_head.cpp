// A response's headers as a server sends them, one per line: the validator
// and the range kept from the latest response, and the range read back.
#include <algorithm>
#include <string>

#include "fuzz_support.h"
#include "transfer/response_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zul::fuzz::require;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  zul::response_headers headers;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t end = std::min(bytes.find('\n', at), bytes.size() - 1) + 1;
    headers.take(bytes.data() + at, end - at);
    at = end;
  }
  const std::string validator = headers.validator();
  require(validator.compare(0, 2, "W/") != 0 || validator == headers.last_modified,
          "a weak ETag is never the validator");
  require(validator == headers.etag || validator == headers.last_modified,
          "the validator is one of the kept headers");

  zul::response_head head;
  zul::read_content_range(headers.content_range, head);
  if (!head.ranged) {
    require(head.start == 0 && head.end == 0 && head.total == 0, "no range leaves the head alone");
    return 0;
  }
  require(head.start < head.end, "a range holds at least one byte");
  require(head.total == 0 || head.end <= head.total, "a range lies inside the file");
  // Digits may carry leading zeros; otherwise what was accepted is the
  // canonical form of what was read, which reads back the same.
  const std::string& text = headers.content_range;
  require(text.compare(0, 6, "bytes ") == 0 &&
              text.find_first_not_of("0123456789-/*", 6) == std::string::npos,
          "only a byte range is accepted");
  const std::string written = "bytes " + std::to_string(head.start) + "-" +
                              std::to_string(head.end - 1) + "/" +
                              (head.total ? std::to_string(head.total) : std::string("*"));
  zul::response_head again;
  zul::read_content_range(written, again);
  require(again.ranged && again.start == head.start && again.end == head.end &&
              again.total == head.total,
          "the canonical form reads back the same range");
  return 0;
}
