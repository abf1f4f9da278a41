// ILINFO=: one ilNode per item-location pair, with prices, cost, VAT,
// inventory and base forecast; under the share model the base forecasts are
// read on a log scale and turned into forecasts around their mean.
#include <cmath>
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

enum { IL_ITEM, IL_LOC, IL_CURPRICE, IL_REFPRICE, IL_COST, IL_BASEFCST, IL_VAT,
       IL_INVENTORY, IL_NVALUES };

struct ilRead {
    planProblem *problem;
    double *values;
    warnCounter warnings;
    int32_t nRead;     // every observation read, skipped ones included
    double fcstSum;    // base forecasts of the accepted observations
    int64_t nObs;      // the rows the data set says it has
};

int onIlObservation(void *context, int obsNum) {
    ilRead *r = (ilRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;
    r->nRead = obsNum;

    int rc = KAVRC_SUCCESSFUL;
    if (isMissing(v[IL_ITEM]) || isMissing(v[IL_LOC]) || isMissing(v[IL_CURPRICE]) ||
        isMissing(v[IL_REFPRICE]) || isMissing(v[IL_COST]) ||
        (problem->shareModel && isMissing(v[IL_BASEFCST]))) {
        countedWarning(&r->warnings, "%2zFound a missing value in IL data set at observation %d.",
                       obsNum);
    } else {
        int32_t item = idMapFind(problem, TABLE_ITEM_MAP, truncId(v[IL_ITEM]));
        int32_t loc = idMapFind(problem, TABLE_LOC_MAP, truncId(v[IL_LOC]));
        if (item < 0 || loc < 0 || !(v[IL_CURPRICE] > kEps) || !(v[IL_REFPRICE] > kEps) ||
            !(v[IL_COST] >= 0.0)) {
            countedWarning(&r->warnings,
                           "%2zFound an invalid observation in IL data set at observation %d.",
                           obsNum);
        } else {
            double baseFcst = problem->shareModel ? v[IL_BASEFCST] : 0.0;
            double vat = 0.0;
            if (problem->useVat && !isMissing(v[IL_VAT]) && v[IL_VAT] > 0.0)
                vat = v[IL_VAT] / 100.0;
            double inventory = -1.0;
            if (problem->inventoryFlag && !isMissing(v[IL_INVENTORY])) inventory = v[IL_INVENTORY];
            int added = ilAdd(problem, item, loc, v[IL_CURPRICE], v[IL_REFPRICE], v[IL_COST],
                              baseFcst, inventory, vat);
            // A repeated pair keeps its first node; its forecast still counts.
            if (added != KAVRC_SUCCESSFUL && added != KAVRC_DATAERROR) rc = added;
            else r->fcstSum += baseFcst;
        }
    }
    memset(v, 0, IL_NVALUES * sizeof *v);
    return rc;
}

// The observation buffer, one number per role.
int prepareIl(void *context, inputRun *run) {
    ilRead *r = (ilRead *)context;
    int rc = readerNumbers(run, &r->values, IL_NVALUES,
        "%1zInsufficient memory for reading item-location data set.", NOMEM_RECORD);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    r->nObs = observationCount(run->ds);
    return KAVRC_SUCCESSFUL;
}

// The item-location table, with room for every row.
int createIlTable(void *context, inputRun *) {
    ilRead *r = (ilRead *)context;
    planProblem *problem = r->problem;
    return readerTable(problem, TABLE_IL, r->nObs,
                       "%1zInsufficient memory for creating hash table of item-location.");
}

// Once the rows are read: the summary of the warnings and, under the share
// model, the base forecasts around their mean.
int finishIl(void *context, inputRun *, int rc) {
    ilRead *r = (ilRead *)context;
    planProblem *problem = r->problem;
    if (rc != KAVRC_SUCCESSFUL) return rc;
    warningSummary(&r->warnings, 10, "%2zFound %d warning messages in IL data set.");

    // Under the share model BASEFCST is a log-scale value: each node's
    // forecast becomes exp of its distance from the mean over every
    // observation read.
    if (problem->shareModel && r->nRead > 0) {
        double mean = r->fcstSum / r->nRead;
        int32_t n;
        ilNode **pairs = sortedPairs(problem, &n);
        for (int32_t k = 0; pairs && k < n; ++k) pairs[k]->baseFcst = exp(pairs[k]->baseFcst - mean);
        for (int32_t i = 0; !pairs && i < problem->nItems; ++i)
            for (int32_t l = 0; l < problem->nLocations; ++l) {
                ilNode *node = ilFind(problem, i, l);
                if (node) node->baseFcst = exp(node->baseFcst - mean);
            }
        hostFree(problem->workPool, pairs);
    }
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readILInfo(planProblem *problem) {
    const int shareNeed = problem->shareModel ? ROLE_REQUIRED : ROLE_OFF;
    const int vatNeed = problem->useVat ? ROLE_REQUIRED : ROLE_OFF;
    const int inventoryNeed = problem->inventoryFlag ? ROLE_REQUIRED : ROLE_OFF;
    const size_t d = sizeof(double);
    const readerRole roles[IL_NVALUES] = {
        {ROLE_IL_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Item variable in IL is not specified.",
         "%1zThe Item variable in IL must be numeric.", IL_ITEM * d},
        {ROLE_IL_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED, "%1zThe Loc variable in IL is not specified.",
         "%1zThe Loc variable in IL must be numeric.", IL_LOC * d},
        {ROLE_IL_CURPRICE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe current-price variable in IL is not specified.",
         "%1zThe current-price variable in IL must be numeric.", IL_CURPRICE * d},
        {ROLE_IL_REFPRICE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe reference-price variable in IL is not specified.",
         "%1zThe reference-price variable in IL must be numeric.", IL_REFPRICE * d},
        {ROLE_IL_COST, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Cost variable in IL is not specified.",
         "%1zThe Cost variable in IL must be numeric.", IL_COST * d},
        {ROLE_IL_BASEFCST, KAV_VAR_NUMERIC, shareNeed,
         "%1zThe base forecast variable in IL is not specified.",
         "%1zThe base forecast variable in IL must be numeric.", IL_BASEFCST * d},
        {ROLE_IL_VAT, KAV_VAR_NUMERIC, vatNeed, "%1zThe VAT variable in IL is not specified.",
         "%1zThe VAT variable in IL must be numeric.", IL_VAT * d},
        {ROLE_IL_INVENTORY, KAV_VAR_NUMERIC, inventoryNeed,
         "%1zThe inventory variable in IL is not specified.",
         "%1zThe inventory variable in IL must be numeric.", IL_INVENTORY * d},
    };
    const readerDef def = {
        .slot = SLOT_ILINFO, .minVars = 5, .maxVars = INT32_MAX,
        .countMsg = "%1zIL data set should have at least 5 variables.",
        .roles = roles, .nRoles = IL_NVALUES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onIlObservation, .prepare = prepareIl, .ready = createIlTable,
        .finish = finishIl};
    ilRead r = {problem, nullptr, {0}, 0, 0.0, 0};
    return runReader(problem, &def, &r);
}
