/*
 * Prints the error and aborts when no session opens, so that callers get a usable session without
 * checking a result.
 */
#include "support/session.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zul::test {

zul::transfer_session new_session() {
  auto session = zul::transfer_session::open();
  if (!session) {
    std::fprintf(stderr, "%s\n", session.error().message.c_str());
    std::abort();
  }
  return std::move(*session);
}

}  // namespace zul::test
