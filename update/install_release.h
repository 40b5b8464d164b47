// The release put in place of the installed application, the cheapest way
// the server offers.
#pragma once

#include <string>

#include "base/outcome.h"
#include "transfer/session.h"
#include "update/settings.h"
#include "verify/file_check.h"
#include "verify/minisign.h"
#include "verify/trusted_comment.h"

namespace zul {

// The announced release's published signature, once it has passed every
// check that needs no byte of the release.
struct signed_release {
  std::string tag;
  std::string url;   // of the release file
  std::string text;  // the signature as published
  signature sig;
  public_key key;  // the trusted key that made it
  signed_claim published;
};

// Fetches the release `release` signs one way after another (a patch from
// `installed`, the compressed copy, the release itself; one an earlier run
// left partly fetched first) until one gives the verified release, and puts
// it in place of the installed application. Returns the name of the way
// that did.
// The downloads are bounded by `transfer`, and together by `waits`; on
// Windows the release must carry the code signature of one of `publishers`.
outcome<std::string> install_release(transfer_session& session, const transfer_settings& transfer,
                                     wait_bounds& waits, const std::vector<std::string>& publishers,
                                     const signed_release& release, file_check& installed);

}  // namespace zul
