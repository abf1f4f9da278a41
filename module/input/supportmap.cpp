// SUPPORTMAP=: the support level each vehicle category delivers, and the
// pairs of categories that deliver a combined level when both run.
#include <cstring>

#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// Turns rows of category, mapping number and support name into level, soloLevel and partner on the
// vehicle categories. readSupportMap gives runReader the role table, the callbacks and a context
// that lives on its stack; readMapping then interprets a row against what the context remembers of
// the row before. The categories must have been read first, because rows are matched through
// findVehCategory and a level of -1 has to mean "not set yet". The rows of a pair must be
// adjacent.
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
    // Looked up on the first row of a mapping and reused by the rows that continue it, whose own
    // support name must be filled in but is not looked up.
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
    // An unknown category is skipped without touching the context, so the next row is still
    // compared with the last one that matched.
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
            // Moves an earlier solo level aside. Rows (A,1,X), (A,2,Y), (B,2,Y): the first sets
            // A's level to X, the second its soloLevel to Y, and the third makes soloLevel X and
            // level Y for A, and level Y for B.
            if (prev->level >= 0 && prev->level != c->level) {
                prev->soloLevel = prev->level;
                prev->level = c->level;
            }
        } else {
            c->level = findSupportLevel(p, obs->support);
            // A category that already has a level, perhaps from a pair, keeps it and takes this
            // one as soloLevel.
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

// The observation buffer; a data set without rows maps nothing.
int prepareSupportMap(void *context, inputRun *run) {
    mapContext *c = (mapContext *)context;
    planProblem *problem = c->problem;
    if (observationCount(run->ds) == 0) return READ_NOTHING;
    c->buffer = (mapObservation *)poolBlock(problem, problem->workPool, sizeof(mapObservation));
    if (!c->buffer) {
        hostLog("%1zInsufficient memory for reading vehicle support map data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    run->record = c->buffer;
    return KAVRC_SUCCESSFUL;
}

void releaseSupportMap(void *context, inputRun *) {
    mapContext *c = (mapContext *)context;
    poolRelease(c->problem->workPool, c->buffer);
}

} // namespace

int readSupportMap(planProblem *problem) {
    const readerRole roles[] = {
        {ROLE_SPTMAP_CATSK, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe cat sk variable is not specified.",
         "%1zThe cat sk variable must be numeric.", offsetof(mapObservation, catSk)},
        {ROLE_SPTMAP_MAPNUM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe mapping number variable is not specified.",
         "%1zThe mapping number variable must be numeric.", offsetof(mapObservation, mapNum)},
        {ROLE_SPTMAP_SUPPORT, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe support name variable is not specified.",
         "%1zThe support name variable must be character.", offsetof(mapObservation, support),
         kNameWidth},
    };
    const readerDef def = {
        .slot = SLOT_SUPPORTMAP, .minVars = 3, .maxVars = 3,
        .countMsg = "%1zVehicle Support Map data set should have 3 variables.",
        .roles = roles, .nRoles = 3, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = readMapping, .prepare = prepareSupportMap, .release = releaseSupportMap};
    // hasPrevious starts false so that a first mapping number of 0 does not match prevMapNum and
    // index the categories with -1.
    mapContext context = {problem, nullptr, false, 0, -1, -1};
    return runReader(problem, &def, &context);
}
