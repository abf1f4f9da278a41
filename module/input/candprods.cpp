// CANDPRODS=: the candidate groups, sets of original items priced together.
#include "store/messages.h"
#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/reading.h"
#include "input/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

const char kNoMemory[] = "%1zInsufficient memory for reading candidate products data set.";

struct candContext {
    planProblem *problem;
    groupingRun *run;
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
        int rc = recordMessage(p, 2003, itemId, -1, -1);
        return rc != KAVRC_SUCCESSFUL ? rc : KAVRC_DATAERROR;
    }
    if (p->items[itemIdx].isOrig == 0) {
        hostLog("%1zCandidate product %d is not original item.", itemId);
        int rc = recordMessage(p, 2004, itemId, -1, -1);
        return rc != KAVRC_SUCCESSFUL ? rc : KAVRC_DATAERROR;
    }
    groupingAdd(c->run, truncId(c->group), itemIdx);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readCandProds(planProblem *problem) {
    kavDataSet *ds = nullptr;
    int varCount = 0;
    int rc = openInput(problem, SLOT_CANDPRODS, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 2) {
        hostLog("%1zCandidate products data set should have 2 variables.");
        return KAVRC_SYNTAXERROR;
    }
    const char *typeMsg = "%1zVariable %*s in candidate products data set should be numeric type.";
    roleVar itemVar, groupVar;
    rc = requireRole(problem, ds, ROLE_CANDPROD_ITEM, KAV_VAR_NUMERIC,
                     "%1zItem id is not specified in candidate products data set.", typeMsg,
                     &itemVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    rc = requireRole(problem, ds, ROLE_CANDPROD_GROUP, KAV_VAR_NUMERIC,
                     "%1zItem group id is not specified in candidate products data set.",
                     typeMsg, &groupVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    int64_t n = observationCount(ds);
    if (n == 0) {
        // A problem without candidate products.
        problem->nCandGroups = problem->nFreeCandGroups = 0;
        closeInput(nullptr, ds);
        return KAVRC_SUCCESSFUL;
    }

    groupingRun run;
    if (groupingBegin(problem, &run, n, 0) != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        hostLog(kNoMemory);
        recordMessage(problem, 351, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }

    candContext context = {problem, &run, 0.0, 0.0};
    const boundVar bound[] = {{groupVar.varNum, &context.group, 0},
                              {itemVar.varNum, &context.item, 0}};
    kavReader *reader = nullptr;
    rc = createBoundReader(SLOT_CANDPRODS, ds, varCount, bound, 2, BIND_MODE_CATALOG, &reader);
    if (rc == KAVRC_SUCCESSFUL) rc = readObservations(ds, reader, readCandProd, &context);
    if (rc != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        return rc;
    }

    problem->nCandGroups = problem->nFreeCandGroups = run.nGroups;
    problem->candGroups = (candGroup *)poolBlock(
        problem, problem->problemPool, (int64_t)(run.nGroups + 1) * (int64_t)sizeof(candGroup));
    if (!problem->candGroups) {
        groupingEnd(problem, &run);
        hostLog(kNoMemory);
        recordMessage(problem, 351, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    if (createTable(problem, TABLE_CANDGROUP_MAP, run.nGroups) != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        hostLog("%1zInsufficient memory for creating hash table of candidate products.");
        return KAVRC_OUTOFMEMORY;
    }
    rc = groupingStore(problem, &run, problem->candGroups, TABLE_CANDGROUP_MAP);
    if (rc != KAVRC_SUCCESSFUL) {
        groupingEnd(problem, &run);
        if (rc != KAVRC_DATAERROR) return rc;
        hostLog("%1zItem groups data set is not sorted by candidate product id.");
        int mrc = recordMessage(problem, 2005, -1, -1, -1);
        return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_DATAERROR;
    }

    // Every item stands at most once among the candidate products.
    for (int32_t k = 0; k < run.nAccepted; k++) {
        itemRec *item = &problem->items[run.members[k]];
        if (item->candGroupIdx != -1) {
            groupingEnd(problem, &run);
            hostLog("%1zData error in candidate products data set.");
            int mrc = recordMessage(problem, 2006, -1, -1, -1);
            return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_DATAERROR;
        }
        item->candGroupIdx = run.groupOfObs[k];
    }
    groupingEnd(problem, &run);
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
