// ILTINFO=: one iltNode per item, location and week of the horizon, with the
// week's base forecast and the discount already in force. Closes the
// item-location data: under the share model every missing week of a pair is
// filled from the pair's forecast, and pairs left without any week are
// removed.
#include <cstring>

#include "store/messages.h"
#include "store/codes.h"
#include "store/roles.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/pool.h"
#include "store/pairindex.h"
#include "store/tables.h"

namespace {

enum { ILT_ITEM, ILT_LOC, ILT_TIME, ILT_BASEFCST, ILT_DISCOUNT, ILT_NVALUES };

struct iltRead {
    planProblem *problem;
    double *values;
    warnCounter warnings;
};

int onIltObservation(void *context, int obsNum) {
    iltRead *r = (iltRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;
    bool share = problem->shareModel != 0;

    int rc = KAVRC_SUCCESSFUL;
    if (isMissing(v[ILT_ITEM]) || isMissing(v[ILT_LOC]) || isMissing(v[ILT_TIME]) ||
        (!share && isMissing(v[ILT_BASEFCST]))) {
        countedWarning(&r->warnings,
                       "%2zFound a missing value in ILT data set at observation %d.", obsNum);
    } else {
        int32_t item = idMapFind(problem, TABLE_ITEM_MAP, truncId(v[ILT_ITEM]));
        int32_t loc = idMapFind(problem, TABLE_LOC_MAP, truncId(v[ILT_LOC]));
        int32_t week = idMapFind(problem, TABLE_WEEK, truncId(v[ILT_TIME]));
        double d = isMissing(v[ILT_DISCOUNT]) ? 0.0 : v[ILT_DISCOUNT] / 100.0;
        if (item < 0 || loc < 0 || week < 0 || (!share && !(v[ILT_BASEFCST] > kEps)) ||
            d < 0.0 || d >= 0.9999999) {
            countedWarning(&r->warnings,
                           "%2zFound an invalid observation in ILT data set at observation %d.",
                           obsNum);
        } else {
            // Rows of pairs without item-location data and repeated rows of a
            // week are dropped without a word.
            ilNode *pair = ilFind(problem, item, loc);
            if (pair) {
                double baseFcst = share ? pair->baseFcst : v[ILT_BASEFCST];
                int added = iltAdd(problem, item, loc, week, baseFcst, 1.0 - d);
                if (added != KAVRC_SUCCESSFUL && added != KAVRC_DATAERROR) rc = added;
            }
        }
    }
    memset(v, 0, ILT_NVALUES * sizeof *v);
    return rc;
}

// Under the share model every week without a row gets the pair's forecast
// and no discount of its own.
int fillPairWeeks(planProblem *problem, ilNode *pair) {
    const int32_t i = pair->itemIdx, l = pair->locIdx;
    for (int32_t w = 0; w < problem->nWeeks; ++w) {
        if (iltFind(problem, i, l, w)) continue;
        int rc = iltAdd(problem, i, l, w, pair->baseFcst, 1.0);
        if (rc != KAVRC_SUCCESSFUL) return rc;
    }
    return KAVRC_SUCCESSFUL;
}

int fillShareWeeks(planProblem *problem) {
    int32_t n;
    ilNode **pairs = sortedPairs(problem, &n);
    if (pairs) {
        int rc = KAVRC_SUCCESSFUL;
        for (int32_t k = 0; k < n && rc == KAVRC_SUCCESSFUL; ++k) rc = fillPairWeeks(problem, pairs[k]);
        hostFree(problem->workPool, pairs);
        return rc;
    }
    for (int32_t i = 0; i < problem->nItems; ++i)
        for (int32_t l = 0; l < problem->nLocations; ++l) {
            ilNode *pair = ilFind(problem, i, l);
            if (!pair) continue;
            int rc = fillPairWeeks(problem, pair);
            if (rc != KAVRC_SUCCESSFUL) return rc;
        }
    return KAVRC_SUCCESSFUL;
}

// A pair without any week takes no part in the rest of the run.
void dropIfWithoutWeeks(planProblem *problem, int32_t i, int32_t l, warnCounter *reported) {
    bool hasWeek = false;
    for (int32_t w = 0; w < problem->nWeeks && !hasWeek; ++w)
        hasWeek = iltFind(problem, i, l, w) != nullptr;
    if (hasWeek) return;
    dropIlPair(problem, i, l);
    // The first ten are reported; there is no summary line.
    countedWarning(reported, "%2zThere is no ilt data for prod_sk = %d and geo_sk = %d.",
                   problem->items[i].id, problem->locations[l].id);
}

void dropPairsWithoutWeeks(planProblem *problem) {
    warnCounter reported = {0};
    int32_t n;
    ilNode **pairs = sortedPairs(problem, &n);
    if (pairs) {
        for (int32_t k = 0; k < n; ++k)
            dropIfWithoutWeeks(problem, pairs[k]->itemIdx, pairs[k]->locIdx, &reported);
        hostFree(problem->workPool, pairs);
        return;
    }
    for (int32_t i = 0; i < problem->nItems; ++i)
        for (int32_t l = 0; l < problem->nLocations; ++l)
            if (ilFind(problem, i, l)) dropIfWithoutWeeks(problem, i, l, &reported);
}

// The observation buffer, one number per role.
int prepareIlt(void *context, inputRun *run) {
    iltRead *r = (iltRead *)context;
    return readerNumbers(run, &r->values, ILT_NVALUES,
        "%1zInsufficient memory for reading item-location data set.", NOMEM_RECORD);
}

// The item-location-time table, with room for every row read and for every
// week of every pair.
int createIltTable(void *context, inputRun *run) {
    iltRead *r = (iltRead *)context;
    planProblem *problem = r->problem;
    int64_t nObs = observationCount(run->ds);
    int64_t nIlNodes = problem->ilTable.count > 0 ? problem->ilTable.count : 0;
    int64_t nWeeks = problem->nWeeks > 0 ? problem->nWeeks : 0;
    int64_t capacity = nIlNodes * nWeeks;
    if (nObs > capacity) capacity = nObs;
    return readerTable(problem, TABLE_ILT, capacity,
                       "%1zInsufficient memory for creating hash table of item-location-time.");
}

// Once the rows are read: the summary of the warnings, the weeks the share
// model fills in, and the pairs left without any week dropped.
int finishIlt(void *context, inputRun *, int rc) {
    iltRead *r = (iltRead *)context;
    planProblem *problem = r->problem;
    if (rc != KAVRC_SUCCESSFUL) return rc;
    warningSummary(&r->warnings, 10, "%2zFound %d warning messages in ILT data set.");
    if (problem->shareModel && (rc = fillShareWeeks(problem)) != KAVRC_SUCCESSFUL) return rc;
    dropPairsWithoutWeeks(problem);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readILTInfo(planProblem *problem) {
    const size_t d = sizeof(double);
    const readerRole roles[ILT_NVALUES] = {
        {ROLE_ILT_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Item variable in ILT is not specified.",
         "%1zThe Item variable in ILT must be numeric.", ILT_ITEM * d},
        {ROLE_ILT_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Loc variable in ILT is not specified.",
         "%1zThe Loc variable in ILT must be numeric.", ILT_LOC * d},
        {ROLE_ILT_TIME, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe time variable in ILT is not specified.",
         "%1zThe time variable in ILT must be numeric.", ILT_TIME * d},
        // Under the share model the forecasts come from the pairs.
        {ROLE_ILT_BASEFCST, KAV_VAR_NUMERIC, problem->shareModel ? ROLE_OFF : ROLE_REQUIRED,
         "%1zThe base forecast variable in ILT is not specified.",
         "%1zThe base forecast variable in ILT must be numeric.", ILT_BASEFCST * d},
        {ROLE_ILT_DISCOUNT, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe discount variable in ILT is not specified.",
         "%1zThe discount variable in ILT must be numeric.", ILT_DISCOUNT * d},
    };
    const readerDef def = {
        .slot = SLOT_ILTINFO, .minVars = 4, .maxVars = INT32_MAX,
        .countMsg = "%1zILT data set should have at least 4 variables.",
        .roles = roles, .nRoles = ILT_NVALUES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onIltObservation, .prepare = prepareIlt, .ready = createIltTable,
        .finish = finishIlt};
    iltRead r = {problem, nullptr, {0}};
    return runReader(problem, &def, &r);
}
