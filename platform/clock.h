// The wall clock.
#pragma once

namespace zul::platform {

// Wall-clock time in seconds since 1970-01-01 00:00 UTC, on every system.
double now_seconds();

}  // namespace zul::platform
