// LOCGROUPS=: location groups, and the all-locations group after them.
// Unknown locations are skipped with a warning.
#include "store/messages.h"
#include "store/codes.h"
#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Builds the location groups from rows that pair a group id with a location id. readLocGroupMember
// turns the location into its index and hands the pair to the grouping, whose work arrays
// prepareLocGroups sets up; finishLocGroups then stores the groups with their id map and closes
// them. The locations must be read first, since both the lookup and the size of the work arrays
// depend on them. The work arrays are needed until finishLocGroups is done and are given up in
// releaseLocGroups.
const char kNoMemory[] = "%1zInsufficient memory for reading location group data set.";

struct locGroupContext {
    planProblem *problem;
    groupingRun run;
    warnCounter unknown;
    double group, loc;
};

// A missing value is an error, but an unknown location costs only its own row.
int readLocGroupMember(void *context, int obsNum) {
    locGroupContext *c = (locGroupContext *)context;
    if (isMissing(c->group) || isMissing(c->loc)) {
        hostLog("%1zFound a missing value in location groups data set at observation %d.",
                obsNum);
        return KAVRC_DATAERROR;
    }
    int32_t locId = truncId(c->loc);
    int32_t locIdx = idMapFind(c->problem, TABLE_LOC_MAP, locId);
    if (locIdx < 0) {
        // Only the first ten are reported; there is no summary line.
        countedWarning(&c->unknown,
                       "%2zLocation id %d in location groups data set at observation %d does "
                       "not exist.",
                       locId, obsNum);
        return KAVRC_SUCCESSFUL;
    }
    // Members are passed on as indexes, not ids. Rows with unknown locations do not get this far,
    // so a group that has only such rows never reaches the grouping.
    groupingAdd(&c->run, truncId(c->group), locIdx);
    return KAVRC_SUCCESSFUL;
}

// The work arrays of the grouping, one entry per observation.
int prepareLocGroups(void *context, inputRun *run) {
    locGroupContext *c = (locGroupContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    // An empty data set is not refused here, unlike in the readers of items and locations.
    if (groupingBegin(problem, &c->run, n, problem->nLocations) != KAVRC_SUCCESSFUL) {
        hostLog(kNoMemory);
        recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    return KAVRC_SUCCESSFUL;
}

// The groups as read, their id map, and the all-locations group after them;
// a location stands in a group at most once.
int32_t locationId(const planProblem *problem, int32_t loc) {
    // Passed to closeGroups as a function, so that its duplicate message can show the id from the
    // data instead of the table index.
    return problem->locations[loc].id;
}

int finishLocGroups(void *context, inputRun *, int rc) {
    locGroupContext *c = (locGroupContext *)context;
    planProblem *problem = c->problem;
    // Groups are built only from a successful read; after an error the group table and its count
    // are not touched here.
    if (rc != KAVRC_SUCCESSFUL) return rc;
    problem->nLocGroups = c->run.nGroups;
    rc = storeGroups(problem, &c->run, TABLE_LOCGROUP_MAP, &problem->locGroups, kNoMemory,
                     "%1zInsufficient memory for creating hash table of location group.",
                     "%1zLocation groups data set is not sorted by location group id.");
    if (rc != KAVRC_SUCCESSFUL) return rc;
    // Must follow storeGroups, which sets problem->locGroups. The all-locations group lies at
    // index nLocGroups, just past the counted ones, where the KPI target reader expects it for the
    // id -1.
    return closeGroups(problem, &c->run, problem->locGroups, problem->nLocations, locationId,
                       "%1zDuplicate location id %d of location group %d in location groups "
                       "data set.");
}

void releaseLocGroups(void *context, inputRun *) {
    locGroupContext *c = (locGroupContext *)context;
    groupingEnd(c->problem, &c->run);
}

} // namespace

int readLocGroups(planProblem *problem) {
    enum { LG_LOC, LG_GROUP };
    const char *typeMsg = "%1zVariable %*s in location groups data set should be numeric type.";
    // The enum values above are positions in this array, so bindOrder relies on the order of its
    // entries.
    const readerRole roles[] = {
        {ROLE_LOCGROUP_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zLocation id is not specified in location groups data set.", typeMsg,
         offsetof(locGroupContext, loc)},
        {ROLE_LOCGROUP_GROUP, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zLocation group id is not specified in location groups data set.", typeMsg,
         offsetof(locGroupContext, group)},
    };
    // Checked location first, bound group first.
    const int bindOrder[] = {LG_GROUP, LG_LOC};
    const readerDef def = {
        .slot = SLOT_LOCGROUPS, .minVars = 2, .maxVars = 2,
        .countMsg = "%1zLocation groups data set should have 2 variables.",
        .roles = roles, .nRoles = 2, .bindOrder = bindOrder, .numericMode = BIND_MODE_CATALOG,
        .onObservation = readLocGroupMember, .prepare = prepareLocGroups, .finish = finishLocGroups,
        .release = releaseLocGroups};
    locGroupContext context = {};
    context.problem = problem;
    return runReader(problem, &def, &context);
}
