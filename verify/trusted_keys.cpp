#include "verify/trusted_keys.h"

#include <algorithm>

#include "verify/messages.h"

namespace zul {

outcome<trusted_keys> trusted_keys::parse(std::string_view list) {
  const auto separator = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',';
  };
  trusted_keys trusted;
  std::size_t at = 0;
  while (at < list.size()) {
    if (separator(list[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < list.size() && !separator(list[end])) ++end;
    auto key = parse_public_key(list.substr(at, end - at));
    if (!key) return key.error();
    for (const public_key& known : trusted.keys_) {
      if (known.key_id == key->key_id) {
        return failure{cause::signature, verify_text::repeated_key_id(key_id_text(key->key_id))};
      }
    }
    trusted.keys_.push_back(*key);
    at = end;
  }
  return trusted;
}

void trusted_keys::add(const trusted_keys& more) {
  for (const public_key& key : more.keys_) {
    const bool known = std::any_of(keys_.begin(), keys_.end(), [&key](const public_key& known) {
      return known.key_id == key.key_id;
    });
    if (!known) keys_.push_back(key);
  }
}

outcome<public_key> trusted_keys::for_signature(const signature& sig,
                                                const std::string& source) const {
  for (const public_key& key : keys_) {
    if (key.key_id == sig.key_id) return key;
  }
  return failure{cause::signature,
                 verify_text::signature_refused(
                     source, verify_text::untrusted_key(key_id_text(sig.key_id), ids()))};
}

std::string trusted_keys::ids() const {
  std::string text;
  for (const public_key& key : keys_) text += (text.empty() ? "" : ", ") + key_id_text(key.key_id);
  return text.empty() ? verify_text::no_keys : text;
}

}  // namespace zul
