// The one chain through which a signature of what the updater installs or
// runs is trusted, in minisign's order: the signature file's form (exact
// line prefixes, exact decoded lengths), the key it names among the trusted
// ones, the signature of the file itself when the file is at hand, the
// global signature over the trusted comment, then what the comment says.
// A release's signature, an updater build's and the candidate's kept one
// differ only in the terms their callers pass.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "base/outcome.h"
#include "verify/file_check.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"
#include "verify/trusted_keys.h"

namespace zul {

// What a signature must be of.
enum class signed_kind {
  release,  // a release of the application: "tag:" and no "build:"
  updater,  // a build of the updater: "file:updater.exe", "build:" and no "tag:"
};

// The checks of the chain, in their order, as its observer is told of them.
enum class trust_check {
  signature_file,  // the signature file's form
  signer,          // the key it names is a trusted one
  claim,           // what that key vouches for: the file, the comment, what it names
};

// What a caller asks of a signature beyond the chain itself. The callables
// are called during trust_signature only.
struct trust_terms {
  signed_kind kind = signed_kind::release;
  // What the signed claim must name (the tag or the build announced, a
  // build newer than the running one), checked once the comment is signed
  // and parsed; its refusal is worded by the caller, who knows what it
  // asked for. Empty: the claim's form is enough.
  function_ref<outcome<void>(const signed_claim&)> names;
  // The file the signature must sign when the file is at hand, checked
  // before the comment is read; null while it is still to be fetched.
  file_check* file = nullptr;
  // With `file`: the code-signature subjects it must carry one of
  // (Windows), checked last.
  const std::vector<std::string>* publishers = nullptr;
  // Told of each check once it is made, for the run log; may be empty.
  function_ref<void(trust_check, const outcome<void>&)> told;
};

// A signature that passed the chain: the key that made it and what it says.
struct trusted_signature {
  signature sig;
  public_key key;
  signed_claim claim;
};

// Walks the chain over the signature file `text`, read from `source`, with
// the trusted `keys` (a list that failed to parse fails the signer check
// with its own failure) and the caller's `terms`. Messages name `source`,
// and the file where its own signature is refused. Refusals carry
// cause::signature, a file that cannot be read cause::file.
outcome<trusted_signature> trust_signature(std::string_view text, const std::string& source,
                                           const outcome<trusted_keys>& keys,
                                           const trust_terms& terms);

}  // namespace zul
