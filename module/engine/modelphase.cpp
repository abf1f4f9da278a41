// The demand-model phase of a run: the model readers, the sub-problems of
// the share model, the cross-effect matrix and support masks, the base
// evaluation at current prices, the switch to plan prices and the KPI target
// rules; then the decision vector.
#include <cstring>

#include "engine/compiled.h"
#include "engine/engine.h"
#include "store/messages.h"
#include "store/services.h"
#include "input/readers.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Step 4 for every model group: groups without time shares lose their
// pairs; every group gets its four working arrays.
int buildSubProblems(planProblem *problem) {
    const int64_t weekBytes = (int64_t)problem->nWeeks * (int64_t)sizeof(double);
    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        modelGroup *group = &problem->modelGroups[g];
        double sum = 0.0;
        for (int32_t w = 0; group->timeShare && w < problem->nWeeks; ++w)
            sum += group->timeShare[w];
        if (sum < kEps) {
            hostLog("%2zModel group (%d, %d) has 0 base forecast. All its ilNodes are ignored.",
                    group->parentProd, group->parentGeo);
            for (const intNode *it = group->itemList; it; it = it->next)
                for (const intNode *lt = group->locList; lt; lt = lt->next)
                    dropIlPair(problem, it->value, lt->value);
        }
        group->groupDemand = (double *)problemAlloc(problem, weekBytes);
        group->shareRatio =
            group->groupDemand ? (double *)problemAlloc(problem, weekBytes) : nullptr;
        group->memberDemand =
            group->shareRatio ? (double *)problemAlloc(problem, weekBytes) : nullptr;
        group->supportDemand =
            group->memberDemand
                ? (double *)problemAlloc(problem, (int64_t)problem->nSupportLevels * weekBytes)
                : nullptr;
        if (!group->supportDemand) {
            hostLog("%1zInsufficient memory for creating sub problems.");
            return KAVRC_OUTOFMEMORY;
        }
    }
    return KAVRC_SUCCESSFUL;
}

// Step 6: the support masks that depend on neither location nor week, or on
// the week only.
int precomputeSupportMasks(planProblem *problem) {
    if (problem->vehByLocation != 0) return KAVRC_SUCCESSFUL;
    if (problem->vehByWeek == 0) {
        int32_t cats = (problem->weekVehCats && problem->nWeeks > 0) ? problem->weekVehCats[0] : 0;
        problem->defaultSupportMask = vehicleSupportMask(problem, cats);
        return KAVRC_SUCCESSFUL;
    }
    problem->weekSupportMask =
        (int32_t *)problemAlloc(problem, (int64_t)problem->nWeeks * (int64_t)sizeof(int32_t));
    if (!problem->weekSupportMask) return KAVRC_OUTOFMEMORY;
    for (int32_t w = 0; w < problem->nWeeks; ++w)
        problem->weekSupportMask[w] =
            vehicleSupportMask(problem, problem->weekVehCats ? problem->weekVehCats[w] : 0);
    return KAVRC_SUCCESSFUL;
}

} // namespace

void setEvalPrices(planProblem *problem, int mode) {
    const pairIndex *index = problem->pairs;
    if (index) {
        for (int32_t p = 0; p < index->nPairs; ++p) {
            ilNode *node = index->pairNode[p];
            node->price =
                (mode == 1 || !(node->planPrice > 0.0)) ? node->curPrice : node->planPrice;
        }
    } else {
        for (int32_t k = 0; k < problem->nLocations; ++k)
            for (int32_t i = 0; i < problem->nItems; ++i) {
                ilNode *node = ilFind(problem, i, k);
                if (!node) continue;
                node->price =
                    (mode == 1 || !(node->planPrice > 0.0)) ? node->curPrice : node->planPrice;
            }
    }
    bindEvalPrices(problem);
}

int readModelPhase(planProblem *problem) {
    int rc;
    if ((rc = readModelGroups(problem)) != KAVRC_SUCCESSFUL) return rc;
    if ((rc = readOwnElasticities(problem)) != KAVRC_SUCCESSFUL) return rc;
    if (problem->compactCrossEffect == 1) {
        if ((rc = readAttributes(problem)) != KAVRC_SUCCESSFUL) return rc;
        if ((rc = readCrossElasticities(problem)) != KAVRC_SUCCESSFUL) return rc;
    }
    if (problem->shareModel == 1) {
        if ((rc = readShareModel(problem)) != KAVRC_SUCCESSFUL) return rc;
        if ((rc = readTimeShare(problem)) != KAVRC_SUCCESSFUL) return rc;
        if ((rc = buildSubProblems(problem)) != KAVRC_SUCCESSFUL) return rc;
    }
    problem->crossMatrix = (double *)problemAlloc(
        problem, (int64_t)problem->nItems * problem->nSupportLevels * (int64_t)sizeof(double));
    if (!problem->crossMatrix) return KAVRC_OUTOFMEMORY;
    if ((rc = precomputeSupportMasks(problem)) != KAVRC_SUCCESSFUL) return rc;
    // The tables are final now. Without memory for the compiled evaluation
    // the run evaluates through the tables, only slower.
    if (compileEvaluation(problem) != KAVRC_SUCCESSFUL)
        hostLog("Not enough memory for the compiled evaluation; the plans are evaluated "
                "through the keyed tables.");
    setEvalPrices(problem, 1);
    if ((rc = SetSubKPI(problem, 1, 0)) != KAVRC_SUCCESSFUL) return rc;
    setEvalPrices(problem, 2);
    return readKpiTargets(problem, targetBaseValues);
}

int setUpDecisionVector(planProblem *problem) {
    int64_t length = (int64_t)problem->nCandGroups + 2 * (int64_t)problem->nTargets + 2;
    if (problem->vehicleType != 0) length += nGridPoints(problem);
    double *decision = length <= INT32_MAX
                           ? (double *)hostAlloc(hostVector->memory.hostHeap,
                                                 (size_t)length * sizeof(double), KAV_ALLOC_PLAIN)
                           : nullptr;
    if (!decision) {
        hostLog("%1zInsufficient memory for initializing mathematical model.");
        int mrc = recordMessage(problem, 351, -1, -1, -1);
        return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_OUTOFMEMORY;
    }
    // Cleared, so that a run without a search reports the plan without
    // promotion.
    for (int64_t n = 0; n < length; ++n) decision[n] = 0.0;
    problem->decision = decision;
    problem->decisionLen = (int32_t)length;
    return KAVRC_SUCCESSFUL;
}
