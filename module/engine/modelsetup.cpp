// The engine's working data once the model readers have filled the store:
// the sub-problems of the share model, the cross-effect matrix and support
// masks, the evaluation prices; then the decision vector. The driver calls
// these between the readers (frame/driver.cpp, readModelPhase).
#include <cstring>

#include "engine/compiled.h"
#include "engine/engine.h"
#include "store/codes.h"
#include "store/messages.h"
#include "store/pool.h"
#include "store/services.h"
#include "store/tables.h"

// The sub-problems of the share model, one per model group: a group without
// time shares has no base forecast, so its pairs are dropped; every group
// gets its four working arrays.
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

// The support masks that depend on neither location nor week, or on the
// week only, worked out once instead of for every evaluation.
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

void setEvalPrices(planProblem *problem, int mode) {
    const pairIndex *index = problem->pairs;
    if (index) {
        for (int32_t p = 0; p < index->nPairs; ++p) {
            ilNode *node = index->pairNode[p];
            node->price = (mode == EVAL_AT_CURRENT_PRICES || !(node->planPrice > 0.0))
                              ? node->curPrice
                              : node->planPrice;
        }
    } else {
        for (int32_t k = 0; k < problem->nLocations; ++k)
            for (int32_t i = 0; i < problem->nItems; ++i) {
                ilNode *node = ilFind(problem, i, k);
                if (!node) continue;
                node->price = (mode == EVAL_AT_CURRENT_PRICES || !(node->planPrice > 0.0))
                                  ? node->curPrice
                                  : node->planPrice;
            }
    }
    bindEvalPrices(problem);
}

int allocCrossMatrix(planProblem *problem) {
    problem->crossMatrix = (double *)problemAlloc(
        problem, (int64_t)problem->nItems * problem->nSupportLevels * (int64_t)sizeof(double));
    return problem->crossMatrix ? KAVRC_SUCCESSFUL : KAVRC_OUTOFMEMORY;
}

int setUpDecisionVector(planProblem *problem) {
    int64_t length = (int64_t)problem->nCandGroups + 2 * (int64_t)problem->nTargets + 2;
    if (problem->vehicleType != VEHICLE_SUPPORTONLY) length += nGridPoints(problem);
    double *decision = length <= INT32_MAX
                           ? (double *)hostAlloc(hostVector->memory.hostHeap,
                                                 (size_t)length * sizeof(double), KAV_ALLOC_PLAIN)
                           : nullptr;
    if (!decision) {
        hostLog("%1zInsufficient memory for initializing mathematical model.");
        int mrc = recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_OUTOFMEMORY;
    }
    // Cleared, so that a run without a search reports the plan without
    // promotion.
    for (int64_t n = 0; n < length; ++n) decision[n] = 0.0;
    problem->decision = decision;
    problem->decisionLen = (int32_t)length;
    return KAVRC_SUCCESSFUL;
}
