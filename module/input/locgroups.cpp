// LOCGROUPS=: location groups, and the all-locations group after them.
// Unknown locations are skipped with a warning.
#include "store/messages.h"
#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/reading.h"
#include "input/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

const char kNoMemory[] = "%1zInsufficient memory for reading location group data set.";

struct locGroupContext {
    planProblem *problem;
    groupingRun *run;
    warnCounter unknown;
    double group, loc;
};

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
    groupingAdd(c->run, truncId(c->group), locIdx);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readLocGroups(planProblem *problem) {
    kavDataSet *ds = nullptr;
    int varCount = 0;
    int rc = openInput(problem, SLOT_LOCGROUPS, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 2) {
        hostLog("%1zLocation groups data set should have 2 variables.");
        return KAVRC_SYNTAXERROR;
    }
    const char *typeMsg = "%1zVariable %*s in location groups data set should be numeric type.";
    roleVar locVar, groupVar;
    rc = requireRole(problem, ds, ROLE_LOCGROUP_LOC, KAV_VAR_NUMERIC,
                     "%1zLocation id is not specified in location groups data set.", typeMsg,
                     &locVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    rc = requireRole(problem, ds, ROLE_LOCGROUP_GROUP, KAV_VAR_NUMERIC,
                     "%1zLocation group id is not specified in location groups data set.",
                     typeMsg, &groupVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    int64_t n = observationCount(ds);
    groupingRun run;
    if (groupingBegin(problem, &run, n, problem->nLocations) != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        hostLog(kNoMemory);
        recordMessage(problem, 351, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }

    locGroupContext context = {problem, &run, {0}, 0.0, 0.0};
    const boundVar bound[] = {{groupVar.varNum, &context.group, 0},
                              {locVar.varNum, &context.loc, 0}};
    kavReader *reader = nullptr;
    rc = createBoundReader(SLOT_LOCGROUPS, ds, varCount, bound, 2, BIND_MODE_CATALOG, &reader);
    if (rc == KAVRC_SUCCESSFUL) rc = readObservations(ds, reader, readLocGroupMember, &context);
    if (rc != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        return rc;
    }

    problem->nLocGroups = run.nGroups;
    problem->locGroups = (locGroup *)poolBlock(
        problem, problem->problemPool, (int64_t)(run.nGroups + 1) * (int64_t)sizeof(locGroup));
    if (!problem->locGroups) {
        groupingEnd(problem, &run);
        hostLog(kNoMemory);
        recordMessage(problem, 351, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    if (createTable(problem, TABLE_LOCGROUP_MAP, run.nGroups) != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        hostLog("%1zInsufficient memory for creating hash table of location group.");
        return KAVRC_OUTOFMEMORY;
    }
    rc = groupingStore(problem, &run, problem->locGroups, TABLE_LOCGROUP_MAP);
    if (rc != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        if (rc == KAVRC_DATAERROR)
            hostLog("%1zLocation groups data set is not sorted by location group id.");
        return rc;
    }

    // The all-locations group, stored after the accepted members.
    locGroup *all = &problem->locGroups[run.nGroups];
    all->id = -1;
    all->nMembers = problem->nLocations;
    all->members = run.members + run.nAccepted;
    for (int32_t l = 0; l < problem->nLocations; l++) all->members[l] = l;

    for (int32_t g = 0; g < run.nGroups; g++) {
        const locGroup *group = &problem->locGroups[g];
        for (int32_t a = 0; a < group->nMembers; a++) {
            for (int32_t b = a + 1; b < group->nMembers; b++) {
                if (group->members[a] == group->members[b]) {
                    groupingEnd(problem, &run);
                    hostLog("%1zDuplicate location id %d of location group %d in location "
                            "groups data set.",
                            problem->locations[group->members[a]].id, group->id);
                    return KAVRC_DATAERROR;
                }
            }
        }
    }
    closeInput(reader, ds);
    groupingEnd(problem, &run);
    return KAVRC_SUCCESSFUL;
}
