// ITEMS=: the items, their original-item flag and unit volume.
#include "store/codes.h"
#include "store/messages.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Reads the item rows into problem->items and builds the map from item id to table index, which
// other readers use for their lookups. The roles in readItems carry offsets into this context, so
// readItem finds the values of its row in id, volume and isOrig. prepareItems sizes the table and
// the map from the observation count, readItem fills one record per row, and finishItems sets the
// count to the rows stored. nRead is both the number stored so far and the index of the next free
// record.
struct itemsContext {
    planProblem *problem;
    int32_t capacity;
    int32_t nRead;
    bool unitVolume;
    double id, volume, isOrig;
};

// A missing or duplicate id ends with an error code, while a bad ISORIG is only logged and the
// item kept.
int readItem(void *context, int obsNum) {
    itemsContext *c = (itemsContext *)context;
    planProblem *p = c->problem;
    if (c->nRead >= c->capacity) return KAVRC_SUCCESSFUL; // more than counted: ignored
    if (isMissing(c->id)) {
        hostLog("%1zFound a missing value in items data set at observation %d.", obsNum);
        return KAVRC_DATAERROR;
    }
    int32_t k = c->nRead;
    itemRec *item = &p->items[k];
    item->id = truncId(c->id);
    // The volume counts only when the flag is set: 2.5 is then kept, a missing value becomes 1.0,
    // and without the flag every item gets 1.0.
    item->unitVolume = (c->unitVolume && !isMissing(c->volume)) ? c->volume : 1.0;
    if (isMissing(c->isOrig)) {
        item->isOrig = 1;
    } else {
        // A value such as 2 is logged and makes the item non-original, whereas a missing value,
        // handled above, makes it original.
        int32_t v = truncId(c->isOrig);
        if (v == 0 || v == 1) {
            item->isOrig = v;
        } else {
            hostLog("%1zFound a invalid value of ISORIG in items data set at observation %d.",
                    obsNum);
            item->isOrig = 0;
        }
    }
    item->candGroupIdx = -1;
    item->minPrice = 1e-7;
    item->attrList = nullptr;
    // The map takes index k before nRead moves on. If the id is refused, nRead stays and the
    // record is not counted.
    if (idMapAdd(p, TABLE_ITEM_MAP, item->id, k) != KAVRC_SUCCESSFUL) {
        hostLog("%1zDuplicate item id %d in items data set at observation %d.", item->id,
                obsNum);
        int rc = recordMessage(p, MSG_DUPLICATE_ITEM, item->id, -1, -1);
        return rc != KAVRC_SUCCESSFUL ? rc : KAVRC_DATAERROR;
    }
    c->nRead++;
    return KAVRC_SUCCESSFUL;
}

// The items table and its id map, as many rows as the data set holds.
int prepareItems(void *context, inputRun *run) {
    itemsContext *c = (itemsContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    if (n == 0) {
        hostLog("%1zNo data in items data set.");
        return KAVRC_DATAERROR;
    }
    // Item indexes are 32-bit, so the count is cut here and readItem ignores rows beyond it.
    if (n > INT32_MAX) n = INT32_MAX;

    problem->nItems = (int32_t)n;
    problem->items = (itemRec *)poolBlock(problem, problem->problemPool, n * (int64_t)sizeof(itemRec));
    if (!problem->items) {
        hostLog("%1zInsufficient memory for reading items data set.");
        recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    if (createTable(problem, TABLE_ITEM_MAP, (int32_t)n) != KAVRC_SUCCESSFUL) {
        hostLog("%1zInsufficient memory for creating hash table of items.");
        return KAVRC_OUTOFMEMORY;
    }
    // Set only once the table and the map exist; while it is zero, readItem stores nothing.
    c->capacity = (int32_t)n;
    return KAVRC_SUCCESSFUL;
}

// The items read are the ones kept; a plan needs at least one original item.
int finishItems(void *context, inputRun *, int rc) {
    itemsContext *c = (itemsContext *)context;
    planProblem *problem = c->problem;
    if (rc != KAVRC_SUCCESSFUL) return rc;
    // Records from nRead on hold no item, so the count must be set before the loop below goes over
    // them.
    problem->nItems = c->nRead;

    bool anyOriginal = false;
    for (int32_t i = 0; i < problem->nItems; i++)
        if (problem->items[i].isOrig == 1) anyOriginal = true;
    if (!anyOriginal) {
        hostLog("%1zThe item data set does not have original item.");
        int mrc = recordMessage(problem, MSG_NO_ORIGINAL_ITEM, -1, -1, -1);
        return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_DATAERROR;
    }
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readItems(planProblem *problem) {
    itemsContext context = {};
    context.problem = problem;
    // Decides both whether the volume role is required or off and whether readItem uses the value.
    context.unitVolume = problem->unitVolumeFlag != 0;
    const char *numericMsg = "%1zVariable %*s in items data set should be numeric type.";
    const readerRole roles[] = {
        {ROLE_ITEM_ID, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zItem id is not specified in items data set.", numericMsg,
         offsetof(itemsContext, id)},
        {ROLE_ITEM_UVOLUME, KAV_VAR_NUMERIC, context.unitVolume ? ROLE_REQUIRED : ROLE_OFF,
         "%1zUVOLUME is not specified in items data set.", numericMsg,
         offsetof(itemsContext, volume)},
        {ROLE_ITEM_ISORIG, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zItem ISORIG is not specified in items data set. All items are assumed ISORIG 1.",
         "%1zVariable %*s in items data set should be binary type.",
         offsetof(itemsContext, isOrig)},
    };
    const readerDef def = {
        .slot = SLOT_ITEMS, .minVars = 2, .maxVars = INT32_MAX,
        .countMsg = "%1zItems data set should have at lease 2 variables.",
        .roles = roles, .nRoles = 3, .numericMode = BIND_MODE_CATALOG,
        .onObservation = readItem, .prepare = prepareItems, .finish = finishItems};
    return runReader(problem, &def, &context);
}
