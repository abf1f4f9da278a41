// CROSSELAST=: compact cross elasticities per model group, attribute, item
// and support level, and the table of the items that share each attribute
// value inside a model group.
#include <cstring>

#include "store/services.h"
#include "input/catalog.h"
#include "input/skeleton.h"
#include "input/readers.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Loads cross elasticities into one table, then builds a second one of items by model group,
// attribute and value. prepareCrossElast sets up the ceRead that rows are read into, and
// onCrossElastObservation checks each row, resolves its ids to indexes and stores it.
// finishCrossElast logs the summary and fills the member table from the problem's own pairs, not
// from the rows. The ceRead also holds the warning counter, so releaseCrossElast may give it back
// only after that summary.
enum { CE_PROD, CE_GEO, CE_ATTR, CE_ITEM, CE_MODEL, CE_LEVEL, CE_ELAST, CE_NROLES };

const char kNoMemory[] = "%1zInsufficient memory for reading cross elasticity data set.";

struct ceRead {
    planProblem *problem;
    double prod, geo, item, model, elast;
    char attr[41]; // 40 bound, one NUL beyond
    char level[41];
    // Scratch space for the attribute as a warning prints it; attr itself is a fixed-width field.
    char printable[41];
    // Counts over all rows, so the clearing at the end of each row must leave it alone.
    warnCounter problems;
};

// Each lookup runs only if the one before it succeeded, so a row gives at most one warning and
// setCrossElast sees only indexes that are not negative. A rejected row returns success; only a
// failed store returns an error.
int onCrossElastObservation(void *context, int obsNum) {
    ceRead *r = (ceRead *)context;
    planProblem *problem = r->problem;
    int rc = KAVRC_SUCCESSFUL;
    // Has to come before the blank test and findAttribute, since both work on the shifted text.
    leftAlign(r->attr, 40);
    if (isMissing(r->prod) || isMissing(r->geo) || isMissing(r->item) || isMissing(r->model) ||
        isMissing(r->elast) || blankStart(r->attr) || blankStart(r->level)) {
        countedWarning(&r->problems,
                       "%2zFound a missing value in cross elasticity data set at observation %d.",
                       obsNum);
    } else {
        int32_t attr = findAttribute(problem, r->attr);
        int32_t itemId = truncId(r->item);
        int32_t item = -1, group = -1, level = -1;
        if (attr < 0) {
            trimmedCopy(r->attr, 40, r->printable);
            countedWarning(&r->problems,
                           "%2zFound an invalid attribute %s in cross elasticity data set at "
                           "observation %d.",
                           r->printable, obsNum);
        } else if ((item = idMapFind(problem, TABLE_ITEM_MAP, itemId)) < 0) {
            countedWarning(&r->problems,
                           "%2zFound an invalid item %d in cross elasticity data set at "
                           "observation %d.",
                           itemId, obsNum);
        } else if ((group = findModelGroup(problem, truncId(r->prod), truncId(r->geo))) < 0) {
            countedWarning(&r->problems,
                           "%2zFound an invalid model-group in cross elasticity data set at "
                           "observation %d.",
                           obsNum);
        } else if ((level = findSupportLevel(problem, r->level)) < 0) {
            // Logged directly, not through the counter, so these rows are not in the total that
            // finishCrossElast reports.
            hostLog("%2zWrong support level in cross elasticity data set at observation %d.",
                    obsNum);
        } else {
            rc = setCrossElast(problem, group, attr, item, truncId(r->model), level, r->elast);
            // Only a lack of memory is logged here; any other code from setCrossElast is returned
            // without a message.
            if (rc == KAVRC_OUTOFMEMORY) hostLog(kNoMemory);
        }
    }
    // Cleared field by field for the next row, after rejected rows too. Zeroing the whole struct
    // would also wipe the problem pointer and the warning count.
    r->prod = r->geo = r->item = r->model = r->elast = 0.0;
    memset(r->attr, 0, sizeof r->attr);
    memset(r->level, 0, sizeof r->level);
    return rc;
}

// Every item of every pair, per (attribute, value) of the item, joins the
// member list of its pair's model group.
int fillValueMembers(planProblem *problem) {
    for (int32_t i = 0; i < problem->nItems; ++i)
        for (int32_t k = 0; k < problem->nLocations; ++k) {
            const ilNode *node = ilFind(problem, i, k);
            if (!node) continue;
            for (const attrPair *a = problem->items[i].attrList; a; a = a->next) {
                // Called once per pair and attribute entry: an item at 4 locations with 3
                // attributes makes 12 calls. Where several of its locations share a model group,
                // the same item is offered to the same list again.
                int rc = addValueMember(problem, node->modelGroupIdx, a->attrIdx, a->valueIdx, i);
                // A data error skips just this attribute value. Any other failure ends the fill at
                // once, with the members added so far left in the table.
                if (rc == KAVRC_DATAERROR) continue;
                if (rc == KAVRC_OUTOFMEMORY) hostLog(kNoMemory);
                if (rc != KAVRC_SUCCESSFUL) return rc;
            }
        }
    return KAVRC_SUCCESSFUL;
}

// The reader's own state: the observation buffer, which it keeps until the
// value members are filled, and the rows the data set says it has.
struct ceContext {
    planProblem *problem;
    ceRead *r;
    // Kept from prepareCrossElast because it sizes both tables, the second of which is created
    // only after the rows are read.
    int64_t n;
};

// The observation buffer and the cross-elasticity table, with room for every
// row; without rows the compact cross effects are off.
int prepareCrossElast(void *context, inputRun *run) {
    ceContext *c = (ceContext *)context;
    planProblem *problem = c->problem;
    c->r = (ceRead *)observationBuffer(problem, sizeof(ceRead), kNoMemory);
    if (!c->r) return KAVRC_OUTOFMEMORY;
    c->r->problem = problem;
    // One buffer plays both parts: the columns are written into it at the role offsets, and the
    // row callback receives it as its context. That is why it needs its own problem pointer, set
    // just above.
    run->record = run->observer = c->r;

    int64_t n = observationCount(run->ds);
    c->n = n;
    // Unlike a reader that stops on an empty data set, this one goes on and still requests its
    // table, with a row count of zero.
    if (n == 0) problem->compactCrossEffect = 0;
    return readerTable(problem, TABLE_CROSS_ELAST, n,
                       "%1zInsufficient memory for creating hash table of model-group, "
                       "attribute, and item pairs.");
}

// Once the rows are read: the summary of their problems, then the table of
// the items that share each attribute value inside a model group.
int finishCrossElast(void *context, inputRun *, int rc) {
    ceContext *c = (ceContext *)context;
    planProblem *problem = c->problem;
    // An earlier failure is passed on unchanged, with no summary and no member table.
    if (rc != KAVRC_SUCCESSFUL) return rc;
    warningSummary(&c->r->problems, 11, "%2zFound %d problems in cross elasticity data set.");
    rc = readerTable(problem, TABLE_VALUE_MEMBERS, c->n,
                     "%1zInsufficient memory for creating hash table of model-group, attribute, "
                     "and value pairs.");
    if (rc == KAVRC_SUCCESSFUL) rc = fillValueMembers(problem);
    return rc;
}

void releaseCrossElast(void *context, inputRun *) {
    ceContext *c = (ceContext *)context;
    poolRelease(c->problem->workPool, c->r);
}

} // namespace

int readCrossElasticities(planProblem *problem) {
    // The offsets refer to ceRead, not to the ceContext given to runReader. The two character
    // roles bind 40 bytes into arrays of 41, so the last byte stays zero as terminator; widening
    // one means changing both numbers.
    const readerRole roles[CE_NROLES] = {
        {ROLE_CROSS_PARENTITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Parent Prod variable in cross elasticity data is not specified.",
         "%1zThe Parent Prod variable in cross elasticity data must be numeric.",
         offsetof(ceRead, prod)},
        {ROLE_CROSS_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Parent Geo variable in cross elasticity data is not specified.",
         "%1zThe Parent Geo variable in cross elasticity data must be numeric.",
         offsetof(ceRead, geo)},
        {ROLE_CROSS_ATTR, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe Support Level - Attribute variable in cross elasticity data is not specified.",
         "%1zThe Support Level - Attribute variable in cross elasticity data must be character.",
         offsetof(ceRead, attr), 40},
        {ROLE_CROSS_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe item variable in cross elasticity data is not specified.",
         "%1zThe item variable in cross elasticity data must be numeric.", offsetof(ceRead, item)},
        {ROLE_CROSS_MODEL, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe model type variable in cross elasticity data is not specified.",
         "%1zThe model type variable in cross elasticity data must be numeric.",
         offsetof(ceRead, model)},
        {ROLE_CROSS_SPTLEVEL, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe support level variable in cross elasticity data is not specified.",
         "%1zThe support level variable in cross elasticity data must be character.",
         offsetof(ceRead, level), 40},
        {ROLE_CROSS_ELAST, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe elasticity variable in cross elasticity data is not specified.",
         "%1zThe elasticity variable in cross elasticity data must be numeric.",
         offsetof(ceRead, elast)},
    };
    const readerDef def = {
        .slot = SLOT_CROSSELAST, .minVars = 7, .maxVars = 7,
        .countMsg = "%1zCross elasticity data set should have 7 variables.",
        .roles = roles, .nRoles = CE_NROLES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onCrossElastObservation, .prepare = prepareCrossElast,
        .finish = finishCrossElast, .release = releaseCrossElast};
    // The buffer pointer starts as null and the count as zero; prepareCrossElast fills in both.
    ceContext c = {problem, nullptr, 0};
    return runReader(problem, &def, &c);
}
