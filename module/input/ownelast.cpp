// OWNELAST=: the own elasticity of every item-location pair per support
// level, and the pairs' model types, made consistent inside every model
// group.
#include <cstring>

#include "store/codes.h"
#include "store/services.h"
#include "input/skeleton.h"
#include "input/readers.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// OE_NROLES, here 5, sizes the role table in readOwnElasticities, so a new role needs both an
// enumerator and a table row.
enum { OE_ITEM, OE_LOC, OE_MODEL, OE_VAL, OE_LEVEL, OE_NROLES };

// Both the target of the role offsets and the context of the observation callback. The value
// fields hold one row at a time, while problem and warnings last for the whole read.
struct oeRead {
    planProblem *problem;
    double item, loc, model, val;
    char level[41]; // 40 bound, one NUL beyond
    warnCounter warnings;
};

// Takes one row through a chain of tests and logs at most one message for it. A rejected row still
// returns success, so reading goes on; only a failure of setOwnElast ends it. Messages for missing
// values and wrong support levels go straight to the log and are not part of the count that
// finishOwnElast sums up.
int onOwnElastObservation(void *context, int obsNum) {
    oeRead *r = (oeRead *)context;
    planProblem *problem = r->problem;
    int rc = KAVRC_SUCCESSFUL;
    if (isMissing(r->item) || isMissing(r->loc) || isMissing(r->model) || isMissing(r->val) ||
        blankStart(r->level)) {
        hostLog("%2zFound a missing value in elasticity data set at observation %d.", obsNum);
    } else {
        int32_t item = idMapFind(problem, TABLE_ITEM_MAP, truncId(r->item));
        // An unknown item makes loc -1 without a lookup, but the item test below comes first, so
        // the row is reported for its item and not for its location.
        int32_t loc = item < 0 ? -1 : idMapFind(problem, TABLE_LOC_MAP, truncId(r->loc));
        int32_t level = -1;
        if (item < 0) {
            countedWarning(&r->warnings,
                           "%2zFound an invalid item in elasticity data set at observation %d.",
                           obsNum);
        } else if (loc < 0) {
            countedWarning(&r->warnings,
                           "%2zFound an invalid location in elasticity data set at observation %d.",
                           obsNum);
        } else if ((level = findSupportLevel(problem, r->level)) < 0) {
            hostLog("%2zWrong support level in elasticity data set at observation %d.", obsNum);
        } else {
            bool keep = true;
            // Only the first five characters count, in upper case, so any known level that begins
            // with PRICE sets the pair's model type. On other levels the model value must be
            // present, but its type is neither checked nor stored.
            if (strncmp(r->level, "PRICE", 5) == 0) {
                int32_t type = truncId(r->model);
                if (type != MODEL_LOGLOG && type != MODEL_LOGLINEAR) {
                    countedWarning(&r->warnings,
                                   "%2zThe model type is not correct in elasticity data set at "
                                   "observation %d.",
                                   obsNum);
                    // A wrong type on such a row drops its elasticity as well, not just the type.
                    keep = false;
                } else {
                    // A pair without a node has nowhere to keep the type, yet keep stays true and
                    // its elasticity is still passed to setOwnElast.
                    ilNode *node = ilFind(problem, item, loc);
                    if (node) node->modelType = type;
                }
            }
            if (keep) rc = setOwnElast(problem, item, loc, level, r->val);
        }
    }
    // Clears the row's values whether it was accepted or not, so nothing carries over to the next
    // one. The memset covers all 41 bytes, which keeps the NUL after the 40 bound ones.
    r->item = r->loc = r->model = r->val = 0.0;
    memset(r->level, 0, sizeof r->level);
    return rc;
}

// One group has one model type: the first member with a correct type sets
// it; members without one take it; a member with another correct type ends
// the run.
int makeTypesConsistent(planProblem *problem) {
    // Separate from the counter of the row warnings, so this pass has its own ten messages before
    // countedWarning falls silent.
    warnCounter problems = {0};
    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        const modelGroup *group = &problem->modelGroups[g];
        // 0 means that no correct type has been found yet. The loops stop on a nonzero value, so
        // this relies on neither model constant being 0.
        int32_t reference = 0;
        // Items form the outer loop and locations the inner one, so list order decides. If the
        // first item has no correct type at any location and the second is log-log at its first,
        // the group's reference is log-log.
        for (const intNode *it = group->itemList; it && !reference; it = it->next)
            for (const intNode *lt = group->locList; lt && !reference; lt = lt->next) {
                const ilNode *node = ilFind(problem, it->value, lt->value);
                if (node && (node->modelType == MODEL_LOGLOG || node->modelType == MODEL_LOGLINEAR))
                    reference = node->modelType;
            }
        if (!reference) {
            // Counted once for the group, however many pairs are then set to log-linear.
            countedWarning(&problems,
                           "%2zModel type is missing for items in model group (%d, %d). Set it "
                           "as LOG-LINEAR.",
                           group->parentProd, group->parentGeo);
            for (const intNode *it = group->itemList; it; it = it->next)
                for (const intNode *lt = group->locList; lt; lt = lt->next) {
                    ilNode *node = ilFind(problem, it->value, lt->value);
                    if (node) node->modelType = MODEL_LOGLINEAR;
                }
            continue;
        }
        for (const intNode *it = group->itemList; it; it = it->next)
            for (const intNode *lt = group->locList; lt; lt = lt->next) {
                ilNode *node = ilFind(problem, it->value, lt->value);
                // Combinations of the two lists that have no node are passed over, as are nodes
                // that already agree.
                if (!node || node->modelType == reference) continue;
                // The node has a correct type that differs from the reference, and neither is
                // preferred over the other. The return comes at once: groups handled earlier keep
                // their changes, later ones are not looked at.
                if (node->modelType == MODEL_LOGLOG || node->modelType == MODEL_LOGLINEAR) {
                    countedWarning(&problems,
                                   "%1zThe model group (%d, %d)'s items have different model "
                                   "types.",
                                   group->parentProd, group->parentGeo);
                    return KAVRC_DATAERROR;
                }
                // Only a node whose type is neither of the two constants gets here, so a correct
                // type is not overwritten.
                node->modelType = reference;
                countedWarning(&problems,
                               "%2zOne item %d in model group (%d, %d) does not have correct "
                               "model type. Set it as %s",
                               problem->items[it->value].id, group->parentProd, group->parentGeo,
                               reference == MODEL_LOGLOG ? "LOG-LOG" : "LOG-LINEAR");
            }
    }
    // The threshold of 11 fits the ten messages that countedWarning prints. Ten problems give ten
    // lines and no summary; 14 give ten lines and a summary with 14.
    warningSummary(&problems, 11, "%2zFound %d data problems in elasticity data.");
    return KAVRC_SUCCESSFUL;
}

// The reader's own state: its observation buffer, kept until the end.
struct oeContext {
    planProblem *problem;
    oeRead *r;
};

// The observation buffer and the own-elasticity table, with room for every
// row.
int prepareOwnElast(void *context, inputRun *run) {
    oeContext *c = (oeContext *)context;
    planProblem *problem = c->problem;
    // Taken from workPool, the same pool that releaseOwnElast names when it gives the block back.
    c->r = (oeRead *)poolBlock(problem, problem->workPool, sizeof(oeRead));
    if (!c->r) {
        hostLog("%1zInsufficient memory for reading elasticity data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    c->r->problem = problem;
    // record and observer are the same block, so the offsets in the role table and the cast in
    // onOwnElastObservation refer to one oeRead.
    run->record = run->observer = c->r;

    // observationCount gives 0 when the host has no count, so n is a size hint and not proof that
    // the data set is empty.
    int64_t n = observationCount(run->ds);
    return readerTable(problem, TABLE_OWN_ELAST, n,
                       "%1zInsufficient memory for creating hash table of elasticity.");
}

// Once the rows are read: the summary of their warnings, then one model
// type per model group.
int finishOwnElast(void *context, inputRun *, int rc) {
    // A failed read hands its code straight through: no summary is logged and the model types stay
    // as the rows left them. The group pass must wait until here, since any later row can still
    // change a pair's type.
    oeContext *c = (oeContext *)context;
    if (rc != KAVRC_SUCCESSFUL) return rc;
    warningSummary(&c->r->warnings, 11, "%2zFound %d warnings in elasticity data set.");
    return makeTypesConsistent(c->problem);
}

void releaseOwnElast(void *context, inputRun *) {
    oeContext *c = (oeContext *)context;
    poolRelease(c->problem->workPool, c->r);
}

} // namespace

int readOwnElasticities(planProblem *problem) {
    const readerRole roles[OE_NROLES] = {
        {ROLE_OWN_ITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Item1 variable in elasticity data is not specified.",
         "%1zThe Item1 variable in elasticity data set must be numeric.", offsetof(oeRead, item)},
        {ROLE_OWN_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Loc variable in elasticity data set is not specified.",
         "%1zThe Loc variable in elasticity data set must be numeric.", offsetof(oeRead, loc)},
        {ROLE_OWN_MODEL, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Model variable in elasticity data set is not specified.",
         "%1zThe Model variable in elasticity data set must be numeric.", offsetof(oeRead, model)},
        {ROLE_OWN_VAL, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Val variable in elasticity data set is not specified.",
         "%1zThe Val variable in elasticity data set must be numeric.", offsetof(oeRead, val)},
        {ROLE_OWN_SPTLEVEL, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe support level variable in elasticity data set is not specified.",
         "%1zThe support level variable in elasticity data set must be character.",
         offsetof(oeRead, level), 40},
    };
    // minVars and maxVars are both 5, matching the five required roles. The callbacks take
    // different contexts: prepare, finish and release get the oeContext, onObservation gets the
    // oeRead.
    const readerDef def = {
        .slot = SLOT_OWNELAST, .minVars = 5, .maxVars = 5,
        .countMsg = "%1zElasticity data set should have 5 variables.",
        .roles = roles, .nRoles = OE_NROLES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onOwnElastObservation, .prepare = prepareOwnElast,
        .finish = finishOwnElast, .release = releaseOwnElast};
    // r stays null until prepareOwnElast has allocated the buffer.
    oeContext c = {problem, nullptr};
    return runReader(problem, &def, &c);
}
