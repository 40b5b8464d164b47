// The publisher's keys an updater trusts. A build may trust several, so that
// a new key can take over from an old one: each signature names the key it
// was made with, and is checked against that key only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "verify/minisign.h"

namespace zul {

class trusted_keys {
 public:
  // Parses one or more base64 key lines (the second line of a minisign .pub
  // file), separated by blanks or commas. An empty list trusts nothing; a
  // key id given twice is refused, as it could not tell its keys apart.
  static outcome<trusted_keys> parse(std::string_view list);

  bool empty() const { return keys_.empty(); }

  // Trusts the keys of `more` too, those whose ids it does not know yet.
  void add(const trusted_keys& more);

  // The key whose id `sig` names. A signature naming no trusted key is
  // refused with cause::signature; the message, naming `source`, gives its
  // key id and the trusted ones.
  outcome<public_key> for_signature(const signature& sig, const std::string& source) const;

  // The trusted key ids as minisign prints them, separated by ", ".
  std::string ids() const;

 private:
  std::vector<public_key> keys_;
};

}  // namespace zul
