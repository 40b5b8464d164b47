#include "platform/code_signature.h"

#ifdef _WIN32
#include "platform/windows/code_signature.inc"
#else
#include "platform/posix/code_signature.inc"
#endif
