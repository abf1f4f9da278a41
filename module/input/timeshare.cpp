// TSHARE=: the time share of every model group, its base forecast per week
// of the horizon.
#include "store/services.h"
#include "input/skeleton.h"
#include "input/readers.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Fills the timeShare array of the model groups, one cell per row, addressed by a (product,
// location) pair and a week. readTimeShare passes the problem itself as context; prepareTimeShare
// swaps it for a tsRead record, which onTimeShareObservation then works on. Model groups, their
// timeShare arrays and the week table must be in place beforehand. A row that cannot be used is
// skipped and reading goes on.
enum { TS_PROD, TS_GEO, TS_BASE, TS_TIME, TS_NROLES };

// Row buffer and callback state in one: the roles write into values, while problem has to survive
// from row to row.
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
        // Set only by the lookup in the date test below, which runs once the group and the base
        // value have passed.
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
            // A group without an array is passed over silently. When two rows name the same group
            // and week, the later one wins.
            problem->modelGroups[g].timeShare[week] = v[TS_BASE];
        }
    }
    // Clears the numbers alone; wiping the whole record would lose the problem pointer the next
    // row needs.
    for (double &value : r->values) value = 0.0;
    return KAVRC_SUCCESSFUL;
}

// The observation buffer, which the observation rule works on.
int prepareTimeShare(void *context, inputRun *run) {
    tsRead *r = (tsRead *)readerRecord(
        run, sizeof(tsRead), "%1zInsufficient memory for reading time share data set.",
        NOMEM_NOTICE);
    if (!r) return KAVRC_OUTOFMEMORY;
    r->problem = (planProblem *)context;
    // Makes the row callback receive this record instead of the planProblem given to runReader.
    run->observer = r;
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readTimeShare(planProblem *problem) {
    // Role offsets count from the start of tsRead, so they must skip the problem pointer: with
    // 8-byte pointers and doubles, TS_TIME lands at 8 + 3 * 8 = 32.
    const size_t at = offsetof(tsRead, values), d = sizeof(double);
    const readerRole roles[TS_NROLES] = {
        {ROLE_TSHARE_PARENTITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Parent Prod variable in time share data is not specified.",
         "%1zThe Parent Prod variable in time share data must be numeric.", at + TS_PROD * d},
        {ROLE_TSHARE_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Parent Geo variable in time share data is not specified.",
         "%1zThe Parent Geo variable in time share data must be numeric.", at + TS_GEO * d},
        {ROLE_TSHARE_BASE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe base type variable in time share data is not specified.",
         "%1zThe base type variable in time share data must be numeric.", at + TS_BASE * d},
        {ROLE_TSHARE_TIME, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe time-type variable in time share data is not specified.",
         "%1zThe time-type variable in time share data must be numeric.", at + TS_TIME * d},
    };
    const readerDef def = {
        .slot = SLOT_TSHARE, .minVars = 4, .maxVars = 4,
        .countMsg = "%1zTime share data set should have 4 variables.",
        .roles = roles, .nRoles = TS_NROLES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onTimeShareObservation, .prepare = prepareTimeShare};
    return runReader(problem, &def, problem);
}
