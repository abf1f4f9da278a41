// LOCATIONS=: the locations.
#include "store/messages.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/reading.h"
#include "input/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

struct locationsContext {
    planProblem *problem;
    int32_t capacity;
    int32_t nRead;
    double id;
};

int readLocation(void *context, int obsNum) {
    locationsContext *c = (locationsContext *)context;
    planProblem *p = c->problem;
    if (c->nRead >= c->capacity) return KAVRC_SUCCESSFUL; // more than counted: ignored
    if (isMissing(c->id)) {
        hostLog("%1zFound a missing value in locations data set at observation %d.", obsNum);
        return KAVRC_DATAERROR;
    }
    int32_t k = c->nRead;
    locRec *loc = &p->locations[k];
    loc->id = truncId(c->id);
    loc->vehCatBits = 0;
    if (idMapAdd(p, TABLE_LOC_MAP, loc->id, k) != KAVRC_SUCCESSFUL) {
        hostLog("%1zDuplicate location id %d in locations data set at observation %d.", loc->id,
                obsNum);
        int rc = recordMessage(p, 2002, loc->id, -1, -1);
        return rc != KAVRC_SUCCESSFUL ? rc : KAVRC_DATAERROR;
    }
    c->nRead++;
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readLocations(planProblem *problem) {
    kavDataSet *ds = nullptr;
    int varCount = 0;
    int rc = openInput(problem, SLOT_LOCATIONS, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 1) {
        hostLog("%1zLocations data set should have 1 variable.");
        return KAVRC_SYNTAXERROR;
    }
    roleVar idVar;
    rc = requireRole(problem, ds, ROLE_LOC_ID, KAV_VAR_NUMERIC,
                     "%1zLocation id is not specified in locations data set.",
                     "%1zVariable %*s in locations data set should be numeric type.", &idVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    int64_t n = observationCount(ds);
    if (n == 0) {
        hostLog("%1zNo data in locations data set.");
        return KAVRC_DATAERROR;
    }
    if (n > INT32_MAX) n = INT32_MAX;

    problem->nLocations = (int32_t)n;
    problem->locations =
        (locRec *)poolBlock(problem, problem->problemPool, n * (int64_t)sizeof(locRec));
    if (!problem->locations) {
        hostLog("%1zInsufficient memory for reading location data set.");
        recordMessage(problem, 351, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    if (createTable(problem, TABLE_LOC_MAP, (int32_t)n) != KAVRC_SUCCESSFUL) {
        hostLog("%1zInsufficient memory for creating hash table of location.");
        return KAVRC_OUTOFMEMORY;
    }

    locationsContext context = {};
    context.problem = problem;
    context.capacity = (int32_t)n;
    const boundVar bound[] = {{idVar.varNum, &context.id, 0}};
    kavReader *reader = nullptr;
    rc = createBoundReader(SLOT_LOCATIONS, ds, varCount, bound, 1, BIND_MODE_CATALOG, &reader);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    rc = readObservations(ds, reader, readLocation, &context);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    problem->nLocations = context.nRead;
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
