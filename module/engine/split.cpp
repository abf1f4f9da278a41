// The evaluation runs: every candidate plan that a search would try is
// evaluated and written, its objective KPI to SOLOUT= and each target rule's
// total to TGTOUT=, so that the choice can be made elsewhere.
#include "engine/batch.h"
#include "engine/engine.h"
#include "engine/pricing.h"
#include "engine/search.h"
#include "output/writer.h"
#include "store/progress.h"
#include "store/services.h"
#include "store/ids.h"
#include "store/slots.h"
#include "store/pairindex.h"
#include "store/tables.h"

namespace {

const char kNoSolout[] = "%1zNo SOLOUT data set is specified, so no solution output.";
const char kNoTgtout[] = "%1zNo TGTOUT data set is specified, so no target value output.";

// One open pair of outputs and the positions of their optional variables.
struct splitOutputs {
    outWriter sol;
    outWriter tgt;
    double solValues[4];
    double tgtValues[5];
    int32_t solRevenue;  // index in solValues, -1 when absent
    int32_t solDiscount; // likewise
    int32_t tgtDiscount; // index in tgtValues, -1 when absent
    int32_t tgtFirst;    // index of TargetNum
    int32_t solNum;
};

int openSolution(planProblem *problem, splitOutputs *s, bool withDiscount) {
    outVarDef vars[4];
    int32_t n = 0;
    vars[n++] = {"SolNum", "SolNum"};
    vars[n++] = {"ObjValue", "objVal"};
    s->solRevenue = -1;
    s->solDiscount = -1;
    if (problem->objective == 3) {
        s->solRevenue = n;
        vars[n++] = {"Revenue", "Revenue"};
    }
    if (withDiscount) {
        s->solDiscount = n;
        vars[n++] = {"Discount", "Discount"};
    }
    return beginOutput(problem, SLOT_SOLOUT, kNoSolout, vars, n, s->solValues, &s->sol);
}

int openTargets(planProblem *problem, splitOutputs *s, bool withDiscount) {
    outVarDef vars[5];
    int32_t n = 0;
    vars[n++] = {"SolNum", "SolNum"};
    s->tgtDiscount = -1;
    if (withDiscount) {
        s->tgtDiscount = n;
        vars[n++] = {"Discount", "Discount"};
    }
    s->tgtFirst = n;
    vars[n++] = {"TargetNum", "TargetNum"};
    vars[n++] = {"TargetValue", "targetVal"};
    vars[n++] = {"TargetRev", "TargetRev"};
    return beginOutput(problem, SLOT_TGTOUT, kNoTgtout, vars, n, s->tgtValues, &s->tgt);
}

// The observations of an evaluated plan: one per target rule to TGTOUT=,
// then one to SOLOUT=.
void writeCandidate(planProblem *problem, splitOutputs *s, double discount,
                    const candidateResult *res) {
    const double *kpi = res->kpi;
    double objective = problem->objective == 1   ? kpi[KPI_REVENUE]
                       : problem->objective == 4 ? kpi[KPI_UNITS]
                                                 : kpi[KPI_MARGIN];
    s->solValues[0] = (double)s->solNum;
    s->solValues[1] = objective;
    if (s->solRevenue >= 0)
        s->solValues[s->solRevenue] =
            problem->useVat == 1 ? kpi[KPI_REVENUE_EXVAT] : kpi[KPI_REVENUE];
    if (s->solDiscount >= 0) s->solValues[s->solDiscount] = discount;

    for (int32_t t = 0; t < problem->nTargets; ++t) {
        const kpiTarget *rule = &problem->targets[t];
        double T = res->totals[2 * t], R = res->totals[2 * t + 1];
        s->tgtValues[0] = (double)s->solNum;
        if (s->tgtDiscount >= 0) s->tgtValues[s->tgtDiscount] = discount;
        s->tgtValues[s->tgtFirst] = (double)rule->obsNum;
        s->tgtValues[s->tgtFirst + 1] = T;
        s->tgtValues[s->tgtFirst + 2] = R;
        writeObservation(&s->tgt);
    }
    writeObservation(&s->sol);
}

void visitOneSpot(planProblem *problem, void *context, const double *, int32_t group,
                  int32_t point, const candidateResult *res) {
    splitOutputs *s = (splitOutputs *)context;
    s->solNum = group + 1;
    double discount = 0.0;
    if (point >= 0) {
        discount = problem->gridPoints[point];
        if (problem->candRules && problem->candRules[group].prValType == 2) discount *= 100.0;
    }
    writeCandidate(problem, s, discount, res);
}

// Combinations are numbered from 1 in the order they come.
void visitCombination(planProblem *problem, void *context, const double *, int32_t number,
                      int32_t, const candidateResult *res) {
    splitOutputs *s = (splitOutputs *)context;
    s->solNum = number;
    writeCandidate(problem, s, 0.0, res);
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
            if (k == 3) R += weekRevenue(problem, il, q, P);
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

int runOneSpotSplit(planProblem *problem) {
    bool grid = problem->vehicleType != 0;
    splitOutputs s = {};
    int rc = openSolution(problem, &s, grid);
    if (rc != KAVRC_SUCCESSFUL || !s.sol.out) return rc;
    rc = openTargets(problem, &s, grid);
    if (rc != KAVRC_SUCCESSFUL || !s.tgt.out) {
        endOutput(&s.sol);
        return rc;
    }

    for (int32_t g = 0; g < problem->nCandGroups; ++g) problem->decision[g] = 0.0;
    if (grid) {
        int32_t n = nGridPoints(problem);
        for (int32_t p = 0; p < n; ++p) problem->decision[problem->nCandGroups + p] = 0.0;
    }
    candidateBatch batch;
    batchBegin(problem, &batch, 0, CAND_PRODUCT_TOTALS, visitOneSpot, &s);
    enumerateOneSpot(problem, &batch);
    batchEnd(&batch);

    int rcTgt = endOutput(&s.tgt);
    int rcSol = endOutput(&s.sol);
    return rcTgt != KAVRC_SUCCESSFUL ? rcTgt : rcSol;
}

int runSOfPSplit(planProblem *problem) {
    bool grid = problem->vehicleType != 0;
    splitOutputs s = {};
    int rc = openSolution(problem, &s, false);
    if (rc != KAVRC_SUCCESSFUL || !s.sol.out) return rc;
    if (problem->nTargets >= 1) {
        rc = openTargets(problem, &s, false);
        if (rc != KAVRC_SUCCESSFUL || !s.tgt.out) {
            endOutput(&s.sol);
            return rc;
        }
    }

    candidateBatch batch;
    batchBegin(problem, &batch, 1, CAND_PRODUCT_TOTALS, visitCombination, &s);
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

    int rcTgt = endOutput(&s.tgt);
    int rcSol = endOutput(&s.sol);
    return rcTgt != KAVRC_SUCCESSFUL ? rcTgt : rcSol;
}
