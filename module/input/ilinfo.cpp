// ILINFO=: one ilNode per item-location pair, with prices, cost, VAT,
// inventory and base forecast; under the share model the base forecasts are
// read on a log scale and turned into forecasts around their mean.
#include <cmath>
#include <cstring>

#include "store/messages.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/reading.h"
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

} // namespace

int readILInfo(planProblem *problem) {
    kavDataSet *ds;
    int varCount;
    int rc = openInput(problem, SLOT_ILINFO, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount < 5) {
        hostLog("%1zIL data set should have at least 5 variables.");
        return KAVRC_SYNTAXERROR;
    }

    roleVar roles[IL_NVALUES];
    bool used[IL_NVALUES] = {true, true, true, true, true, false, false, false};
    if ((rc = requireRole(problem, ds, 79, KAV_VAR_NUMERIC,
                          "%1zThe Item variable in IL is not specified.",
                          "%1zThe Item variable in IL must be numeric.", &roles[IL_ITEM])) ||
        (rc = requireRole(problem, ds, 80, KAV_VAR_NUMERIC,
                          "%1zThe Loc variable in IL is not specified.",
                          "%1zThe Loc variable in IL must be numeric.", &roles[IL_LOC])) ||
        (rc = requireRole(problem, ds, 81, KAV_VAR_NUMERIC,
                          "%1zThe current-price variable in IL is not specified.",
                          "%1zThe current-price variable in IL must be numeric.",
                          &roles[IL_CURPRICE])) ||
        (rc = requireRole(problem, ds, 82, KAV_VAR_NUMERIC,
                          "%1zThe reference-price variable in IL is not specified.",
                          "%1zThe reference-price variable in IL must be numeric.",
                          &roles[IL_REFPRICE])) ||
        (rc = requireRole(problem, ds, 83, KAV_VAR_NUMERIC,
                          "%1zThe Cost variable in IL is not specified.",
                          "%1zThe Cost variable in IL must be numeric.", &roles[IL_COST])))
        return rc;
    if (problem->shareModel) {
        if ((rc = requireRole(problem, ds, 84, KAV_VAR_NUMERIC,
                              "%1zThe base forecast variable in IL is not specified.",
                              "%1zThe base forecast variable in IL must be numeric.",
                              &roles[IL_BASEFCST])))
            return rc;
        used[IL_BASEFCST] = true;
    }
    if (problem->useVat) {
        if ((rc = requireRole(problem, ds, 44, KAV_VAR_NUMERIC,
                              "%1zThe VAT variable in IL is not specified.",
                              "%1zThe VAT variable in IL must be numeric.", &roles[IL_VAT])))
            return rc;
        used[IL_VAT] = true;
    }
    if (problem->inventoryFlag) {
        if ((rc = requireRole(problem, ds, 57, KAV_VAR_NUMERIC,
                              "%1zThe inventory variable in IL is not specified.",
                              "%1zThe inventory variable in IL must be numeric.",
                              &roles[IL_INVENTORY])))
            return rc;
        used[IL_INVENTORY] = true;
    }

    double *values =
        (double *)poolBlock(problem, problem->workPool, IL_NVALUES * sizeof(double));
    if (!values) {
        hostLog("%1zInsufficient memory for reading item-location data set.");
        recordMessage(problem, 351, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }

    int64_t n = observationCount(ds);
    boundVar vars[IL_NVALUES];
    int nVars = 0;
    for (int k = 0; k < IL_NVALUES; ++k)
        if (used[k]) vars[nVars++] = {roles[k].varNum, &values[k], 0};
    kavReader *reader;
    if ((rc = createBoundReader(SLOT_ILINFO, ds, varCount, vars, nVars, 8, &reader))) {
        poolRelease(problem->workPool, values);
        return rc;
    }

    if (n > INT32_MAX) {
        markOutOfMemory(problem);
        rc = KAVRC_OUTOFMEMORY;
    } else {
        rc = createTable(problem, TABLE_IL, (int32_t)n);
    }
    if (rc != KAVRC_SUCCESSFUL) {
        if (rc == KAVRC_OUTOFMEMORY)
            hostLog("%1zInsufficient memory for creating hash table of item-location.");
        poolRelease(problem->workPool, values);
        return rc;
    }

    ilRead r = {problem, values, {0}, 0, 0.0};
    rc = readObservations(ds, reader, onIlObservation, &r);
    poolRelease(problem->workPool, values);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    warningSummary(&r.warnings, 10, "%2zFound %d warning messages in IL data set.");

    // Under the share model BASEFCST is a log-scale value: each node's
    // forecast becomes exp of its distance from the mean over every
    // observation read.
    if (problem->shareModel && r.nRead > 0) {
        double mean = r.fcstSum / r.nRead;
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
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
