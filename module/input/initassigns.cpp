// INITASSIGNS=: vehicle categories already running for items (or item
// groups), locations (or location groups) and weeks. Marks the category on
// every item-location-week of the selection and keeps the support levels that
// the week's categories deliver.
#include <cstring>

#include "store/services.h"
#include "input/readers.h"
#include "input/reading.h"
#include "input/selection.h"
#include "store/pool.h"
#include "store/vehmask.h"
#include "store/tables.h"

namespace {

enum { IA_ITEM, IA_LOC, IA_TIME, IA_CATSK, IA_NVALUES };

struct assignRead {
    planProblem *problem;
    double *values;
};

int onAssignObservation(void *context, int obsNum) {
    assignRead *r = (assignRead *)context;
    planProblem *problem = r->problem;
    double *v = r->values;

    memberSelection items, locs;
    int32_t week, cat;
    if (isMissing(v[IA_ITEM]) || isMissing(v[IA_LOC]) || isMissing(v[IA_TIME]) ||
        isMissing(v[IA_CATSK])) {
        hostLog("%2zFound a missing value in initial assignments data set at observation %d.",
                obsNum);
    } else if (!selectItems(problem, truncId(v[IA_ITEM]), &items)) {
        hostLog("%2zInvalid item id in initial assignments data set at observation %d.", obsNum);
    } else if (!selectLocations(problem, truncId(v[IA_LOC]), &locs)) {
        // Logged while no more than ten observations precede this one.
        if (obsNum <= 11)
            hostLog("%2zInvalid loc id in initial assignments data set at observation %d.",
                    obsNum);
    } else if ((week = idMapFind(problem, TABLE_WEEK, truncId(v[IA_TIME]))) < 0) {
        hostLog("%2zInvalid time id in initial assignments data set at observation %d.", obsNum);
    } else if ((cat = findVehCategory(problem, truncId(v[IA_CATSK]))) < 0 || cat >= 32) {
        hostLog("%2zInvalid vehicle category in initial assignments data set at observation %d.",
                obsNum);
    } else {
        int32_t bit = (int32_t)(1u << cat);
        if (problem->vehCategories[cat].vgflag == 1 && problem->weekVehCats &&
            (problem->weekVehCats[week] & bit))
            problem->vehByWeek = 2;
        for (int32_t a = 0; a < items.count; ++a)
            for (int32_t b = 0; b < locs.count; ++b) {
                iltNode *node = iltFind(problem, items.members[a], locs.members[b], week);
                if (!node) continue;
                node->assignBits |= bit;
                node->supportBits = vehicleSupportMask(problem, node->assignBits);
            }
    }
    memset(v, 0, IA_NVALUES * sizeof *v);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readInitialAssignments(planProblem *problem) {
    kavDataSet *ds;
    int varCount;
    int rc = openInput(problem, SLOT_INITASSIGNS, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 4) {
        hostLog("%1zInitial assignments data set should have 4 variables.");
        return KAVRC_SYNTAXERROR;
    }

    roleVar roles[IA_NVALUES];
    if ((rc = requireRole(problem, ds, 132, KAV_VAR_NUMERIC,
                          "%1zThe item variable in initial assignments data set is not specified.",
                          "%1zThe item variable in initial assignments data set must be numeric.",
                          &roles[IA_ITEM])) ||
        (rc = requireRole(problem, ds, 133, KAV_VAR_NUMERIC,
                          "%1zThe loc variable in initial assignments data set is not specified.",
                          "%1zThe loc variable in initial assignments data set must be numeric.",
                          &roles[IA_LOC])) ||
        (rc = requireRole(problem, ds, 134, KAV_VAR_NUMERIC,
                          "%1zThe time variable in initial assignments data set is not specified.",
                          "%1zThe time variable in initial assignments data set must be numeric.",
                          &roles[IA_TIME])) ||
        (rc = requireRole(
             problem, ds, 135, KAV_VAR_NUMERIC,
             "%1zThe sptlevel variable in initial assignments data set is not specified.",
             "%1zThe vehicle category variable in initial assignments data set must be numeric.",
             &roles[IA_CATSK])))
        return rc;

    double *values =
        (double *)poolBlock(problem, problem->workPool, IA_NVALUES * sizeof(double));
    if (!values) {
        hostLog("%1zInsufficient memory for reading initial assignments data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }

    boundVar vars[IA_NVALUES];
    for (int k = 0; k < IA_NVALUES; ++k) vars[k] = {roles[k].varNum, &values[k], 0};
    kavReader *reader;
    if ((rc = createBoundReader(SLOT_INITASSIGNS, ds, varCount, vars, IA_NVALUES, 8, &reader))) {
        poolRelease(problem->workPool, values);
        return rc;
    }

    assignRead r = {problem, values};
    rc = readObservations(ds, reader, onAssignObservation, &r);
    poolRelease(problem->workPool, values);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
