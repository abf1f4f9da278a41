// Work spread over threads inside one evaluation of the main state: ranges
// of pairs or rows whose results do not touch each other. The calling thread
// takes a part too; the others call no host service.
#pragma once

#include <cstdint>

// Calls part(context, begin, end, worker) for consecutive ranges that cover
// [0, n), on up to `threads` threads (worker 0 is the calling thread), and
// returns when every part is done. With threads <= 1, or when no thread can
// be started, the calling thread does it all.
void parallelRanges(int32_t n, int32_t threads, void *context,
                    void (*part)(void *context, int32_t begin, int32_t end, int32_t worker));

// The worker threads a run may use: the host option THREADS, at least 1.
int32_t runThreads();
