// MODELGROUPS=: the model groups of the demand model. Groups are runs of
// consecutive observations with the same parent product and location; every
// item-location pair must end in one of them.
#include <cstring>

#include "store/codes.h"
#include "store/messages.h"
#include "store/services.h"
#include "input/skeleton.h"
#include "input/readers.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Builds the model groups from rows that name an item, a location and a parent product. The rows
// are first copied to work records, because the number of groups is known only after the last row.
// finishModelGroups then forms the groups, builds a hash map over their keys, ties items and
// locations to them and checks that no item-location pair is left over. findModelGroup does the
// lookups through that map. Items, locations and the item-location table must be in place before
// the read.
enum { MG_ITEM, MG_LOC, MG_PARENT, MG_MISC, MG_SALES, MG_NROLES };

const char kNoMemory[] = "%1zInsufficient memory for reading model group data set.";

// A row kept for the passes after the read. geo repeats the location value and forms the group key
// together with parent; obsNum lets later warnings name the row.
struct mgRecord {
    double item;
    double loc;
    double parent;
    double geo;
    double salesAvg;
    double miscAdj;
    int32_t obsNum;
};

// The buffer for the current row and the place its copy goes to. nKept is the index of the next
// free record and does not pass capacity; the records themselves are released through mgContext.
struct mgRead {
    planProblem *problem;
    double values[MG_NROLES];
    mgRecord *records;
    int64_t capacity;
    int64_t nKept;
};

// An incomplete row is logged and left out while the read goes on. If that leaves a pair without a
// group, checkCoverage finds it later.
int onModelGroupObservation(void *context, int obsNum) {
    mgRead *r = (mgRead *)context;
    const double *v = r->values;
    // The adjustment index is demanded only by the share model; otherwise 0 is stored for it.
    bool share = r->problem->shareModel != 0;
    if (isMissing(v[MG_ITEM]) || isMissing(v[MG_LOC]) || isMissing(v[MG_PARENT]) ||
        isMissing(v[MG_SALES])) {
        hostLog("%2zFound a missing value in model group data set at observation %d.", obsNum);
    } else if (share && isMissing(v[MG_MISC])) {
        hostLog("%2zFound MISC_ADJ_INDEX missing in model group data set at observation %d.",
                obsNum);
    } else if (r->nKept < r->capacity) {
        mgRecord *rec = &r->records[r->nKept++];
        rec->item = v[MG_ITEM];
        rec->loc = v[MG_LOC];
        rec->parent = v[MG_PARENT];
        rec->geo = v[MG_LOC];
        rec->salesAvg = v[MG_SALES];
        rec->miscAdj = share ? v[MG_MISC] : 0.0;
        rec->obsNum = obsNum;
    }
    // values is an array inside mgRead, not a pointer, so sizeof covers all its entries.
    memset(r->values, 0, sizeof r->values);
    return KAVRC_SUCCESSFUL;
}

// Pushes value at the head of *list unless the list holds it; 0 or 4.
int addDistinct(planProblem *problem, intNode **list, int32_t value) {
    // Each call walks the list, and new values go to the front: adding 5, 7 and 5 again leaves 7,
    // 5.
    if (findInList(*list, value)) return KAVRC_SUCCESSFUL;
    intNode *node = (intNode *)problemAlloc(problem, sizeof(intNode));
    if (!node) return KAVRC_OUTOFMEMORY;
    node->value = value;
    node->next = *list;
    *list = node;
    return KAVRC_SUCCESSFUL;
}

// Group formation: runs of records with equal keys, in reading order.
int formGroups(planProblem *problem, const mgRecord *records, int64_t nKept) {
    int32_t nGroups = 0;
    int32_t keyProd = 0, keyGeo = 0;
    // A first pass that only counts the runs, so that the groups can be allocated as one block.
    for (int64_t k = 0; k < nKept; ++k) {
        // The second pass uses the same test, and the two must stay alike or g would run past the
        // groups counted here. Only neighbours are compared: the keys (1,1), (1,1), (1,2), (1,1)
        // give 3 groups.
        if (k == 0 || records[k].parent != (double)keyProd || records[k].geo != (double)keyGeo) {
            keyProd = truncId(records[k].parent);
            keyGeo = truncId(records[k].geo);
            ++nGroups;
        }
    }
    // Raised below one group at a time, after the group's arrays are allocated, so that after a
    // failure the count covers only complete groups.
    problem->nModelGroups = 0;
    modelGroup *groups = (modelGroup *)poolBlock(
        problem, problem->problemPool, (int64_t)(nGroups > 0 ? nGroups : 1) * sizeof(modelGroup));
    if (!groups) {
        hostLog(kNoMemory);
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    problem->modelGroups = groups;
    int32_t g = -1;
    for (int64_t k = 0; k < nKept; ++k) {
        // The keys still hold the last run of the first pass, so k == 0 has to force a new group.
        if (k == 0 || records[k].parent != (double)keyProd || records[k].geo != (double)keyGeo) {
            keyProd = truncId(records[k].parent);
            keyGeo = truncId(records[k].geo);
            modelGroup *group = &groups[++g];
            // One entry per support level; this reader only makes the room and does not fill it.
            group->shareElast = (double *)problemAlloc(problem, (int64_t)problem->nSupportLevels *
                                                                    (int64_t)sizeof(double));
            if (!group->shareElast) {
                hostLog(kNoMemory);
                return KAVRC_OUTOFMEMORY;
            }
            group->parentProd = keyProd;
            group->parentGeo = keyGeo;
            group->itemList = nullptr;
            if (problem->shareModel) {
                group->timeShare = (double *)problemAlloc(problem, (int64_t)problem->nWeeks *
                                                                       (int64_t)sizeof(double));
                if (!group->timeShare) {
                    hostLog(kNoMemory);
                    return KAVRC_OUTOFMEMORY;
                }
            }
            problem->nModelGroups = g + 1;
        }
    }
    return KAVRC_SUCCESSFUL;
}

// Goes over the records again now that the groups exist. If several rows name the same pair, the
// last one decides its group and sales average, but the item and the location join the lists of
// each group named.
int assignMembers(planProblem *problem, const mgRecord *records, int64_t nKept) {
    for (int64_t k = 0; k < nKept; ++k) {
        const mgRecord *rec = &records[k];
        int32_t item = idMapFind(problem, TABLE_ITEM_MAP, truncId(rec->item));
        // A row with an unknown item or location is dropped with a warning, but the group formed
        // from it stays, possibly without members.
        if (item < 0) {
            hostLog("%2zFound an invalid item in model group data set at observation %d.",
                    rec->obsNum);
            continue;
        }
        int32_t loc = idMapFind(problem, TABLE_LOC_MAP, truncId(rec->loc));
        if (loc < 0) {
            hostLog("%2zFound an invalid location in model group data set at observation %d.",
                    rec->obsNum);
            continue;
        }
        // Returns the first group with the key. When a key comes back after a different one, its
        // rows join the earlier group and the later group gets no members.
        int32_t g = findModelGroup(problem, truncId(rec->parent), truncId(rec->geo));
        if (g < 0) continue; // every kept record made a run, so this never happens
        // A pair without a node is not an error; its item and location still go into the group's
        // lists.
        ilNode *node = ilFind(problem, item, loc);
        if (node) {
            node->modelGroupIdx = g;
            node->salesAvg = rec->salesAvg;
            node->miscAdjIndex = rec->miscAdj;
        }
        modelGroup *group = &problem->modelGroups[g];
        if (addDistinct(problem, &group->itemList, item) != KAVRC_SUCCESSFUL ||
            addDistinct(problem, &group->locList, loc) != KAVRC_SUCCESSFUL) {
            hostLog(kNoMemory);
            return KAVRC_OUTOFMEMORY;
        }
    }
    return KAVRC_SUCCESSFUL;
}

// The first pair in (item, location) order without a group stops the run.
// The pairs are the nodes a lookup still finds, so one pass over the node
// storage finds the same pair as a lookup of every item and location.
int checkCoverage(planProblem *problem) {
    const ilNode *nodes = (const ilNode *)problem->ilTable.entries;
    const ilNode *first = nullptr;
    for (int32_t n = 0; nodes && n < problem->ilTable.count; ++n) {
        const ilNode *node = &nodes[n];
        // -1 stands for no group; only such nodes are of interest here.
        if (node->modelGroupIdx != -1) continue;
        // Indexes outside the tables are passed over, which also keeps the subscripts used for the
        // message valid.
        if (node->itemIdx < 0 || node->itemIdx >= problem->nItems || node->locIdx < 0 ||
            node->locIdx >= problem->nLocations)
            continue;
        // Keeps the smallest pair so far: with (3,1), (2,5) and (2,4) each replaces the one
        // before, and (2,4) is reported.
        if (first && (node->itemIdx > first->itemIdx ||
                      (node->itemIdx == first->itemIdx && node->locIdx > first->locIdx)))
            continue;
        // Tested last, so the lookup is made only for nodes that could become the first. A node
        // that is not the one found for its own pair does not count.
        if (ilFind(problem, node->itemIdx, node->locIdx) != node) continue;
        first = node;
    }
    if (!first) return KAVRC_SUCCESSFUL;
    int32_t itemId = problem->items[first->itemIdx].id;
    int32_t locId = problem->locations[first->locIdx].id;
    hostLog("%1zItem-Location pair (%d, %d) does not belong to any model group.", itemId, locId);
    int rc = recordMessage(problem, MSG_PAIR_IN_NO_MODEL_GROUP, itemId, locId, -1);
    return rc != KAVRC_SUCCESSFUL ? rc : KAVRC_DATAERROR;
}

// Gives the slot where the search for a key begins. The shifts and the multiplication carry the
// influence of the high half into the low bits, the only ones the mask keeps. mask must be a power
// of two minus one, and filling and lookup must use the same one.
uint32_t keySlot(int32_t parentProd, int32_t parentGeo, int32_t mask) {
    // The cast of parentGeo to uint32_t keeps a negative value from setting the upper half, which
    // belongs to parentProd.
    uint64_t h = ((uint64_t)(uint32_t)parentProd << 32) | (uint32_t)parentGeo;
    h ^= h >> 33;
    h *= UINT64_C(0xff51afd7ed558ccd);
    h ^= h >> 33;
    return (uint32_t)h & (uint32_t)mask;
}

// The map from a key to its first group; without memory for it the groups
// are scanned, which finds the same group.
void mapModelGroups(planProblem *problem) {
    // Cleared first, so that an early return leaves findModelGroup with its scan.
    problem->modelGroupSlots = nullptr;
    // A power of two, at least 16 and at least twice the number of groups: 20 groups give 64
    // slots. At most half are then taken, so each probe meets the key or a free slot and ends.
    int64_t size = 16;
    while (size < 2 * (int64_t)problem->nModelGroups) size *= 2;
    if (size > (INT64_C(1) << 30)) return;
    int32_t *slots = (int32_t *)hostAlloc(problem->problemPool, (size_t)size * sizeof(int32_t),
                                          KAV_ALLOC_PLAIN);
    if (!slots) return;
    // -1 marks a free slot, since 0 is a valid group index.
    for (int64_t k = 0; k < size; ++k) slots[k] = -1;
    const int32_t mask = (int32_t)(size - 1);
    // Groups go in by rising index and a key already present is not entered again, so the lowest
    // index wins, as it does in the scan.
    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        const modelGroup *group = &problem->modelGroups[g];
        uint32_t k = keySlot(group->parentProd, group->parentGeo, mask);
        for (;; k = (k + 1) & (uint32_t)mask) {
            int32_t h = slots[k];
            if (h < 0) {
                slots[k] = g;
                break;
            }
            if (problem->modelGroups[h].parentProd == group->parentProd &&
                problem->modelGroups[h].parentGeo == group->parentGeo)
                break; // an earlier group holds the key
        }
    }
    // Set only after the map is filled, because findModelGroup relies on it as soon as it is not
    // null.
    problem->modelGroupSlots = slots;
    problem->modelGroupMask = mask;
}

// The reader's own state: the observation buffer, released once the rows are
// read, and the records kept, released at the end.
struct mgContext {
    planProblem *problem;
    mgRead *r;
    mgRecord *records;
};

// The observation buffer and one record per row; a data set without rows
// is an error.
int prepareModelGroups(void *context, inputRun *run) {
    mgContext *c = (mgContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    if (n == 0) {
        hostLog("%1zThere is no record in model-group data set.");
        return KAVRC_DATAERROR;
    }
    c->r = (mgRead *)observationBuffer(problem, sizeof(mgRead), kNoMemory);
    if (!c->r) return KAVRC_OUTOFMEMORY;
    c->r->problem = problem;
    c->r->capacity = n;
    // The pointer is held in mgContext as well, because the records are still needed after the
    // mgRead buffer is gone.
    c->r->records = c->records =
        (mgRecord *)poolBlock(problem, problem->workPool, n * (int64_t)sizeof(mgRecord));
    if (!c->records) {
        hostLog(kNoMemory);
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    run->record = run->observer = c->r;
    return KAVRC_SUCCESSFUL;
}

// Once the rows are read, their buffer goes first; then the groups are formed
// from the records, mapped, given their members and checked to cover every
// pair.
int finishModelGroups(void *context, inputRun *, int rc) {
    mgContext *c = (mgContext *)context;
    planProblem *problem = c->problem;
    // Taken before the release, since nKept lives in the buffer.
    int64_t nKept = c->r->nKept;
    poolRelease(problem->workPool, c->r);
    // Cleared so that releaseModelGroups does not hand the same buffer back a second time.
    c->r = nullptr;
    if (rc == KAVRC_SUCCESSFUL) {
        // The order is fixed: assignMembers looks groups up through the map or the scan, and
        // checkCoverage judges the indexes that assignMembers has written.
        rc = formGroups(problem, c->records, nKept);
        if (rc == KAVRC_SUCCESSFUL) mapModelGroups(problem);
    }
    if (rc == KAVRC_SUCCESSFUL) rc = assignMembers(problem, c->records, nKept);
    if (rc == KAVRC_SUCCESSFUL) rc = checkCoverage(problem);
    return rc;
}

void releaseModelGroups(void *context, inputRun *) {
    mgContext *c = (mgContext *)context;
    poolRelease(c->problem->workPool, c->r);
    poolRelease(c->problem->workPool, c->records);
}

} // namespace

// Returns the index of the first group with this key, or -1. The keys themselves are compared at
// each step, because different keys can begin at the same slot; the probe wraps round at the end
// of the table.
int32_t findModelGroup(planProblem *problem, int32_t parentProd, int32_t parentGeo) {
    if (problem->modelGroupSlots) {
        const int32_t *slots = problem->modelGroupSlots;
        for (uint32_t k = keySlot(parentProd, parentGeo, problem->modelGroupMask);;
             k = (k + 1) & (uint32_t)problem->modelGroupMask) {
            int32_t g = slots[k];
            if (g < 0) return -1;
            if (problem->modelGroups[g].parentProd == parentProd &&
                problem->modelGroups[g].parentGeo == parentGeo)
                return g;
        }
    }
    // Without a map the groups are scanned upwards, which gives the same lowest index.
    for (int32_t g = 0; g < problem->nModelGroups; ++g)
        if (problem->modelGroups[g].parentProd == parentProd &&
            problem->modelGroups[g].parentGeo == parentGeo)
            return g;
    return -1;
}

int readModelGroups(planProblem *problem) {
    // Governs both the role of the adjustment index and the least number of columns, 5 with the
    // share model and 4 without.
    bool share = problem->shareModel != 0;
    const size_t at = offsetof(mgRead, values), d = sizeof(double);
    const readerRole roles[MG_NROLES] = {
        {ROLE_MODELGROUP_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Item variable in model group data is not specified.",
         "%1zThe Item variable in model group data must be numeric.", at + MG_ITEM * d},
        {ROLE_MODELGROUP_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Location variable in model group data is not specified.",
         "%1zThe Location variable in model group data must be numeric.", at + MG_LOC * d},
        {ROLE_MODELGROUP_PARENTITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Parent prod variable in model group data is not specified.",
         "%1zThe Parent prod variable in model group data must be numeric.", at + MG_PARENT * d},
        // The share model's adjustment index.
        {ROLE_MODELGROUP_MISC_INDEX, KAV_VAR_NUMERIC, share ? ROLE_REQUIRED : ROLE_OFF,
         "%1zThe MISC_ADJ_INDEX variable in model group data is not specified.",
         "%1zThe MISC_ADJ_INDEX variable in model group data must be numeric.", at + MG_MISC * d},
        {ROLE_MODELGROUP_SALESAVG, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Sales Avg variable in model group data is not specified.",
         "%1zThe Sales Avg variable in model group data must be numeric.", at + MG_SALES * d},
    };
    const readerDef def = {
        .slot = SLOT_MODELGROUPS, .minVars = share ? 5 : 4, .maxVars = INT32_MAX,
        .countMsg = "%1zModel group data set should have at lease 4 variables.",
        .roles = roles, .nRoles = MG_NROLES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onModelGroupObservation, .prepare = prepareModelGroups,
        .finish = finishModelGroups, .release = releaseModelGroups};
    mgContext c = {problem, nullptr, nullptr};
    return runReader(problem, &def, &c);
}
