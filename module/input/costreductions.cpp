// COSTRED=: cost reductions by week. Every item-location-week starts at its
// pair's cost; each row lowers it for a selection of items and locations and
// a range of weeks, by a percentage (COSTRED_PERCENT) or an amount
// (COSTRED_AMOUNT).
#include "store/codes.h"
#include "store/roles.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "input/selection.h"
#include "store/pairindex.h"
#include "store/tables.h"

namespace {

// Lowers the cost of item-location-weeks by the rows of a data set. readCostReductions describes
// the columns and hands one costRead to runReader, which serves both callbacks.
// prepareCostReductions has to come before the first row: it copies each pair's cost into its
// weeks, and onCostObservation then changes weekCost in place. Rows that overlap therefore build
// on one another in the order they are read. An empty data set leaves weekCost alone and clears
// costByTime.
enum { CR_ITEM, CR_LOC, CR_START, CR_END, CR_TYPE, CR_VALUE, CR_NVALUES };

struct costRead {
    planProblem *problem;
    // Each column lands in the slot its CR_ constant names, through the offsets in the role table.
    // CR_NVALUES must stay last in the enum because it sizes this array and that table.
    double values[CR_NVALUES];
};

// The week index of a period id, or -1 when it is negative or outside the
// horizon.
int32_t periodIndex(planProblem *problem, int32_t period) {
    return period < 0 ? -1 : idMapFind(problem, TABLE_WEEK, period);
}

// The checks form one chain, so a row reports at most its first problem and a rejected row changes
// no cost. Success is returned either way, so a bad row does not count as a failure.
int onCostObservation(void *context, int obsNum) {
    costRead *r = (costRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;

    bool missing = false;
    for (int k = 0; k < CR_NVALUES; ++k) missing = missing || isMissing(v[k]);

    memberSelection items, locs;
    // Converted before the missing test, but the results are used only in branches reached when no
    // value is missing.
    int32_t start = truncId(v[CR_START]), end = truncId(v[CR_END]);
    int32_t startIdx, endIdx, type = truncId(v[CR_TYPE]);
    if (missing) {
        hostLog("%2zFound a missing value in cost reduction data set at observation %d.", obsNum);
    } else if (!selectItems(problem, truncId(v[CR_ITEM]), &items)) {
        hostLog("%2zInvalid item id in cost reduction data set at observation %d.", obsNum);
    } else if (!selectLocations(problem, truncId(v[CR_LOC]), &locs)) {
        // Only the first ten observations can log this; a later row that fails here is skipped
        // silently.
        if (obsNum <= 10)
            hostLog("%2zInvalid location id in cost reduction data set at observation %d.",
                    obsNum);
    } else if ((startIdx = periodIndex(problem, start)) < 0) {
        hostLog("%2zInvalid period id %d in cost reduction data set at observation %d.", start,
                obsNum);
    } else if ((endIdx = periodIndex(problem, end)) < 0) {
        hostLog("%2zInvalid period id %d in cost reduction data set at observation %d.", end,
                obsNum);
    } else if (type != COSTRED_PERCENT && type != COSTRED_AMOUNT) {
        hostLog("%2zInvalid type in cost reduction data set at observation %d.", obsNum);
    } else if (type == COSTRED_PERCENT && v[CR_VALUE] >= 100.0) {
        // A percentage must stay below 100 so that the factor 1 - reduction stays above zero. An
        // amount needs no such limit because its result is floored at zero.
        hostLog("%2zInvalid reduction value in cost reduction data set at observation %d.",
                obsNum);
    } else {
        double reduction = type == COSTRED_PERCENT ? v[CR_VALUE] / 100.0 : v[CR_VALUE];
        for (int32_t a = 0; a < items.count; ++a)
            for (int32_t b = 0; b < locs.count; ++b) {
                int32_t i = items.members[a], l = locs.members[b];
                // The selections are combined as a cross product, which can name combinations
                // without a pair; this test spares them a lookup per week.
                if (!ilFind(problem, i, l)) continue;
                // Both ends are included: indexes 3 to 5 cover three weeks, and a start after the
                // end covers none.
                for (int32_t w = startIdx; w <= endIdx; ++w) {
                    iltNode *node = iltFind(problem, i, l, w);
                    if (!node) continue;
                    if (type == COSTRED_PERCENT) {
                        // Starts from the cost left by earlier rows, so order matters: from 20, 10
                        // percent and then an amount of 3 give 18 and 15, while the reverse order
                        // gives 17 and 15.3.
                        node->weekCost = (1.0 - reduction) * node->weekCost;
                    } else {
                        double lowered = node->weekCost - reduction;
                        node->weekCost = lowered >= 0.0 ? lowered : 0.0;
                    }
                }
            }
    }
    return KAVRC_SUCCESSFUL;
}

// Every item-location-week starts at its pair's cost; without rows, costs
// do not vary by week for the rest of the run.
int prepareCostReductions(void *context, inputRun *run) {
    planProblem *problem = ((costRead *)context)->problem;
    if (observationCount(run->ds) == 0) {
        problem->costByTime = 0;
        return READ_NOTHING;
    }

    int32_t nPairs;
    ilNode **pairs = sortedPairs(problem, &nPairs);
    // Fallback for when sortedPairs gives no list: the !pairs condition keeps this loop and the
    // one below from both running. It tries every item and location combination and sets the same
    // value per pair.
    for (int32_t i = 0; i < problem->nItems && !pairs; ++i)
        for (int32_t l = 0; l < problem->nLocations; ++l) {
            ilNode *pair = ilFind(problem, i, l);
            if (!pair) continue;
            for (int32_t w = 0; w < problem->nWeeks; ++w) {
                iltNode *node = iltFind(problem, i, l, w);
                if (node) node->weekCost = pair->cost;
            }
        }
    for (int32_t k = 0; pairs && k < nPairs; ++k) {
        const ilNode *pair = pairs[k];
        for (int32_t w = 0; w < problem->nWeeks; ++w) {
            iltNode *node = iltFind(problem, pair->itemIdx, pair->locIdx, w);
            if (node) node->weekCost = pair->cost;
        }
    }
    hostFree(problem->workPool, pairs);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readCostReductions(planProblem *problem) {
    const char *typeMsg = "%1zVariable %*s in cost reduction data set should be numeric type.";
    const readerRole roles[CR_NVALUES] = {
        {ROLE_COSTRED_ITEMGROUP, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zItem group id is not specified in cost reduction data set.", typeMsg,
         offsetof(costRead, values[CR_ITEM])},
        {ROLE_COSTRED_LOCGROUP, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zLocation group id is not specified in cost reduction data set.", typeMsg,
         offsetof(costRead, values[CR_LOC])},
        {ROLE_COSTRED_STPERIOD, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zstart period id is not specified in cost reduction data set.", typeMsg,
         offsetof(costRead, values[CR_START])},
        {ROLE_COSTRED_ENDPERIOD, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zend period id is not specified in cost reduction data set.", typeMsg,
         offsetof(costRead, values[CR_END])},
        {ROLE_COSTRED_COSTTYPE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zcost type is not specified in cost reduction data set.", typeMsg,
         offsetof(costRead, values[CR_TYPE])},
        {ROLE_COSTRED_COSTVAL, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zCost value is not specified in cost reduction data set.", typeMsg,
         offsetof(costRead, values[CR_VALUE])},
    };
    const readerDef def = {
        .slot = SLOT_COSTRED, .minVars = 6, .maxVars = 6,
        .countMsg = "%1zCost reduction data set should have 6 variables.",
        .roles = roles, .nRoles = CR_NVALUES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onCostObservation, .prepare = prepareCostReductions};
    costRead r = {problem, {0}};
    return runReader(problem, &def, &r);
}
