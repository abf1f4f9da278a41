// The module's entry: the image-information record returned by mcn_main, and
// its one procedure entry.
#pragma once

#include "kav/host_abi.h"

extern const kavImageInfo &imageInfo;
extern const kavProcEntry procEntry;
extern "C" __attribute__((visibility("default"))) const kavImageInfo *
mcn_main(const kavServices *vector, void *context);
