// ITEMGROUPS=: item groups, and the all-items group after them.
#include "store/messages.h"
#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/reading.h"
#include "input/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

const char kNoMemory[] = "%1zInsufficient memory for reading item group data set.";

struct itemGroupContext {
    planProblem *problem;
    groupingRun *run;
    double group, item;
};

int readItemGroupMember(void *context, int obsNum) {
    itemGroupContext *c = (itemGroupContext *)context;
    if (isMissing(c->group) || isMissing(c->item)) {
        hostLog("%1zFound a missing value in item groups data set at observation %d.", obsNum);
        return KAVRC_DATAERROR;
    }
    int32_t itemId = truncId(c->item);
    int32_t itemIdx = idMapFind(c->problem, TABLE_ITEM_MAP, itemId);
    if (itemIdx < 0) {
        hostLog("%1zItem id %d in item groups data set is out of scope.", itemId);
        return KAVRC_DATAERROR;
    }
    groupingAdd(c->run, truncId(c->group), itemIdx);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readItemGroups(planProblem *problem) {
    kavDataSet *ds = nullptr;
    int varCount = 0;
    int rc = openInput(problem, SLOT_ITEMGROUPS, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 2) {
        hostLog("%1zItem groups data set should have 2 variables.");
        return KAVRC_SYNTAXERROR;
    }
    const char *typeMsg = "%1zVariable %*s in item groups data set should be numeric type.";
    roleVar itemVar, groupVar;
    rc = requireRole(problem, ds, ROLE_ITEMGROUP_ITEM, KAV_VAR_NUMERIC,
                     "%1zItem id is not specified in item groups data set.", typeMsg, &itemVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    rc = requireRole(problem, ds, ROLE_ITEMGROUP_GROUP, KAV_VAR_NUMERIC,
                     "%1zItem group id is not specified in item groups data set.", typeMsg,
                     &groupVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    int64_t n = observationCount(ds);
    groupingRun run;
    if (groupingBegin(problem, &run, n, problem->nItems) != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        hostLog(kNoMemory);
        recordMessage(problem, 351, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }

    itemGroupContext context = {problem, &run, 0.0, 0.0};
    const boundVar bound[] = {{groupVar.varNum, &context.group, 0},
                              {itemVar.varNum, &context.item, 0}};
    kavReader *reader = nullptr;
    rc = createBoundReader(SLOT_ITEMGROUPS, ds, varCount, bound, 2, BIND_MODE_CATALOG, &reader);
    if (rc == KAVRC_SUCCESSFUL) rc = readObservations(ds, reader, readItemGroupMember, &context);
    if (rc != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        return rc;
    }

    problem->nItemGroups = run.nGroups;
    problem->itemGroups = (itemGroup *)poolBlock(
        problem, problem->problemPool, (int64_t)(run.nGroups + 1) * (int64_t)sizeof(itemGroup));
    if (!problem->itemGroups) {
        groupingEnd(problem, &run);
        hostLog("%1zInsufficient memory for reading data set.");
        recordMessage(problem, 351, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    if (createTable(problem, TABLE_ITEMGROUP_MAP, run.nGroups) != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        hostLog("%1zInsufficient memory for creating hash table of item group.");
        return KAVRC_OUTOFMEMORY;
    }
    rc = groupingStore(problem, &run, problem->itemGroups, TABLE_ITEMGROUP_MAP);
    if (rc != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        if (rc == KAVRC_DATAERROR) hostLog("%1zItem groups data set is not sorted by item group id.");
        return rc;
    }

    // The all-items group, stored after the observations' members.
    itemGroup *all = &problem->itemGroups[run.nGroups];
    all->id = -1;
    all->nMembers = problem->nItems;
    all->members = run.members + run.nAccepted;
    for (int32_t i = 0; i < problem->nItems; i++) all->members[i] = i;

    for (int32_t g = 0; g < run.nGroups; g++) {
        const itemGroup *group = &problem->itemGroups[g];
        for (int32_t a = 0; a < group->nMembers; a++) {
            for (int32_t b = a + 1; b < group->nMembers; b++) {
                if (group->members[a] == group->members[b]) {
                    groupingEnd(problem, &run);
                    hostLog("%1zDuplicate item id %d of item group %d in item groups data set.",
                            problem->items[group->members[a]].id, group->id);
                    return KAVRC_DATAERROR;
                }
            }
        }
    }
    closeInput(reader, ds);
    groupingEnd(problem, &run);
    return KAVRC_SUCCESSFUL;
}
