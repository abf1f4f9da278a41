// TSHARE=: the time share of every model group, its base forecast per week
// of the horizon.
#include "store/services.h"
#include "input/modelread.h"
#include "input/readers.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

enum { TS_PROD, TS_GEO, TS_BASE, TS_TIME, TS_NROLES };

struct tsRead {
    planProblem *problem;
    double values[TS_NROLES];
};

int onTimeShareObservation(void *context, int obsNum) {
    tsRead *r = (tsRead *)context;
    planProblem *problem = r->problem;
    const double *v = r->values;
    if (isMissing(v[TS_PROD]) || isMissing(v[TS_GEO])) {
        hostLog("%2zFound a missing value in time share data set at observation %d.", obsNum);
    } else {
        int32_t g = findModelGroup(problem, truncId(v[TS_PROD]), truncId(v[TS_GEO]));
        int32_t week = -1;
        if (g < 0) {
            // Only the first eleven observations are warned about.
            if (obsNum <= 11)
                hostLog("%2zFound an invalid (pp, pg) value in time share data set at "
                        "observation %d.",
                        obsNum);
        } else if (isMissing(v[TS_BASE])) {
            hostLog("%2zFound a missing value of baseforecast in time share data set at "
                    "observation %d.",
                    obsNum);
        } else if (isMissing(v[TS_TIME]) ||
                   (week = idMapFind(problem, TABLE_WEEK, truncId(v[TS_TIME]))) < 0) {
            hostLog("%2zFound an invalid date in time share data set at observation %d.", obsNum);
        } else if (problem->modelGroups[g].timeShare) {
            problem->modelGroups[g].timeShare[week] = v[TS_BASE];
        }
    }
    for (double &value : r->values) value = 0.0;
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readTimeShare(planProblem *problem) {
    kavDataSet *ds;
    int varCount;
    int rc = openInput(problem, SLOT_TSHARE, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 4) {
        hostLog("%1zTime share data set should have 4 variables.");
        return KAVRC_SYNTAXERROR;
    }
    const modelRole roles[TS_NROLES] = {
        {126, KAV_VAR_NUMERIC, 8,
         "%1zThe Parent Prod variable in time share data is not specified.",
         "%1zThe Parent Prod variable in time share data must be numeric.", 1},
        {127, KAV_VAR_NUMERIC, 8, "%1zThe Parent Geo variable in time share data is not specified.",
         "%1zThe Parent Geo variable in time share data must be numeric.", 1},
        {128, KAV_VAR_NUMERIC, 8, "%1zThe base type variable in time share data is not specified.",
         "%1zThe base type variable in time share data must be numeric.", 1},
        {129, KAV_VAR_NUMERIC, 8, "%1zThe time-type variable in time share data is not specified.",
         "%1zThe time-type variable in time share data must be numeric.", 1},
    };
    roleVar vars[TS_NROLES] = {};
    if ((rc = checkModelRoles(problem, ds, roles, TS_NROLES, vars))) return rc;

    tsRead *r = (tsRead *)observationBuffer(
        problem, sizeof(tsRead), "%1zInsufficient memory for reading time share data set.");
    if (!r) return KAVRC_OUTOFMEMORY;
    r->problem = problem;
    void *buffers[TS_NROLES] = {&r->values[0], &r->values[1], &r->values[2], &r->values[3]};
    kavReader *reader = nullptr;
    rc = bindModelRoles(SLOT_TSHARE, ds, varCount, roles, TS_NROLES, vars, buffers,
                        BIND_MODE_DEFAULT, &reader);
    if (rc == KAVRC_SUCCESSFUL) rc = readObservations(ds, reader, onTimeShareObservation, r);
    poolRelease(problem->workPool, r);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
