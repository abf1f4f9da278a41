// LOCATIONS=: the locations.
#include "store/codes.h"
#include "store/messages.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Reads the location rows into problem->locations and builds the map from location id to table
// index that the location group and model group readers use. readLocations binds the single column
// to id, prepareLocations makes the table and the map, readLocation adds one record per row, and
// finishLocations sets the final count. Locations must therefore be read before the data that
// refers to them.
struct locationsContext {
    planProblem *problem;
    int32_t capacity;
    int32_t nRead;
    double id;
};

// A missing or repeated id ends with an error code, since later lookups need one index for each
// id.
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
    // The data set has no column for these bits, so they start cleared.
    loc->vehCatBits = 0;
    // The map holds index k, so records must keep their places from here on. A refused id leaves
    // nRead unchanged.
    if (idMapAdd(p, TABLE_LOC_MAP, loc->id, k) != KAVRC_SUCCESSFUL) {
        hostLog("%1zDuplicate location id %d in locations data set at observation %d.", loc->id,
                obsNum);
        int rc = recordMessage(p, MSG_DUPLICATE_LOCATION, loc->id, -1, -1);
        // A failure of recordMessage takes precedence over the data error.
        return rc != KAVRC_SUCCESSFUL ? rc : KAVRC_DATAERROR;
    }
    c->nRead++;
    return KAVRC_SUCCESSFUL;
}

// The locations table and its id map, as many rows as the data set holds.
int prepareLocations(void *context, inputRun *run) {
    locationsContext *c = (locationsContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    if (n == 0) {
        hostLog("%1zNo data in locations data set.");
        return KAVRC_DATAERROR;
    }
    // Location indexes are 32-bit; readLocation ignores the rows beyond this limit.
    if (n > INT32_MAX) n = INT32_MAX;

    problem->nLocations = (int32_t)n;
    problem->locations =
        (locRec *)poolBlock(problem, problem->problemPool, n * (int64_t)sizeof(locRec));
    if (!problem->locations) {
        hostLog("%1zInsufficient memory for reading location data set.");
        recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    if (createTable(problem, TABLE_LOC_MAP, (int32_t)n) != KAVRC_SUCCESSFUL) {
        hostLog("%1zInsufficient memory for creating hash table of location.");
        return KAVRC_OUTOFMEMORY;
    }
    c->capacity = (int32_t)n;
    return KAVRC_SUCCESSFUL;
}

// The locations read are the ones kept.
int finishLocations(void *context, inputRun *, int rc) {
    locationsContext *c = (locationsContext *)context;
    // After an error nLocations keeps the row count from prepareLocations, not the number stored.
    if (rc == KAVRC_SUCCESSFUL) c->problem->nLocations = c->nRead;
    return rc;
}

} // namespace

int readLocations(planProblem *problem) {
    const readerRole roles[] = {
        {ROLE_LOC_ID, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zLocation id is not specified in locations data set.",
         "%1zVariable %*s in locations data set should be numeric type.",
         offsetof(locationsContext, id)},
    };
    const readerDef def = {
        .slot = SLOT_LOCATIONS, .minVars = 1, .maxVars = 1,
        .countMsg = "%1zLocations data set should have 1 variable.",
        .roles = roles, .nRoles = 1, .numericMode = BIND_MODE_CATALOG,
        .onObservation = readLocation, .prepare = prepareLocations, .finish = finishLocations};
    locationsContext context = {};
    context.problem = problem;
    return runReader(problem, &def, &context);
}
