// MISCRULE=: one bound per row — discount and margin bounds of candidate
// groups and minimum prices of items. Creates the candRule record of every
// candidate group.
#include <cstring>

#include "store/messages.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/reading.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

enum { MR_CANDPROD, MR_BND, MR_TYPE, MR_NVALUES };

struct miscRuleRead {
    planProblem *problem;
    double *values;
};

// A margin bound in percent as a fraction of the price; with cost-based
// margins the bound is a markup on cost.
double marginFraction(const planProblem *problem, double bound) {
    if (!problem->costBasedMargin) return bound / 100.0;
    double q = bound / 100.0;
    return 1.0 - 1.0 / (q + 1.0);
}

int onMiscRuleObservation(void *context, int obsNum) {
    miscRuleRead *r = (miscRuleRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;

    int32_t type = truncId(v[MR_TYPE]);
    int32_t g = -1;
    if (isMissing(v[MR_CANDPROD]) || isMissing(v[MR_TYPE]) || isMissing(v[MR_BND])) {
        hostLog("%2zFound a missing value in misc rule dataset at observation %d.", obsNum);
    } else if (type == 5) {
        int32_t item = idMapFind(problem, TABLE_ITEM_MAP, truncId(v[MR_CANDPROD]));
        if (item < 0)
            hostLog("%2zFound an invalid item in misc rule dataset at observation %d.", obsNum);
        else if (v[MR_BND] > kEps)
            problem->items[item].minPrice = v[MR_BND];
    } else if (problem->nCandGroups <= 0 ||
               (g = idMapFind(problem, TABLE_CANDGROUP_MAP, truncId(v[MR_CANDPROD]))) < 0) {
        hostLog("%2zFound an invalid candProd in misc rule dataset at observation %d.", obsNum);
    } else {
        candRule *rule = &problem->candRules[g];
        double bnd = v[MR_BND];
        switch (type) {
        case 1:
            if (bnd >= 0.0) rule->discLow = bnd / 100.0;
            else hostLog("%2zFound an invalid disc lower bound in misc rule dataset at observation %d.",
                         obsNum);
            break;
        case 2:
            if (bnd < 100.0) rule->discHigh = bnd / 100.0;
            else hostLog("%2zFound an invalid disc upper bound in misc rule dataset at observation %d.",
                         obsNum);
            break;
        case 3:
            if (!problem->costBasedMargin || bnd > -100.0) rule->marginLow = marginFraction(problem, bnd);
            else hostLog("%2zFound an invalid margin lower bound in misc rule dataset at observation %d.",
                         obsNum);
            break;
        case 4:
            if (problem->costBasedMargin || bnd <= 100.0) rule->marginHigh = marginFraction(problem, bnd);
            else hostLog("%2zFound an invalid margin upper bound in misc rule dataset at observation %d.",
                         obsNum);
            break;
        default: // rules of other types are ignored
            break;
        }
    }
    memset(v, 0, MR_NVALUES * sizeof *v);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readMiscRules(planProblem *problem) {
    kavDataSet *ds;
    int varCount;
    int rc = openInput(problem, SLOT_MISCRULE, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 3) {
        hostLog("%1zMisc rule dataset should have 3 variables.");
        return KAVRC_SYNTAXERROR;
    }

    roleVar roles[MR_NVALUES];
    if ((rc = requireRole(problem, ds, 106, KAV_VAR_NUMERIC,
                          "%1zThe candProd variable in misc rule dataset is not specified.",
                          "%1zThe candProd variable in misc rule dataset must be numeric.",
                          &roles[MR_CANDPROD])) ||
        (rc = requireRole(problem, ds, 107, KAV_VAR_NUMERIC,
                          "%1zThe bound variable in misc rule dataset is not specified.",
                          "%1zThe bound variable in misc rule dataset must be numeric.",
                          &roles[MR_BND])) ||
        (rc = requireRole(problem, ds, 108, KAV_VAR_NUMERIC,
                          "%1zThe TYPE variable in misc rule dataset is not specified.",
                          "%1zThe TYPE variable in misc rule dataset must be numeric.",
                          &roles[MR_TYPE])))
        return rc;

    double *values =
        (double *)poolBlock(problem, problem->workPool, MR_NVALUES * sizeof(double));
    int32_t nGroups = problem->nCandGroups > 0 ? problem->nCandGroups : 0;
    // At least one record, so that the array exists even without groups.
    candRule *rules =
        values ? (candRule *)problemAlloc(problem, (nGroups > 0 ? nGroups : 1) * (int64_t)sizeof(candRule))
               : nullptr;
    if (!values || !rules) {
        hostLog("%1zInsufficient memory for reading misc rule dataset.");
        recordMessage(problem, 351, -1, -1, -1);
        poolRelease(problem->workPool, values);
        return KAVRC_OUTOFMEMORY;
    }
    for (int32_t g = 0; g < nGroups; ++g) {
        rules[g].prValType = -1;
        rules[g].marginLow = 999.0;
        rules[g].marginHigh = -999.0;
        rules[g].discLow = -1.0;
        rules[g].discHigh = -1.0;
    }
    problem->candRules = rules;

    boundVar vars[MR_NVALUES];
    for (int k = 0; k < MR_NVALUES; ++k) vars[k] = {roles[k].varNum, &values[k], 0};
    kavReader *reader;
    if ((rc = createBoundReader(SLOT_MISCRULE, ds, varCount, vars, MR_NVALUES, 8, &reader))) {
        poolRelease(problem->workPool, values);
        return rc;
    }

    miscRuleRead r = {problem, values};
    rc = readObservations(ds, reader, onMiscRuleObservation, &r);
    poolRelease(problem->workPool, values);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
