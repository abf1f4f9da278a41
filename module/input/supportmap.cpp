// SUPPORTMAP=: the support level each vehicle category delivers, and the
// pairs of categories that deliver a combined level when both run.
#include <cstring>

#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/reading.h"
#include "input/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

const int kNameWidth = 40;

struct mapObservation {
    double catSk;
    double mapNum;
    char support[kNameWidth];
};

struct mapContext {
    planProblem *problem;
    mapObservation *buffer;
    bool hasPrevious;
    int32_t prevMapNum;
    int32_t prevCat;
    int32_t level;
};

int readMapping(void *context, int obsNum) {
    mapContext *c = (mapContext *)context;
    planProblem *p = c->problem;
    mapObservation *obs = c->buffer;
    leftAlign(obs->support, kNameWidth);
    if (isMissing(obs->catSk) || isMissing(obs->mapNum) || obs->support[0] == ' ') {
        hostLog("%1zFound a missing value in vehicle support map data set at observation %d.",
                obsNum);
        return KAVRC_DATAERROR;
    }
    int32_t cat = findVehCategory(p, truncId(obs->catSk));
    if (cat >= 0) {
        int32_t mapNum = truncId(obs->mapNum);
        vehCategory *cur = &p->vehCategories[cat];
        if (c->hasPrevious && mapNum == c->prevMapNum) {
            // Continues the mapping: pairs this category with the previous one.
            vehCategory *prev = &p->vehCategories[c->prevCat];
            cur->partner = c->prevCat;
            prev->partner = cat;
            if (cur->level >= 0) cur->soloLevel = cur->level;
            cur->level = c->level;
            if (prev->level >= 0 && prev->level != c->level) {
                prev->soloLevel = prev->level;
                prev->level = c->level;
            }
        } else {
            c->level = findSupportLevel(p, obs->support);
            if (cur->level == -1) cur->level = c->level;
            else cur->soloLevel = c->level;
        }
        c->hasPrevious = true;
        c->prevMapNum = mapNum;
        c->prevCat = cat;
    }
    memset(obs, 0, sizeof *obs); // cleared before the next fetch
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readSupportMap(planProblem *problem) {
    kavDataSet *ds = nullptr;
    int varCount = 0;
    int rc = openInput(problem, SLOT_SUPPORTMAP, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 3) {
        hostLog("%1zVehicle Support Map data set should have 3 variables.");
        return KAVRC_SYNTAXERROR;
    }
    roleVar catVar, numVar, supportVar;
    rc = requireRole(problem, ds, ROLE_SPTMAP_CATSK, KAV_VAR_NUMERIC,
                     "%1zThe cat sk variable is not specified.",
                     "%1zThe cat sk variable must be numeric.", &catVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    rc = requireRole(problem, ds, ROLE_SPTMAP_MAPNUM, KAV_VAR_NUMERIC,
                     "%1zThe mapping number variable is not specified.",
                     "%1zThe mapping number variable must be numeric.", &numVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    rc = requireRole(problem, ds, ROLE_SPTMAP_SUPPORT, KAV_VAR_CHARACTER,
                     "%1zThe support name variable is not specified.",
                     "%1zThe support name variable must be character.", &supportVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    if (observationCount(ds) == 0) {
        closeInput(nullptr, ds);
        return KAVRC_SUCCESSFUL;
    }
    mapObservation *buffer =
        (mapObservation *)poolBlock(problem, problem->workPool, sizeof(mapObservation));
    if (!buffer) {
        hostLog("%1zInsufficient memory for reading vehicle support map data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }

    mapContext context = {problem, buffer, false, 0, -1, -1};
    const boundVar bound[] = {{catVar.varNum, &buffer->catSk, 0},
                              {numVar.varNum, &buffer->mapNum, 0},
                              {supportVar.varNum, buffer->support, kNameWidth}};
    kavReader *reader = nullptr;
    rc = createBoundReader(SLOT_SUPPORTMAP, ds, varCount, bound, 3, BIND_MODE_DEFAULT, &reader);
    if (rc == KAVRC_SUCCESSFUL) rc = readObservations(ds, reader, readMapping, &context);
    poolRelease(problem->workPool, buffer);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
