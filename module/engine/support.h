// The support of promotions: which support levels a week of a pair gets
// from the vehicles, and the sum of an elasticity row over a set of levels.
// Shared by the evaluation through the tables and the compiled one.
#pragma once

#include <cmath>
#include <cstdint>

#include "store/problem.h"

inline bool hasLevel(int32_t bits, int32_t level) {
    return level < 32 && ((uint32_t)bits & (UINT32_C(1) << level)) != 0;
}

// Σ(E, S): E[l] over the levels l in S other than the price level whose
// elasticity exceeds the tolerance, in level order.
inline double supportSumOver(int32_t nLevels, int32_t priceIdx, const double *e, int32_t bits) {
    double s = 0.0;
    for (int32_t l = 0; l < nLevels; ++l) {
        if (l == priceIdx) continue;
        if (!(std::fabs(e[l]) > kEps)) continue;
        if (!hasLevel(bits, l)) continue;
        s += e[l];
    }
    return s;
}

inline int32_t weekCats(const planProblem *problem, int32_t w) {
    return problem->weekVehCats ? problem->weekVehCats[w] : 0;
}

// The support the vehicles deliver to a promoted pair at location k in week
// w whose week holds the initial assignment bits assign. locationMask is
// the mask of location k for vehicles limited to locations but not to weeks.
int32_t activeSupportSet(planProblem *problem, int32_t assign, int32_t k, int32_t w,
                         int32_t locationMask);
