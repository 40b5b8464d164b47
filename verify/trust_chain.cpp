#include "verify/trust_chain.h"

#include "platform/platform.h"

namespace zul {
namespace {

// Tells the caller's observer how `check` went, and passes its outcome on.
template <typename T>
outcome<T> tell(const trust_terms& terms, trust_check check, outcome<T> result) {
  if (terms.told) terms.told(check, result ? outcome<void>() : outcome<void>(result.error()));
  return result;
}

outcome<public_key> signer(const outcome<trusted_keys>& keys, const signature& sig,
                           const std::string& source) {
  if (!keys) return keys.error();
  return keys->for_signature(sig, source);
}

// What the key that made `sig` vouches for, in minisign's order: the file's
// signature when the file is here, the global signature, only then the
// comment it binds, and what the caller asks of it.
outcome<signed_claim> vouched_claim(const public_key& key, const signature& sig,
                                    const std::string& source, const trust_terms& terms) {
  auto bound = terms.file ? terms.file->verify(key, sig) : verify_trusted_comment(key, sig, source);
  if (!bound) return bound.error();
  auto claim = terms.kind == signed_kind::release
                   ? parse_trusted_comment(sig.trusted_comment, source)
                   : parse_updater_comment(sig.trusted_comment, source);
  if (!claim) return claim;
  if (terms.names) {
    if (auto named = terms.names(*claim); !named) return named.error();
  }
  if (terms.file && terms.publishers) {
    auto code = platform::check_code_signature(terms.file->path(), *terms.publishers);
    if (!code) return code.error();
  }
  return claim;
}

}  // namespace

outcome<trusted_signature> trust_signature(std::string_view text, const std::string& source,
                                           const outcome<trusted_keys>& keys,
                                           const trust_terms& terms) {
  auto sig = tell(terms, trust_check::signature_file, parse_signature(text, source));
  if (!sig) return sig.error();
  auto key = tell(terms, trust_check::signer, signer(keys, *sig, source));
  if (!key) return key.error();
  auto claim = tell(terms, trust_check::claim, vouched_claim(*key, *sig, source, terms));
  if (!claim) return claim.error();
  return trusted_signature{std::move(*sig), *key, std::move(*claim)};
}

}  // namespace zul
