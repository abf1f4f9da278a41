// The module's two globals and thin wrappers over the host's service vector.
// Every contact with the world outside the module goes through these; every
// layer may use them.
#pragma once

#include "kav/host_abi.h"

extern const kavServices *hostVector;
extern void *hostContext;


// Log through the host. The format is always one of the module's own
// constant strings; data reaches the log only as an argument.
#define hostLog(...) (hostVector->log.hostLog(__VA_ARGS__))

inline void *hostAlloc(kavPool *pool, size_t size, int flags) {
    return hostVector->memory.hostAlloc(pool, size, flags);
}
inline void hostFree(kavPool *pool, void *block) {
    if (block) hostVector->memory.hostFree(pool, block, -1, 4);
}
[[noreturn]] inline void hostEndProc(int code) {
    hostVector->control.hostEndProc(code, 0);
    __builtin_unreachable();
}
