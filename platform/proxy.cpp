#include "platform/proxy.h"

#ifdef _WIN32
#include "platform/windows/proxy.inc"
#else
#include "platform/posix/proxy.inc"
#endif
