// PLANPRICE=: the price each item-location pair starts the plan from. Before
// the data set is read, non-original items take their current price as plan
// price, and original items without any item-location data are reported.
#include <cstring>

#include "store/messages.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/reading.h"
#include "store/pool.h"
#include "store/pairindex.h"
#include "store/tables.h"

namespace {

enum { PP_ITEM, PP_LOC, PP_PRICE, PP_NVALUES };

struct planPriceRead {
    planProblem *problem;
    double *values;
};

void itemPass(planProblem *problem) {
    int32_t missing = 0;
    // The pairs of every item, from one sorted list when there is memory
    // for it, else by a lookup of every location.
    int32_t nPairs = 0, next = 0;
    ilNode **pairs = sortedPairs(problem, &nPairs);
    for (int32_t i = 0; i < problem->nItems; ++i) {
        int32_t first = next;
        while (pairs && next < nPairs && pairs[next]->itemIdx == i) ++next;
        if (pairs && problem->items[i].isOrig != 1) {
            for (int32_t k = first; k < next; ++k) {
                pairs[k]->planPrice = pairs[k]->curPrice;
                pairs[k]->price = pairs[k]->curPrice;
            }
            continue;
        }
        if (problem->items[i].isOrig == 1) {
            bool hasNode = pairs ? next > first : false;
            for (int32_t l = 0; !pairs && l < problem->nLocations && !hasNode; ++l)
                hasNode = ilFind(problem, i, l) != nullptr;
            if (hasNode) continue;
            ++missing;
            if (missing <= 10)
                hostLog("%2zOriginal item %d does not have il-data in all locations.",
                        problem->items[i].id);
        } else {
            for (int32_t l = 0; l < problem->nLocations; ++l) {
                ilNode *node = ilFind(problem, i, l);
                if (!node) continue;
                node->planPrice = node->curPrice;
                node->price = node->curPrice;
            }
        }
    }
    hostFree(problem->workPool, pairs);
    if (missing > 10) hostLog("%2z%d original items do not have il-data in all locations.", missing);
}

int onPlanPriceObservation(void *context, int obsNum) {
    planPriceRead *r = (planPriceRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;

    if (isMissing(v[PP_ITEM]) || isMissing(v[PP_LOC])) {
        hostLog("%2zFound a missing value in plan price data set at observation %d.", obsNum);
    } else {
        int32_t item = idMapFind(problem, TABLE_ITEM_MAP, truncId(v[PP_ITEM]));
        int32_t loc = idMapFind(problem, TABLE_LOC_MAP, truncId(v[PP_LOC]));
        ilNode *node = nullptr;
        if (item < 0 || loc < 0) {
            hostLog("%2zFound an invalid item/location id in plan price data set at observation %d.",
                    obsNum);
        } else if (!(node = ilFind(problem, item, loc))) {
            hostLog("%2zFound an invalid IL in plan price data set at observation %d.", obsNum);
        } else if (isMissing(v[PP_PRICE])) {
            // No price given: the current price stands, whatever came before.
            node->planPriceKind = 2;
            node->planPrice = node->curPrice;
            node->price = node->curPrice;
        } else if (v[PP_PRICE] > 0.0) {
            node->planPrice = v[PP_PRICE];
            node->price = v[PP_PRICE];
            node->planPriceKind = 1;
        } else {
            hostLog("%2zFound an invalid plan price in plan price data set at observation %d.",
                    obsNum);
        }
    }
    memset(v, 0, PP_NVALUES * sizeof *v);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readPlanPrices(planProblem *problem) {
    itemPass(problem);

    kavDataSet *ds;
    int varCount;
    int rc = openInput(problem, SLOT_PLANPRICE, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 3) {
        hostLog("%1zPlan price data set should have 3 variables.");
        return KAVRC_SYNTAXERROR;
    }

    roleVar roles[PP_NVALUES];
    if ((rc = requireRole(problem, ds, 123, KAV_VAR_NUMERIC,
                          "%1zThe Item variable in plan price data set is not specified.",
                          "%1zThe Item variable in plan price data set must be numeric.",
                          &roles[PP_ITEM])) ||
        (rc = requireRole(problem, ds, 124, KAV_VAR_NUMERIC,
                          "%1zThe Loc variable in plan price data set is not specified.",
                          "%1zThe Loc variable in plan price data set must be numeric.",
                          &roles[PP_LOC])) ||
        (rc = requireRole(problem, ds, 125, KAV_VAR_NUMERIC,
                          "%1zThe price variable in plan price data set is not specified.",
                          "%1zThe price variable in plan price data set must be numeric.",
                          &roles[PP_PRICE])))
        return rc;

    double *values =
        (double *)poolBlock(problem, problem->workPool, PP_NVALUES * sizeof(double));
    if (!values) {
        hostLog("%1zInsufficient memory for reading plan price data set.");
        recordMessage(problem, 351, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }

    boundVar vars[PP_NVALUES];
    for (int k = 0; k < PP_NVALUES; ++k) vars[k] = {roles[k].varNum, &values[k], 0};
    kavReader *reader;
    if ((rc = createBoundReader(SLOT_PLANPRICE, ds, varCount, vars, PP_NVALUES, 8, &reader))) {
        poolRelease(problem->workPool, values);
        return rc;
    }

    planPriceRead r = {problem, values};
    rc = readObservations(ds, reader, onPlanPriceObservation, &r);
    poolRelease(problem->workPool, values);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
