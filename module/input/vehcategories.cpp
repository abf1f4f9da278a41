// VEHCATEGORY=: vehicle categories, the weeks they run in and the location
// group they run at; and the lookup of a category by its identifier.
#include <cstring>

#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

const int kWeeksWidth = 500;
// Vehicle categories are bits of 32-bit sets.
const int64_t kMaxVehCats = 32;
const char kNoMemory[] = "%1zInsufficient memory for reading vehicle category data set.";

// The 528-byte observation buffer.
struct vehObservation {
    double catSk;
    double vgflag;
    double locGroup;
    char weeks[kWeeksWidth];
    char pad[4];
};
static_assert(sizeof(vehObservation) == 528, "observation buffer of 528 bytes");

struct vehContext {
    planProblem *problem;
    int32_t capacity;
    int32_t nRead;
    vehObservation *buffer;
    int32_t *weekList; // nWeeks entries
};

enum { WEEKS_OK = 0, WEEKS_TOO_MANY = 1 };

// Appends the week number held by the digits just read, when it lies
// inside the horizon. Numbers of more than 20 digits lie outside it.
int takeWeek(planProblem *p, int32_t *list, int32_t *count, uint64_t number, int digits) {
    if (digits > 20) return WEEKS_OK;
    if (number > (uint64_t)INT32_MAX) return WEEKS_OK;
    int32_t week = idMapFind(p, TABLE_WEEK, (int32_t)number);
    if (week < 0) return WEEKS_OK;
    if (*count >= p->nWeeks) return WEEKS_TOO_MANY;
    list[(*count)++] = week;
    return WEEKS_OK;
}

// Parses the WEEKS text into week indexes. Digits make week numbers;
// commas and blanks separate them; any other character ends the list, and
// a number still being read then is dropped.
int parseWeeks(planProblem *p, const char *text, int32_t *list, int32_t *count, int obsNum) {
    *count = 0;
    uint64_t number = 0;
    int digits = 0;
    for (int i = 0; i < kWeeksWidth; i++) {
        char ch = text[i];
        if (ch >= '0' && ch <= '9') {
            // Saturates past the 32-bit range: such a week lies outside every horizon.
            if (number <= (uint64_t)INT32_MAX) number = number * 10 + (uint64_t)(ch - '0');
            digits++;
            continue;
        }
        if (ch == ',' || ch == ' ' || ch == '\0') {
            if (digits > 0 && takeWeek(p, list, count, number, digits) != WEEKS_OK)
                return WEEKS_TOO_MANY;
            number = 0;
            digits = 0;
            continue;
        }
        hostLog("%1zNon-numerical characters of weeks in vehicle category data set at "
                "observation %d.",
                obsNum);
        return WEEKS_OK;
    }
    if (digits > 0 && takeWeek(p, list, count, number, digits) != WEEKS_OK) return WEEKS_TOO_MANY;
    return WEEKS_OK;
}

int readVehCategory(void *context, int obsNum) {
    vehContext *c = (vehContext *)context;
    planProblem *p = c->problem;
    if (c->nRead >= c->capacity) return KAVRC_SUCCESSFUL; // more than counted: ignored
    vehObservation *obs = c->buffer;
    if (isMissing(obs->catSk) || isMissing(obs->vgflag)) {
        hostLog("%1zFound a missing value in vehicle category data set at observation %d.",
                obsNum);
        return KAVRC_DATAERROR;
    }
    int32_t i = c->nRead;
    vehCategory *cat = &p->vehCategories[i];
    cat->catSk = truncId(obs->catSk);
    cat->vgflag = truncId(obs->vgflag);

    int32_t locGroupId = isMissing(obs->locGroup) ? -1 : truncId(obs->locGroup);
    if (locGroupId == -1) {
        cat->locGroupIdx = p->nLocGroups;
    } else {
        p->vehByLocation = 1;
        cat->locGroupIdx = idMapFind(p, TABLE_LOCGROUP_MAP, locGroupId);
    }

    int32_t listed = 0;
    if (cat->locGroupIdx >= 0 && cat->vgflag == 1) {
        if (parseWeeks(p, obs->weeks, c->weekList, &listed, obsNum) != WEEKS_OK) {
            hostLog("%1zToo many periods.");
            return KAVRC_RUNTIMEERROR;
        }
        if (listed < p->nWeeks) p->vehByWeek = 1;
    }
    cat->partner = -1;
    cat->level = -1;
    cat->soloLevel = -1;
    cat->nWeeksListed = listed;

    if (listed > 0) {
        int32_t bit = (int32_t)(1u << i);
        if (p->locGroups) {
            const locGroup *group = &p->locGroups[cat->locGroupIdx];
            for (int32_t m = 0; m < group->nMembers; m++)
                p->locations[group->members[m]].vehCatBits |= bit;
        }
        for (int32_t w = 0; w < listed; w++) p->weekVehCats[c->weekList[w]] |= bit;
    }
    c->nRead++;
    memset(obs, 0, sizeof *obs); // cleared before the next fetch
    return KAVRC_SUCCESSFUL;
}

// The week sets of the vehicles, then the categories, the work lists and
// the observation buffer; a data set without rows has no categories.
int prepareVehCategories(void *context, inputRun *run) {
    vehContext *c = (vehContext *)context;
    planProblem *problem = c->problem;
    int64_t n = observationCount(run->ds);
    if (n > kMaxVehCats) {
        hostLog("%1zVehicle category data set has %d categories; at most 32 vehicle "
                "categories are supported.",
                (int)(n > INT32_MAX ? INT32_MAX : n));
        return KAVRC_DATAERROR;
    }
    problem->nVehCats = (int32_t)n;
    int32_t nWeeks = problem->nWeeks > 0 ? problem->nWeeks : 0;
    problem->weekVehCats = (int32_t *)poolBlock(problem, problem->problemPool,
                                                (int64_t)(nWeeks + 1) * (int64_t)sizeof(int32_t));
    if (!problem->weekVehCats) {
        hostLog("%1zInsufficient memory for setting up vehicle category data.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    if (n == 0) return READ_NOTHING;

    problem->vehCategories = (vehCategory *)poolBlock(problem, problem->problemPool,
                                                      n * (int64_t)sizeof(vehCategory));
    c->weekList = (int32_t *)poolBlock(problem, problem->workPool,
                                       (int64_t)(nWeeks + 1) * (int64_t)sizeof(int32_t));
    problem->vehState =
        (int32_t *)poolBlock(problem, problem->workPool, n * (int64_t)sizeof(int32_t));
    c->buffer = (vehObservation *)poolBlock(problem, problem->workPool, sizeof(vehObservation));
    if (!problem->vehCategories || !c->weekList || !problem->vehState || !c->buffer) {
        hostLog(kNoMemory);
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }
    c->capacity = (int32_t)n;
    run->record = c->buffer;
    return KAVRC_SUCCESSFUL;
}

// Whether vehicles run by location or by week is what the rows say.
int clearVehicleScope(void *context, inputRun *) {
    vehContext *c = (vehContext *)context;
    c->problem->vehByLocation = 0;
    c->problem->vehByWeek = 0;
    return KAVRC_SUCCESSFUL;
}

// The categories read are the ones kept.
int finishVehCategories(void *context, inputRun *, int rc) {
    vehContext *c = (vehContext *)context;
    if (rc == KAVRC_SUCCESSFUL) c->problem->nVehCats = c->nRead;
    return rc;
}

void releaseVehCategories(void *context, inputRun *) {
    vehContext *c = (vehContext *)context;
    poolRelease(c->problem->workPool, c->buffer);
    poolRelease(c->problem->workPool, c->weekList);
}

} // namespace

int32_t findVehCategory(planProblem *problem, int32_t catSk) {
    for (int32_t i = 0; i < problem->nVehCats; i++)
        if (problem->vehCategories[i].catSk == catSk) return i;
    return -1;
}

int readVehCategories(planProblem *problem) {
    const readerRole roles[] = {
        {ROLE_VEHCAT_CATSK, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe cat sk variable is not specified.",
         "%1zThe cat sk variable must be numeric.", offsetof(vehObservation, catSk)},
        {ROLE_VEHCAT_VGFLAG, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe vgflag variable is not specified.", "%1zThe vgflag variable must be numeric.",
         offsetof(vehObservation, vgflag)},
        {ROLE_VEHCAT_WEEKS, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe weeks variable in vehicle category data set is not specified.",
         "%1zThe weeks variable in vehicle category data set must be character.",
         offsetof(vehObservation, weeks), kWeeksWidth},
        {ROLE_VEHCAT_LOCGP, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe loc group variable is not specified.",
         "%1zThe loc group variable must be numeric.", offsetof(vehObservation, locGroup)},
    };
    const readerDef def = {
        .slot = SLOT_VEHCATEGORY, .minVars = 4, .maxVars = 4,
        .countMsg = "%1zVehicle Category data set should have 4 variables.",
        .roles = roles, .nRoles = 4, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = readVehCategory, .prepare = prepareVehCategories,
        .ready = clearVehicleScope, .finish = finishVehCategories, .release = releaseVehCategories};
    vehContext context = {problem, 0, 0, nullptr, nullptr};
    return runReader(problem, &def, &context);
}
