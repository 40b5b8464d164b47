// The transfer session of the tests that download in-process.
#pragma once

#include "transfer/session.h"

namespace zul::test {

// A transfer session for a test's downloads; a failure to make one fails
// the test program.
zul::transfer_session new_session();

}  // namespace zul::test
