// The support levels a set of active vehicle categories delivers.
#pragma once

#include "store/problem.h"

// Support-level bit set delivered by a set of active vehicle categories.
int32_t vehicleSupportMask(planProblem *problem, int32_t categories);
