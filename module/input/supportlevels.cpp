// SPTLEVELS=: the support levels of the demand model.
#include <cstring>

#include "store/messages.h"
#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/reading.h"
#include "input/roles.h"
#include "store/pool.h"

namespace {

const int kNameWidth = 40;
// Support levels are bits of 32-bit sets.
const int64_t kMaxSupportLevels = 32;

struct supportContext {
    planProblem *problem;
    int32_t capacity;
    int32_t nRead;
    char *buffer;
};

int readSupportLevel(void *context, int obsNum) {
    supportContext *c = (supportContext *)context;
    planProblem *p = c->problem;
    if (c->nRead >= c->capacity) return KAVRC_SUCCESSFUL; // more than counted: ignored
    leftAlign(c->buffer, kNameWidth);
    if (c->buffer[0] == ' ') {
        hostLog("%1zFound a missing value in support level data set at observation %d.",
                obsNum);
        return KAVRC_DATAERROR;
    }
    int32_t k = c->nRead;
    memcpy(p->supportLevels[k].name, c->buffer, kNameWidth);
    p->supportLevels[k].name[kNameWidth - 1] = '\0';
    if (memcmp(p->supportLevels[k].name, "PRICE", 5) == 0) p->priceSupportIdx = k;
    c->nRead++;
    memset(c->buffer, 0, kNameWidth); // cleared before the next fetch
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readSupportLevels(planProblem *problem) {
    kavDataSet *ds = nullptr;
    int varCount = 0;
    int rc = openInput(problem, SLOT_SPTLEVELS, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 1) {
        hostLog("%1zSupport level data set should have 1 variable.");
        return KAVRC_SYNTAXERROR;
    }
    roleVar nameVar;
    rc = requireRole(problem, ds, ROLE_SUPPORT_NAME, KAV_VAR_CHARACTER,
                     "%1zThe name variable in support level is not specified.",
                     "%1zThe name variable in support level must be character.", &nameVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    int64_t n = observationCount(ds);
    problem->priceSupportIdx = -1;
    if (n == 0) {
        hostLog("%1zNo PRICE or any other support provided.");
        int mrc = recordMessage(problem, 214, -1, -1, -1);
        return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_DATAERROR;
    }
    if (n > kMaxSupportLevels) {
        hostLog("%1zSupport level data set has %d support levels; at most 32 support levels "
                "are supported.",
                (int)(n > INT32_MAX ? INT32_MAX : n));
        return KAVRC_DATAERROR;
    }

    problem->supportLevels = (supportLevel *)poolBlock(problem, problem->problemPool,
                                                       n * (int64_t)sizeof(supportLevel));
    if (!problem->supportLevels) {
        hostLog("%1zInsufficient memory for reading support level data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    char *buffer = (char *)poolBlock(problem, problem->workPool, kNameWidth);
    if (!buffer) {
        hostLog("%1zInsufficient memory for the observation buffer of support level data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }

    supportContext context = {problem, (int32_t)n, 0, buffer};
    const boundVar bound[] = {{nameVar.varNum, buffer, kNameWidth}};
    kavReader *reader = nullptr;
    rc = createBoundReader(SLOT_SPTLEVELS, ds, varCount, bound, 1, BIND_MODE_DEFAULT, &reader);
    if (rc == KAVRC_SUCCESSFUL) rc = readObservations(ds, reader, readSupportLevel, &context);
    poolRelease(problem->workPool, buffer);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    problem->nSupportLevels = context.nRead;
    closeInput(reader, ds);
    return KAVRC_SUCCESSFUL;
}
