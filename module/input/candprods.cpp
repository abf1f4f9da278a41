// CANDPRODS=: the candidate groups, sets of original items priced together.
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

// Reads pairs of group id and item id and stores them as candidate groups on the problem, with a
// back reference from each item to its group. readCandProd turns an item id into an item index and
// passes it to the grouping run; finishCandProds stores the groups once the rows are in and then
// links the items. The rows of one group must be contiguous, and an item must be known, original
// and in one group at most, otherwise the read ends with a data error.
const char kNoMemory[] = "%1zInsufficient memory for reading candidate products data set.";

struct candContext {
    planProblem *problem;
    groupingRun run;
    double group, item;
};

int readCandProd(void *context, int obsNum) {
    candContext *c = (candContext *)context;
    planProblem *p = c->problem;
    if (isMissing(c->group) || isMissing(c->item)) {
        hostLog("%1zFound a missing value in candidate products data set at observation %d.",
                obsNum);
        return KAVRC_DATAERROR;
    }
    int32_t itemId = truncId(c->item);
    int32_t itemIdx = idMapFind(p, TABLE_ITEM_MAP, itemId);
    if (itemIdx < 0) {
        hostLog("%1zItem id %d in candidate products data set is out of scope.", itemId);
        int rc = recordMessage(p, MSG_CANDPROD_OUT_OF_SCOPE, itemId, -1, -1);
        // A failure to record the message outranks the data error, so running out of memory at
        // this point is still reported as such.
        return rc != KAVRC_SUCCESSFUL ? rc : KAVRC_DATAERROR;
    }
    if (p->items[itemIdx].isOrig == 0) {
        hostLog("%1zCandidate product %d is not original item.", itemId);
        int rc = recordMessage(p, MSG_CANDPROD_NOT_ORIGINAL, itemId, -1, -1);
        return rc != KAVRC_SUCCESSFUL ? rc : KAVRC_DATAERROR;
    }
    // The member stored is the item's index, not its id, because finishCandProds uses it to
    // address problem->items directly.
    groupingAdd(&c->run, truncId(c->group), itemIdx);
    return KAVRC_SUCCESSFUL;
}

// The work arrays of the grouping, one entry per observation; a data set
// without rows leaves the problem without candidate products.
int prepareCandProds(void *context, inputRun *run) {
    candContext *c = (candContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    if (n == 0) {
        problem->nCandGroups = problem->nFreeCandGroups = 0;
        return READ_NOTHING;
    }
    if (groupingBegin(problem, &c->run, n, 0) != KAVRC_SUCCESSFUL) {
        hostLog(kNoMemory);
        // With -1 as the last attribute, recordMessage marks the problem as out of memory instead
        // of adding a record, so this works without another allocation.
        recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    return KAVRC_SUCCESSFUL;
}

// The groups as read and their id map; every item stands at most once among
// the candidate products.
int finishCandProds(void *context, inputRun *, int rc) {
    candContext *c = (candContext *)context;
    planProblem *problem = c->problem;
    groupingRun *run = &c->run;
    if (rc != KAVRC_SUCCESSFUL) return rc;

    problem->nCandGroups = problem->nFreeCandGroups = run->nGroups;
    rc = storeGroups(problem, run, TABLE_CANDGROUP_MAP, &problem->candGroups, kNoMemory,
                     "%1zInsufficient memory for creating hash table of candidate products.",
                     "%1zItem groups data set is not sorted by candidate product id.");
    // Group ids 10, 20, 10 open three groups, and the third finds id 10 already in the map; that
    // is the data error handled here.
    if (rc == KAVRC_DATAERROR) {
        int mrc = recordMessage(problem, MSG_CANDPRODS_UNSORTED, -1, -1, -1);
        return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_DATAERROR;
    }
    if (rc != KAVRC_SUCCESSFUL) return rc;

    for (int32_t k = 0; k < run->nAccepted; k++) {
        itemRec *item = &problem->items[run->members[k]];
        // An index of -1 means the item is in no group yet. A second row for the item fails even
        // when it names the same group, because the first row has already set the index.
        if (item->candGroupIdx != -1) {
            hostLog("%1zData error in candidate products data set.");
            int mrc = recordMessage(problem, MSG_ITEM_IN_TWO_GROUPS, -1, -1, -1);
            return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_DATAERROR;
        }
        item->candGroupIdx = run->groupOfObs[k];
    }
    return KAVRC_SUCCESSFUL;
}

void releaseCandProds(void *context, inputRun *) {
    candContext *c = (candContext *)context;
    // The work arrays are needed up to here, since finishCandProds reads groupOfObs to link the
    // items.
    groupingEnd(c->problem, &c->run);
}

} // namespace

int readCandProds(planProblem *problem) {
    // These are positions in roles, used by bindOrder, so they must follow the order of the
    // entries below.
    enum { CP_ITEM, CP_GROUP };
    const char *typeMsg = "%1zVariable %*s in candidate products data set should be numeric type.";
    const readerRole roles[] = {
        {ROLE_CANDPROD_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zItem id is not specified in candidate products data set.", typeMsg,
         offsetof(candContext, item)},
        {ROLE_CANDPROD_GROUP, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zItem group id is not specified in candidate products data set.", typeMsg,
         offsetof(candContext, group)},
    };
    // Checked item first, bound group first.
    const int bindOrder[] = {CP_GROUP, CP_ITEM};
    const readerDef def = {
        .slot = SLOT_CANDPRODS, .minVars = 2, .maxVars = 2,
        .countMsg = "%1zCandidate products data set should have 2 variables.",
        .roles = roles, .nRoles = 2, .bindOrder = bindOrder, .numericMode = BIND_MODE_CATALOG,
        .onObservation = readCandProd, .prepare = prepareCandProds, .finish = finishCandProds,
        .release = releaseCandProds};
    candContext context = {};
    context.problem = problem;
    return runReader(problem, &def, &context);
}
