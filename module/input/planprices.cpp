// PLANPRICE=: the price each item-location pair starts the plan from. Before
// the data set is read, non-original items take their current price as plan
// price, and original items without any item-location data are reported.
#include <cstring>

#include "store/codes.h"
#include "store/messages.h"
#include "store/roles.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/pool.h"
#include "store/pairindex.h"
#include "store/tables.h"

namespace {

// Each enumerator is both an index into values and, times the size of a double, the offset in the
// role table. PP_PRICE is 2, so its value is bound at byte 16.
enum { PP_ITEM, PP_LOC, PP_PRICE, PP_NVALUES };

// Context of preparePlanPrices and of onPlanPriceObservation alike: the first has values
// allocated, the second reads and clears them for each row.
struct planPriceRead {
    planProblem *problem;
    double *values;
};

// Walks the items in index order with next moving along the pair list beside them, so the list
// must be sorted by item index. Without the list the same results come from ilFind, at the cost of
// up to one lookup for each item and location.
void itemPass(planProblem *problem) {
    int32_t missing = 0;
    // The pairs of every item, from one sorted list when there is memory
    // for it, else by a lookup of every location.
    int32_t nPairs = 0, next = 0;
    ilNode **pairs = sortedPairs(problem, &nPairs);
    for (int32_t i = 0; i < problem->nItems; ++i) {
        // The pairs of item i are first up to, but not including, next. With item indexes 0, 0, 2
        // in the list, item 0 gets 0 to 2, item 1 the empty run 2 to 2, and item 2 gets 2 to 3.
        int32_t first = next;
        while (pairs && next < nPairs && pairs[next]->itemIdx == i) ++next;
        if (pairs && problem->items[i].isOrig != 1) {
            for (int32_t k = first; k < next; ++k) {
                // planPrice and price are set together throughout the reader; planPriceKind is
                // left alone here.
                pairs[k]->planPrice = pairs[k]->curPrice;
                pairs[k]->price = pairs[k]->curPrice;
            }
            continue;
        }
        if (problem->items[i].isOrig == 1) {
            // One pair at any location is enough. The scan below runs only without the list and
            // stops at the first hit.
            bool hasNode = pairs ? next > first : false;
            for (int32_t l = 0; !pairs && l < problem->nLocations && !hasNode; ++l)
                hasNode = ilFind(problem, i, l) != nullptr;
            if (hasNode) continue;
            ++missing;
            if (missing <= 10)
                hostLog("%2zOriginal item %d does not have il-data in all locations.",
                        problem->items[i].id);
        } else {
            // Reached only when there is no pair list, as the branch above has already dealt with
            // these items otherwise.
            for (int32_t l = 0; l < problem->nLocations; ++l) {
                ilNode *node = ilFind(problem, i, l);
                if (!node) continue;
                node->planPrice = node->curPrice;
                node->price = node->curPrice;
            }
        }
    }
    // Frees only the array of pointers; the nodes it points to live on and are found again by
    // ilFind.
    hostFree(problem->workPool, pairs);
    // Logged only when messages were held back: with 12 such items, ten are named and this line
    // gives 12.
    if (missing > 10) hostLog("%2z%d original items do not have il-data in all locations.", missing);
}

// Returns success for bad rows too, so they are reported and skipped. When a pair occurs more than
// once, the last accepted row wins.
int onPlanPriceObservation(void *context, int obsNum) {
    planPriceRead *r = (planPriceRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;

    // A missing price is not rejected here, because it has a meaning of its own further down.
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
            node->planPriceKind = PLAN_PRICE_CURRENT;
            node->planPrice = node->curPrice;
            node->price = node->curPrice;
        } else if (v[PP_PRICE] > 0.0) {
            // A price of zero or below falls to the last branch and leaves the node as it was,
            // including a price given by an earlier row.
            node->planPrice = v[PP_PRICE];
            node->price = v[PP_PRICE];
            node->planPriceKind = PLAN_PRICE_GIVEN;
        } else {
            hostLog("%2zFound an invalid plan price in plan price data set at observation %d.",
                    obsNum);
        }
    }
    memset(v, 0, PP_NVALUES * sizeof *v);
    return KAVRC_SUCCESSFUL;
}

// The observation buffer, one number per role.
int preparePlanPrices(void *context, inputRun *run) {
    planPriceRead *r = (planPriceRead *)context;
    return readerNumbers(run, &r->values, PP_NVALUES,
        "%1zInsufficient memory for reading plan price data set.", NOMEM_RECORD);
}

} // namespace

// itemPass has to run first: an accepted row then replaces the current price it set. In the other
// order it would overwrite the prices given for non-original items.
int readPlanPrices(planProblem *problem) {
    itemPass(problem);

    const size_t d = sizeof(double);
    const readerRole roles[PP_NVALUES] = {
        {ROLE_PLANPRICE_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Item variable in plan price data set is not specified.",
         "%1zThe Item variable in plan price data set must be numeric.", PP_ITEM * d},
        {ROLE_PLANPRICE_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Loc variable in plan price data set is not specified.",
         "%1zThe Loc variable in plan price data set must be numeric.", PP_LOC * d},
        {ROLE_PLANPRICE_PRICE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe price variable in plan price data set is not specified.",
         "%1zThe price variable in plan price data set must be numeric.", PP_PRICE * d},
    };
    const readerDef def = {
        .slot = SLOT_PLANPRICE, .minVars = 3, .maxVars = 3,
        .countMsg = "%1zPlan price data set should have 3 variables.",
        .roles = roles, .nRoles = PP_NVALUES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onPlanPriceObservation, .prepare = preparePlanPrices};
    planPriceRead r = {problem, nullptr};
    return runReader(problem, &def, &r);
}
