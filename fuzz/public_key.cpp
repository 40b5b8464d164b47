// Public keys as given at build time: the base64 line of a minisign .pub file.
#include <sodium.h>

#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "verify/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zul::fuzz::require;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto key = zul::parse_public_key(text);
  if (!key) {
    require(key.error().cause == zul::cause::signature, "a refusal is an authenticity failure");
    require(zul::fuzz::plain_ascii(key.error().message), "the message is plain ASCII");
    return 0;
  }
  // Only surrounding blanks are ignored, and the rest is the canonical
  // encoding of an "Ed" key: nothing else parses.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  unsigned char raw[2 + 8 + 32] = {'E', 'd'};
  std::memcpy(raw + 2, key->key_id.data(), 8);
  std::memcpy(raw + 10, key->key.data(), 32);
  char encoded[sodium_base64_ENCODED_LEN(sizeof raw, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(encoded, sizeof encoded, raw, sizeof raw, sodium_base64_VARIANT_ORIGINAL);
  require(text == encoded, "the key line is the canonical encoding of the key");
  return 0;
}
