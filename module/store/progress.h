// Progress of long work, through the host's optional progress services.
// Each call does nothing when the host's vector does not hold the group or
// leaves a routine empty; reporting never changes what the module computes,
// logs or returns.
#pragma once

#include <cstdint>

#include "store/services.h"

// Read loops report every this many observations (and once at their end).
constexpr int kProgressReadEvery = 4096;

inline const kavProgressServices *progressServices() {
    if (!hostVector || !KAV_HAS_PROGRESS(hostVector)) return nullptr;
    return &hostVector->progress;
}

// An input data set: observations read so far and its observation count.
inline void progressRead(kavDataSet *ds, int64_t read, int64_t total) {
    const kavProgressServices *p = progressServices();
    if (p && p->progressRead) p->progressRead(ds, read, total);
}

// The search or an evaluation run: candidates evaluated so far and the
// number expected in all.
inline void progressSearch(int64_t done, int64_t total) {
    const kavProgressServices *p = progressServices();
    if (p && p->progressSearch) p->progressSearch(done, total);
}

// The number of combinations of k among n (k above n counts as n), capped
// at INT64_MAX: the candidates of a search over every combination.
inline int64_t progressCombinations(int64_t n, int64_t k) {
    if (n < 0) n = 0;
    if (k > n) k = n;
    if (k < 0) k = 0;
    if (k > n - k) k = n - k;
    int64_t c = 1;
    for (int64_t i = 1; i <= k; ++i) {
        // c * (n - k + i) / i is exact at every step; stop before it overflows.
        int64_t m = n - k + i;
        if (c > INT64_MAX / m) return INT64_MAX;
        c = c * m / i;
    }
    return c;
}
