// What one item-location-week adds to the totals: the smaller of two price
// factors, its unit cost before and after a vendor-deal tier, its KPI
// contribution and its revenue. Shared by the evaluation, the weights, the
// rule totals and the outputs, so that every total sums the same terms.
#pragma once

#include "store/codes.h"
#include "store/problem.h"

// min(a, b) as the totals take it: a < b ? a : b.
inline double smaller(double a, double b) { return a < b ? a : b; }

// The unit cost of a week before any vendor-deal reduction.
inline double unitCost(const planProblem *problem, const ilNode *il, const iltNode *ilt) {
    return problem->costByTime == 1 ? ilt->weekCost : il->cost;
}

// A unit cost reduced by a vendor-deal tier: by the tier's value for
// DEAL_AMOUNT, by its fraction otherwise.
inline double dealUnitCost(double kappa, const vendorTier *deal) {
    if (deal->type == DEAL_AMOUNT) return kappa - deal->value;
    return kappa * (1.0 - deal->value);
}

// The KPI contribution of one item-location-week for KPI code k, with q
// units at unit price P and unit cost kappa.
inline double kpiContribution(const planProblem *problem, int32_t k, const ilNode *il, double q,
                              double P, double kappa) {
    if (k == KPI_RULE_UNITS) return q;
    if (k == KPI_RULE_REVENUE) return q * P;
    if (problem->useVat == 1) return (P / (1.0 + il->vat) - kappa) * q;
    return (P - kappa) * q;
}

// The revenue of q units at unit price P (without VAT when USEVAT is 1).
inline double weekRevenue(const planProblem *problem, const ilNode *il, double q, double P) {
    if (problem->useVat == 1) return q * P / (1.0 + il->vat);
    return q * P;
}
