// What one item-location-week adds to the totals (store/weekterms.h), and
// the vendor-deal tier the candidate-group items reach.
#pragma once

#include "store/problem.h"
#include "store/weekterms.h"

// The vendor-deal tier that the units of the candidate-group items reach
// (the last of the first ten tiers whose boundary they meet), -1 without
// tiers or below every one. With tiers, the unit total goes to *units when
// units is not NULL.
int32_t reachedVendorTier(planProblem *problem, double *units);
