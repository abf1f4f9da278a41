// SHAREMODEL=: per model group, the model type of the group's demand, its
// misc-adjustment flag and one share elasticity per support level.
#include <cstring>

#include "store/services.h"
#include "input/modelread.h"
#include "input/readers.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

enum { SM_PROD, SM_GEO, SM_MODEL, SM_ELAST, SM_FLAG, SM_LEVEL, SM_NROLES };

struct smRead {
    planProblem *problem;
    double prod, geo, model, elast, flag;
    char level[41]; // 40 bound, one NUL beyond
};

int onShareModelObservation(void *context, int obsNum) {
    smRead *r = (smRead *)context;
    planProblem *problem = r->problem;
    if (isMissing(r->prod) || isMissing(r->geo) || isMissing(r->model) || isMissing(r->elast) ||
        isMissing(r->flag) || blankStart(r->level)) {
        hostLog("%2zFound a missing value in share model data set at observation %d.", obsNum);
    } else {
        int32_t g = findModelGroup(problem, truncId(r->prod), truncId(r->geo));
        int32_t level = -1;
        if (g < 0) {
            // Only the first eleven observations are warned about.
            if (obsNum <= 11)
                hostLog("%2zFound an invalid (pp, pg) value in share model data set at "
                        "observation %d.",
                        obsNum);
        } else if ((level = findSupportLevel(problem, r->level)) < 0) {
            hostLog("%2zWrong support level in share model data set at observation %d.", obsNum);
        } else {
            modelGroup *group = &problem->modelGroups[g];
            group->shareElast[level] = r->elast;
            group->miscAdjFlg = truncId(r->flag);
            group->modelType = truncId(r->model);
            if (group->modelType != 1 && group->modelType != 2)
                hostLog("%2zFound an invalid model-type value in share model data set at "
                        "observation %d.",
                        obsNum);
        }
    }
    r->prod = r->geo = r->model = r->elast = r->flag = 0.0;
    memset(r->level, 0, sizeof r->level);
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readShareModel(planProblem *problem) {
    kavDataSet *ds;
    int varCount;
    int rc = openInput(problem, SLOT_SHAREMODEL, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount < 5) {
        hostLog("%1zShare model data set should have 5 variables.");
        return KAVRC_SYNTAXERROR;
    }
    const modelRole roles[SM_NROLES] = {
        {118, KAV_VAR_NUMERIC, 8,
         "%1zThe Parent Prod variable in share model data is not specified.",
         "%1zThe Parent Prod variable in share model data must be numeric.", 1},
        {119, KAV_VAR_NUMERIC, 8,
         "%1zThe Parent Geo variable in share model data is not specified.",
         "%1zThe Parent Geo variable in share model data must be numeric.", 1},
        {122, KAV_VAR_NUMERIC, 8,
         "%1zThe model-type variable in share model data is not specified.",
         "%1zThe model-type variable in share model data must be numeric.", 1},
        {121, KAV_VAR_NUMERIC, 8,
         "%1zThe elasticity variable in share model data is not specified.",
         "%1zThe elasticity variable in share model data must be numeric.", 1},
        {140, KAV_VAR_NUMERIC, 8,
         "%1zThe MISC_ADJ_FLG variable in share model data is not specified.",
         "%1zThe MISC_ADJ_FLG variable in share model data must be numeric.", 1},
        {137, KAV_VAR_CHARACTER, 40,
         "%1zThe support level variable in share model data is not specified.",
         "%1zThe support level variable in share model data must be character.", 1},
    };
    roleVar vars[SM_NROLES] = {};
    if ((rc = checkModelRoles(problem, ds, roles, SM_NROLES, vars))) return rc;

    smRead *r = (smRead *)observationBuffer(
        problem, sizeof(smRead), "%1zInsufficient memory for reading share model data set.");
    if (!r) return KAVRC_OUTOFMEMORY;
    r->problem = problem;
    void *buffers[SM_NROLES] = {&r->prod, &r->geo, &r->model, &r->elast, &r->flag, r->level};
    kavReader *reader = nullptr;
    rc = bindModelRoles(SLOT_SHAREMODEL, ds, varCount, roles, SM_NROLES, vars, buffers,
                        BIND_MODE_DEFAULT, &reader);
    if (rc == KAVRC_SUCCESSFUL) rc = readObservations(ds, reader, onShareModelObservation, r);
    poolRelease(problem->workPool, r);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    closeInput(reader, ds);

    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        modelGroup *group = &problem->modelGroups[g];
        if (group->modelType != 1 && group->modelType != 2) {
            hostLog("%2zModel group (%d, %d) does not have correct model type.", group->parentProd,
                    group->parentGeo);
            group->modelType = 2;
        }
    }
    return KAVRC_SUCCESSFUL;
}
