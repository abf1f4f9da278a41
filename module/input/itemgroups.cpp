// ITEMGROUPS=: item groups, and the all-items group after them.
#include "store/codes.h"
#include "store/messages.h"
#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Collects rows of group id and item id into a grouping, then stores it in the problem as item
// groups. prepareItemGroups begins the grouping, readItemGroupMember adds a member per row,
// finishItemGroups stores and closes the groups, and releaseItemGroups ends the grouping; all four
// share one itemGroupContext. Items have to be loaded first, because members are kept as item
// indexes found through the item map.
const char kNoMemory[] = "%1zInsufficient memory for reading item group data set.";

// group and item are themselves the row buffer: the roles give their offsets within this struct,
// so no separate array of numbers is allocated.
struct itemGroupContext {
    planProblem *problem;
    groupingRun run;
    double group, item;
};

// Stricter than a skip-and-warn reader: the first missing value or unknown item returns a data
// error.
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
    // The group is passed by id, the item by index. A row with group 12 and an item whose id 501
    // sits at index 3 adds the pair (12, 3).
    groupingAdd(&c->run, truncId(c->group), itemIdx);
    return KAVRC_SUCCESSFUL;
}

// The work arrays of the grouping, one entry per observation.
int prepareItemGroups(void *context, inputRun *run) {
    itemGroupContext *c = (itemGroupContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    // Each row adds at most one member, so the observation count is enough room for the members.
    if (groupingBegin(problem, &c->run, n, problem->nItems) != KAVRC_SUCCESSFUL) {
        hostLog(kNoMemory);
        recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    return KAVRC_SUCCESSFUL;
}

// The groups as read, their id map, and the all-items group after them; an
// item stands in a group at most once.
int32_t itemId(const planProblem *problem, int32_t item) { return problem->items[item].id; }

int finishItemGroups(void *context, inputRun *, int rc) {
    itemGroupContext *c = (itemGroupContext *)context;
    planProblem *problem = c->problem;
    // After a failed read the error is passed on unchanged and no partly read grouping is stored.
    if (rc != KAVRC_SUCCESSFUL) return rc;
    // Counts the groups found in the rows; the all-items group is not among them at this point.
    problem->nItemGroups = c->run.nGroups;
    rc = storeGroups(problem, &c->run, TABLE_ITEMGROUP_MAP, &problem->itemGroups,
                     "%1zInsufficient memory for reading data set.",
                     "%1zInsufficient memory for creating hash table of item group.",
                     "%1zItem groups data set is not sorted by item group id.");
    if (rc != KAVRC_SUCCESSFUL) return rc;
    // Has to follow storeGroups, which receives the address of problem->itemGroups that is used
    // here. itemId is handed over as a function that turns an item index back into the user's id.
    return closeGroups(problem, &c->run, problem->itemGroups, problem->nItems, itemId,
                       "%1zDuplicate item id %d of item group %d in item groups data set.");
}

void releaseItemGroups(void *context, inputRun *) {
    itemGroupContext *c = (itemGroupContext *)context;
    groupingEnd(c->problem, &c->run);
}

} // namespace

int readItemGroups(planProblem *problem) {
    enum { IG_ITEM, IG_GROUP };
    const char *typeMsg = "%1zVariable %*s in item groups data set should be numeric type.";
    const readerRole roles[] = {
        {ROLE_ITEMGROUP_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zItem id is not specified in item groups data set.", typeMsg,
         offsetof(itemGroupContext, item)},
        {ROLE_ITEMGROUP_GROUP, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zItem group id is not specified in item groups data set.", typeMsg,
         offsetof(itemGroupContext, group)},
    };
    // Checked item first, bound group first.
    const int bindOrder[] = {IG_GROUP, IG_ITEM};
    // bindOrder holds positions in roles, here 1 and then 0, so the order of the roles array and
    // the enum above have to agree.
    const readerDef def = {
        .slot = SLOT_ITEMGROUPS, .minVars = 2, .maxVars = 2,
        .countMsg = "%1zItem groups data set should have 2 variables.",
        .roles = roles, .nRoles = 2, .bindOrder = bindOrder, .numericMode = BIND_MODE_CATALOG,
        .onObservation = readItemGroupMember, .prepare = prepareItemGroups,
        .finish = finishItemGroups, .release = releaseItemGroups};
    // Zeroed as a whole, so the grouping holds no stray values before prepareItemGroups begins it.
    itemGroupContext context = {};
    context.problem = problem;
    return runReader(problem, &def, &context);
}
