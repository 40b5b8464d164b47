/*
 * Decides from the status code and the two URL schemes whether a redirect may be followed; only
 * prefixes are compared, so a relative `to` is refused as not http.
 */
#include "transfer/redirect.h"

#include "transfer/messages.h"

namespace zul {
namespace {

bool starts_without_case(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string redirect_refusal(const std::string& from, const std::string& to) {
  const bool secure_to = starts_without_case(to, "https://");
  if (!secure_to && !starts_without_case(to, "http://")) {
    return transfer_text::redirect_not_http(to);
  }
  if (starts_without_case(from, "https://") && !secure_to) {
    return transfer_text::redirect_to_plain(to);
  }
  return "";
}

}  // namespace zul
