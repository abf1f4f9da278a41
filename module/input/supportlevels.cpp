// SPTLEVELS=: the support levels of the demand model.
#include <cstring>

#include "store/messages.h"
#include "store/codes.h"
#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/roles.h"
#include "store/pool.h"

namespace {

// Width of the bound field and of the bytes copied into each stored name, the last of which
// becomes the NUL.
const int kNameWidth = 40;
// Support levels are bits of 32-bit sets.
const int64_t kMaxSupportLevels = 32;

// Lives in readSupportLevels for the whole run and stays the observer, while only its buffer
// becomes the record that the name is bound into.
struct supportContext {
    planProblem *problem;
    int32_t capacity;
    int32_t nRead;
    char *buffer;
};

int readSupportLevel(void *context, int obsNum) {
    supportContext *c = (supportContext *)context;
    planProblem *p = c->problem;
    // The level array has exactly capacity entries, so this keeps a further row from being written
    // past its end.
    if (c->nRead >= c->capacity) return KAVRC_SUCCESSFUL; // more than counted: ignored
    leftAlign(c->buffer, kNameWidth);
    if (c->buffer[0] == ' ') {
        hostLog("%1zFound a missing value in support level data set at observation %d.",
                obsNum);
        // Unlike a skipped row, this stops the read loop, and finishSupportLevels then leaves the
        // level count unset.
        return KAVRC_DATAERROR;
    }
    int32_t k = c->nRead;
    memcpy(p->supportLevels[k].name, c->buffer, kNameWidth);
    // Leaves 39 usable characters: a name that fills all 40 bytes loses its last one.
    p->supportLevels[k].name[kNameWidth - 1] = '\0';
    // Compares the first five bytes only, case-sensitively, so PRICE and PRICE2 both match. If
    // rows 0 and 3 match, the index ends at 3.
    if (memcmp(p->supportLevels[k].name, "PRICE", 5) == 0) p->priceSupportIdx = k;
    c->nRead++;
    memset(c->buffer, 0, kNameWidth); // cleared before the next fetch
    return KAVRC_SUCCESSFUL;
}

// The support levels, one per row (PRICE among them, or none), and the
// observation buffer.
int prepareSupportLevels(void *context, inputRun *run) {
    supportContext *c = (supportContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    // Set before the early returns, so that -1 means no PRICE level whatever happens next.
    problem->priceSupportIdx = -1;
    if (n == 0) {
        hostLog("%1zNo PRICE or any other support provided.");
        int mrc = recordMessage(problem, MSG_NO_SUPPORT_LEVEL, -1, -1, -1);
        // A failure to record the message takes precedence over the data error.
        return mrc != KAVRC_SUCCESSFUL ? mrc : KAVRC_DATAERROR;
    }
    if (n > kMaxSupportLevels) {
        // The count is capped for %d, which takes an int; the test above used the full 64-bit
        // value.
        hostLog("%1zSupport level data set has %d support levels; at most 32 support levels "
                "are supported.",
                (int)(n > INT32_MAX ? INT32_MAX : n));
        return KAVRC_DATAERROR;
    }

    // Comes from the problem pool because the levels are kept after the reader ends, whereas the
    // buffer below is only needed while reading. Here n is between 1 and 32.
    problem->supportLevels = (supportLevel *)poolBlock(problem, problem->problemPool,
                                                       n * (int64_t)sizeof(supportLevel));
    if (!problem->supportLevels) {
        hostLog("%1zInsufficient memory for reading support level data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    // Taken directly rather than through readerRecord, so run->recordBlock stays NULL and
    // releaseSupportLevels has to give the buffer back.
    c->buffer = (char *)poolBlock(problem, problem->workPool, kNameWidth);
    if (!c->buffer) {
        hostLog("%1zInsufficient memory for the observation buffer of support level data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    c->capacity = (int32_t)n;
    // The role's offset is 0, so the name lands at the start of the buffer.
    run->record = c->buffer;
    return KAVRC_SUCCESSFUL;
}

// The levels read are the ones kept.
int finishSupportLevels(void *context, inputRun *, int rc) {
    supportContext *c = (supportContext *)context;
    if (rc == KAVRC_SUCCESSFUL) c->problem->nSupportLevels = c->nRead;
    return rc;
}

void releaseSupportLevels(void *context, inputRun *) {
    supportContext *c = (supportContext *)context;
    // Also reached after a failed prepare step, in which case buffer may still be NULL.
    poolRelease(c->problem->workPool, c->buffer);
}

} // namespace

int readSupportLevels(planProblem *problem) {
    const readerRole roles[] = {
        {ROLE_SUPPORT_NAME, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe name variable in support level is not specified.",
         "%1zThe name variable in support level must be character.", 0, kNameWidth},
    };
    const readerDef def = {
        .slot = SLOT_SPTLEVELS, .minVars = 1, .maxVars = 1,
        .countMsg = "%1zSupport level data set should have 1 variable.",
        .roles = roles, .nRoles = 1, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = readSupportLevel, .prepare = prepareSupportLevels,
        .finish = finishSupportLevels, .release = releaseSupportLevels};
    // Capacity 0 and a NULL buffer hold until the prepare step fills them in; the release step
    // relies on that NULL.
    supportContext context = {problem, 0, 0, nullptr};
    return runReader(problem, &def, &context);
}
