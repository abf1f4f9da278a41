// OWNELAST=: the own elasticity of every item-location pair per support
// level, and the pairs' model types, made consistent inside every model
// group.
#include <cstring>

#include "store/services.h"
#include "input/modelread.h"
#include "input/readers.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

enum { OE_ITEM, OE_LOC, OE_MODEL, OE_VAL, OE_LEVEL, OE_NROLES };

struct oeRead {
    planProblem *problem;
    double item, loc, model, val;
    char level[41]; // 40 bound, one NUL beyond
    warnCounter warnings;
};

int onOwnElastObservation(void *context, int obsNum) {
    oeRead *r = (oeRead *)context;
    planProblem *problem = r->problem;
    int rc = KAVRC_SUCCESSFUL;
    if (isMissing(r->item) || isMissing(r->loc) || isMissing(r->model) || isMissing(r->val) ||
        blankStart(r->level)) {
        hostLog("%2zFound a missing value in elasticity data set at observation %d.", obsNum);
    } else {
        int32_t item = idMapFind(problem, TABLE_ITEM_MAP, truncId(r->item));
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
            if (strncmp(r->level, "PRICE", 5) == 0) {
                int32_t type = truncId(r->model);
                if (type != 1 && type != 2) {
                    countedWarning(&r->warnings,
                                   "%2zThe model type is not correct in elasticity data set at "
                                   "observation %d.",
                                   obsNum);
                    keep = false;
                } else {
                    ilNode *node = ilFind(problem, item, loc);
                    if (node) node->modelType = type;
                }
            }
            if (keep) rc = setOwnElast(problem, item, loc, level, r->val);
        }
    }
    r->item = r->loc = r->model = r->val = 0.0;
    memset(r->level, 0, sizeof r->level);
    return rc;
}

// One group has one model type: the first member with a correct type sets
// it; members without one take it; a member with another correct type ends
// the run.
int makeTypesConsistent(planProblem *problem) {
    warnCounter problems = {0};
    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        const modelGroup *group = &problem->modelGroups[g];
        int32_t reference = 0;
        for (const intNode *it = group->itemList; it && !reference; it = it->next)
            for (const intNode *lt = group->locList; lt && !reference; lt = lt->next) {
                const ilNode *node = ilFind(problem, it->value, lt->value);
                if (node && (node->modelType == 1 || node->modelType == 2))
                    reference = node->modelType;
            }
        if (!reference) {
            countedWarning(&problems,
                           "%2zModel type is missing for items in model group (%d, %d). Set it "
                           "as LOG-LINEAR.",
                           group->parentProd, group->parentGeo);
            for (const intNode *it = group->itemList; it; it = it->next)
                for (const intNode *lt = group->locList; lt; lt = lt->next) {
                    ilNode *node = ilFind(problem, it->value, lt->value);
                    if (node) node->modelType = 2;
                }
            continue;
        }
        for (const intNode *it = group->itemList; it; it = it->next)
            for (const intNode *lt = group->locList; lt; lt = lt->next) {
                ilNode *node = ilFind(problem, it->value, lt->value);
                if (!node || node->modelType == reference) continue;
                if (node->modelType == 1 || node->modelType == 2) {
                    countedWarning(&problems,
                                   "%1zThe model group (%d, %d)'s items have different model "
                                   "types.",
                                   group->parentProd, group->parentGeo);
                    return KAVRC_DATAERROR;
                }
                node->modelType = reference;
                countedWarning(&problems,
                               "%2zOne item %d in model group (%d, %d) does not have correct "
                               "model type. Set it as %s",
                               problem->items[it->value].id, group->parentProd, group->parentGeo,
                               reference == 1 ? "LOG-LOG" : "LOG-LINEAR");
            }
    }
    warningSummary(&problems, 11, "%2zFound %d data problems in elasticity data.");
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readOwnElasticities(planProblem *problem) {
    kavDataSet *ds;
    int varCount;
    int rc = openInput(problem, SLOT_OWNELAST, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 5) {
        hostLog("%1zElasticity data set should have 5 variables.");
        return KAVRC_SYNTAXERROR;
    }
    const modelRole roles[OE_NROLES] = {
        {90, KAV_VAR_NUMERIC, 8, "%1zThe Item1 variable in elasticity data is not specified.",
         "%1zThe Item1 variable in elasticity data set must be numeric.", 1},
        {92, KAV_VAR_NUMERIC, 8, "%1zThe Loc variable in elasticity data set is not specified.",
         "%1zThe Loc variable in elasticity data set must be numeric.", 1},
        {93, KAV_VAR_NUMERIC, 8, "%1zThe Model variable in elasticity data set is not specified.",
         "%1zThe Model variable in elasticity data set must be numeric.", 1},
        {94, KAV_VAR_NUMERIC, 8, "%1zThe Val variable in elasticity data set is not specified.",
         "%1zThe Val variable in elasticity data set must be numeric.", 1},
        {95, KAV_VAR_CHARACTER, 40,
         "%1zThe support level variable in elasticity data set is not specified.",
         "%1zThe support level variable in elasticity data set must be character.", 1},
    };
    roleVar vars[OE_NROLES] = {};
    if ((rc = checkModelRoles(problem, ds, roles, OE_NROLES, vars))) return rc;

    oeRead *r = (oeRead *)poolBlock(problem, problem->workPool, sizeof(oeRead));
    if (!r) {
        hostLog("%1zInsufficient memory for reading elasticity data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    r->problem = problem;

    int64_t n = observationCount(ds);
    if (n > INT32_MAX) {
        markOutOfMemory(problem);
        rc = KAVRC_OUTOFMEMORY;
    } else {
        rc = createTable(problem, TABLE_OWN_ELAST, (int32_t)n);
    }
    if (rc != KAVRC_SUCCESSFUL) {
        poolRelease(problem->workPool, r);
        if (rc == KAVRC_OUTOFMEMORY)
            hostLog("%1zInsufficient memory for creating hash table of elasticity.");
        return rc;
    }

    void *buffers[OE_NROLES] = {&r->item, &r->loc, &r->model, &r->val, r->level};
    kavReader *reader = nullptr;
    rc = bindModelRoles(SLOT_OWNELAST, ds, varCount, roles, OE_NROLES, vars, buffers,
                        BIND_MODE_DEFAULT, &reader);
    if (rc == KAVRC_SUCCESSFUL) rc = readObservations(ds, reader, onOwnElastObservation, r);
    if (rc != KAVRC_SUCCESSFUL) {
        poolRelease(problem->workPool, r);
        return rc;
    }
    warningSummary(&r->warnings, 11, "%2zFound %d warnings in elasticity data set.");
    poolRelease(problem->workPool, r);
    closeInput(reader, ds);
    return makeTypesConsistent(problem);
}
