// The evaluation runs: every candidate plan that a search would try is
// evaluated and handed to the run's sink with its KPI totals and each target
// rule's totals, so that the choice can be made elsewhere (the driver's sink
// writes them to SOLOUT= and TGTOUT=). Also the rule totals over a scope.
#include "engine/batch.h"
#include "engine/engine.h"
#include "engine/pricing.h"
#include "engine/search.h"
#include "store/codes.h"
#include "store/pairindex.h"
#include "store/progress.h"
#include "store/tables.h"

namespace {

// The batch's context is the run's sink; each plan goes to it with its
// number, discount and totals.
void handOn(planProblem *problem, void *context, int32_t solNum, double discount,
            const candidateResult *res) {
    const planSink *sink = (const planSink *)context;
    sink->take(problem, sink->context, solNum, discount, res->kpi, res->totals);
}

// One-candidate plans are numbered by their group from 1; a percent grid
// point's discount is given in percent.
void visitOneSpot(planProblem *problem, void *context, const double *, int32_t group,
                  int32_t point, const candidateResult *res) {
    double discount = 0.0;
    if (point >= 0) {
        discount = problem->gridPoints[point];
        if (problem->candRules && problem->candRules[group].prValType == PRVAL_PERCENT)
            discount *= 100.0;
    }
    handOn(problem, context, group + 1, discount, res);
}

// Combinations are numbered from 1 in the order they come.
void visitCombination(planProblem *problem, void *context, const double *, int32_t number,
                      int32_t, const candidateResult *res) {
    handOn(problem, context, number, 0.0, res);
}

} // namespace

void itemScopeTotals(planProblem *problem, int32_t item, const groupRec *locs, int32_t k,
                     int priceRule, double *total, double *revenue) {
    double T = *total, R = *revenue;
    for (int32_t b = 0; b < locs->nMembers; ++b) {
        forEachPairWeek(problem, item, locs->members[b], [&](const ilNode *il, const iltNode *ilt) {
            double q = ilt->demand;
            double P = priceRule == PRICE_SMALLER
                           ? il->price * smaller(ilt->priceFactor, 1.0 - il->discount)
                           : il->price * ilt->priceFactor * (1.0 - il->discount);
            T += kpiContribution(problem, k, il, q, P, unitCost(problem, il, ilt));
            if (k == KPI_RULE_MARGINPERCENT) R += weekRevenue(problem, il, q, P);
        });
    }
    *total = T;
    *revenue = R;
}

void scopeTotals(planProblem *problem, const kpiTarget *t, int priceRule, double *total,
                 double *revenue) {
    const groupRec *ig = &problem->itemGroups[t->itemGroupIdx];
    const groupRec *lg = &problem->locGroups[t->locGroupIdx];
    double T = 0.0, R = 0.0;
    for (int32_t a = 0; a < ig->nMembers; ++a) {
        int32_t i = ig->members[a];
        if (problem->items[i].isOrig == 0) continue;
        itemScopeTotals(problem, i, lg, t->kpi, priceRule, &T, &R);
    }
    *total = T;
    *revenue = R;
}

void targetTotals(planProblem *problem, const kpiTarget *t, double *total,
                  double *revenue) {
    scopeTotals(problem, t, PRICE_PRODUCT, total, revenue);
}

void evaluateOneSpotPlans(planProblem *problem, const planSink *sink) {
    bool grid = problem->vehicleType != VEHICLE_SUPPORTONLY;
    for (int32_t g = 0; g < problem->nCandGroups; ++g) problem->decision[g] = 0.0;
    if (grid) {
        int32_t n = nGridPoints(problem);
        for (int32_t p = 0; p < n; ++p) problem->decision[problem->nCandGroups + p] = 0.0;
    }
    candidateBatch batch;
    batchBegin(problem, &batch, SAVED_DEMAND_REPLACE, CAND_PRODUCT_TOTALS, visitOneSpot,
               (void *)sink);
    enumerateOneSpot(problem, &batch);
    batchEnd(&batch);
}

void evaluateCombinationPlans(planProblem *problem, const planSink *sink) {
    bool grid = problem->vehicleType != VEHICLE_SUPPORTONLY;
    candidateBatch batch;
    batchBegin(problem, &batch, SAVED_DEMAND_KEEP, CAND_PRODUCT_TOTALS, visitCombination,
               (void *)sink);
    int32_t nFree = problem->nFreeCandGroups < problem->nCandGroups ? problem->nFreeCandGroups
                                                                    : problem->nCandGroups;
    batchExpect(&batch, progressCombinations(nFree, problem->spotsNumber), true);
    firstCombination(problem);
    for (int32_t number = 1;; ++number) {
        if (grid) combinationGridPoints(problem);
        batchAdd(&batch, number, -1);
        if (!nextCombination(problem)) break;
    }
    batchEnd(&batch);
}
