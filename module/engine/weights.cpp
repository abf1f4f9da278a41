// Candidate group weights and the target violation of the current plan.
//
// A group's weight is the sum of its member items' weights. An item's weight
// adds up, over the target rules the current plan violates, the item's share
// of the rule's KPI times the rule's relative degree of violation, and then
// the item's own objective contribution scaled by nTargets / (revenue / 100).
#include "engine/engine.h"
#include "engine/pricing.h"
#include "engine/search.h"
#include "store/codes.h"
#include "store/messages.h"
#include "store/pairindex.h"
#include "store/pool.h"
#include "store/services.h"
#include "store/tables.h"

namespace {

const char kNoMemoryGroups[] = "%1zInsufficient memory for processing candidate groups.";

// Relative degree of violation of a rule with total T and revenue R;
// false when the rule is not violated (or skipped).
bool violationDegree(int32_t k, double L, double U, double T, double R, double *d) {
    const double D = kNoUpperBound;
    if (k == KPI_RULE_MARGINPERCENT) {
        if (U < D && T > U * R) {
            if (R > 1.0) {
                *d = U > 0.01 ? T / (U * R) - 1.0 : T / R - U;
            } else {
                *d = T - U;
                if (*d <= 0.0) return false;
            }
            return true;
        }
        if (L > -D && T < L * R) {
            if (R > 1.0) {
                *d = L > 0.01 ? 1.0 - T / (R * L) : L - T / R;
            } else {
                *d = L - T;
                if (*d <= 0.0) return false;
            }
            return true;
        }
        return false;
    }
    if (U < D && T > U) {
        *d = U > 1.0 ? T / U - 1.0 : T - U;
        return true;
    }
    if (L > -D && T < L) {
        *d = L > 1.0 ? 1.0 - T / L : L - T;
        return true;
    }
    return false;
}

inline void swapWeights(candWeight *a, candWeight *b) {
    candWeight t = *a;
    *a = *b;
    *b = t;
}

// Descending quicksort; the order of equal weights is the one this exact
// partition leaves. Recurses into the smaller side only.
void sortWeights(candWeight *w, int32_t lo, int32_t hi) {
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        double pivot = w[mid].weight;
        int32_t i = lo, j = hi;
        while (i <= j) {
            bool stop = false;
            while (w[i].weight >= pivot) {
                ++i;
                if (i > j) {
                    stop = true;
                    break;
                }
            }
            if (stop) break;
            while (w[j].weight < pivot) {
                --j;
                if (j < i) {
                    stop = true;
                    break;
                }
            }
            if (stop) break;
            swapWeights(&w[i], &w[j]);
            if (mid == j) mid = i;
            ++i;
            --j;
        }
        // The pivot record keeps j at or above lo; should it ever not, the
        // pivot stays at lo and the rest of the range is sorted.
        if (j < lo) {
            j = lo;
            i = lo + 1;
        }
        swapWeights(&w[mid], &w[j]);
        if ((j - 1 - lo) < (hi - i)) {
            sortWeights(w, lo, j - 1);
            lo = i;
        } else {
            sortWeights(w, i, hi);
            hi = j - 1;
        }
    }
}

int noMemory(planProblem *problem) {
    hostLog(kNoMemoryGroups);
    recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
    return KAVRC_OUTOFMEMORY;
}

} // namespace

bool groupHasGridPoints(const planProblem *problem, int32_t g) {
    if (problem->vehicleType == VEHICLE_SUPPORTONLY || !problem->gridStart) return true;
    return problem->gridStart[g + 1] > problem->gridStart[g];
}

int32_t groupGridCount(const planProblem *problem, int32_t g) {
    if (!problem->gridStart) return 0;
    return problem->gridStart[g + 1] - problem->gridStart[g];
}

int weighCandGroups(planProblem *problem) {
    // An item's weight is its share in the target rules it breaks plus its
    // objective value; with target rules the objective part is scaled to
    // the number of rules per hundred of base revenue.
    double scale = 1.0;
    if (problem->nTargets >= 1)
        scale = (double)problem->nTargets / (problem->kpiTotals[KPI_REVENUE] / 100.0);

    // Each item's weight and its value in the rule or objective at hand.
    int64_t nItems = problem->nItems > 0 ? problem->nItems : 1;
    double *itemWeight =
        (double *)poolBlock(problem, problem->workPool, nItems * (int64_t)sizeof(double));
    double *itemValue =
        (double *)poolBlock(problem, problem->workPool, nItems * (int64_t)sizeof(double));
    if (!itemWeight || !itemValue) {
        poolRelease(problem->workPool, itemWeight);
        poolRelease(problem->workPool, itemValue);
        return noMemory(problem);
    }
    for (int32_t i = 0; i < problem->nItems; ++i) itemWeight[i] = 0.0;

    // The target part: every rule the plan breaks adds, to each item of its
    // scope, the item's total times the rule's degree of violation.
    for (int32_t t = 0; t < problem->nTargets; ++t) {
        const kpiTarget *rule = &problem->targets[t];
        const groupRec *ig = &problem->itemGroups[rule->itemGroupIdx];
        const groupRec *lg = &problem->locGroups[rule->locGroupIdx];
        int32_t k = rule->kpi;
        double T = 0.0, R = 0.0;
        for (int32_t a = 0; a < ig->nMembers; ++a) {
            int32_t i = ig->members[a];
            if (problem->items[i].isOrig == 0) continue;
            double sum = 0.0;
            itemScopeTotals(problem, i, lg, k, PRICE_PRODUCT, &sum, &R);
            itemValue[i] = sum;
            T += sum;
        }
        double d;
        if (!violationDegree(k, rule->lowerBound, rule->upperBound, T, R, &d)) continue;
        for (int32_t a = 0; a < ig->nMembers; ++a) {
            int32_t i = ig->members[a];
            if (problem->items[i].isOrig == 0) continue;
            itemWeight[i] += d * itemValue[i];
        }
    }

    // The vendor-deal tier the plan reaches; the unit total of the candidate-group items is
    // left in the units KPI.
    int32_t tier = reachedVendorTier(problem, &problem->kpiTotals[KPI_UNITS]);

    // The objective part, at the unit cost the tier reduces.
    int32_t k = problem->objective;
    for (int32_t i = 0; i < problem->nItems; ++i) {
        itemValue[i] = 0.0;
        const itemRec *item = &problem->items[i];
        if (item->isOrig == 0) continue;
        double sum = 0.0;
        forEachItemWeek(problem, i, [&](const ilNode *il, const iltNode *ilt) {
            double kappa = unitCost(problem, il, ilt);
            if (tier >= 0 && item->candGroupIdx >= 0)
                kappa = dealUnitCost(kappa, &problem->vendorTiers[tier]);
            double P = il->price * ilt->priceFactor * (1.0 - il->discount);
            sum += kpiContribution(problem, k, il, ilt->demand, P, kappa);
        });
        itemValue[i] = sum;
        itemWeight[i] += scale * sum;
    }

    // A candidate group weighs the sum of its items' weights; a group without
    // grid points weighs -1.
    if (!problem->candWeights) {
        int64_t n = problem->nCandGroups > 0 ? problem->nCandGroups : 1;
        problem->candWeights = (candWeight *)problemAlloc(problem, n * (int64_t)sizeof(candWeight));
        if (!problem->candWeights) {
            poolRelease(problem->workPool, itemWeight);
            poolRelease(problem->workPool, itemValue);
            return noMemory(problem);
        }
    }
    for (int32_t g = 0; g < problem->nCandGroups; ++g) {
        candWeight *cw = &problem->candWeights[g];
        cw->group = g;
        if (!groupHasGridPoints(problem, g)) {
            cw->weight = -1.0;
            continue;
        }
        const groupRec *cg = &problem->candGroups[g];
        double sum = 0.0;
        for (int32_t a = 0; a < cg->nMembers; ++a) sum += itemWeight[cg->members[a]];
        cw->weight = sum;
    }
    poolRelease(problem->workPool, itemWeight);
    poolRelease(problem->workPool, itemValue);

    // Heaviest first: the greedy search keeps the heaviest groups.
    if (problem->nCandGroups > 1) sortWeights(problem->candWeights, 0, problem->nCandGroups - 1);
    return KAVRC_SUCCESSFUL;
}

void addRuleViolation(const kpiTarget *rule, double T, double R, double *violation) {
    const double D = kNoUpperBound;
    const double L = rule->lowerBound, U = rule->upperBound;
    if (rule->kpi == KPI_RULE_MARGINPERCENT) {
        if (U < D && T > U * R) *violation += T - U * R;
        if (L > -D && T < L * R) *violation += L * R - T;
    } else {
        if (U < D && T > U) *violation += T - U;
        if (L > -D && T < L) *violation += L - T;
    }
}

double targetViolation(planProblem *problem) {
    double violation = 0.0;
    for (int32_t t = 0; t < problem->nTargets; ++t) {
        const kpiTarget *rule = &problem->targets[t];
        double T, R;
        scopeTotals(problem, rule, PRICE_SMALLER, &T, &R);
        addRuleViolation(rule, T, R, &violation);
    }
    return violation;
}
