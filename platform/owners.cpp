#include "platform/owners.h"

#ifdef _WIN32
#include "platform/windows/owners.inc"
#else
#include "platform/posix/owners.inc"
#endif
