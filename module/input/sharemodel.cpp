// SHAREMODEL=: per model group, the model type of the group's demand, its
// misc-adjustment flag and one share elasticity per support level.
#include <cstring>

#include "store/codes.h"
#include "store/services.h"
#include "input/skeleton.h"
#include "input/readers.h"
#include "store/roles.h"
#include "store/pool.h"
#include "store/tables.h"

namespace {

// The order matches the role table in readShareModel; SM_NROLES, being last, gives that table its
// size of 6.
enum { SM_PROD, SM_GEO, SM_MODEL, SM_ELAST, SM_FLAG, SM_LEVEL, SM_NROLES };

// Serves both as the record the roles bind into, by offsetof, and as the observer of the
// observation rule, which reaches the problem through it.
struct smRead {
    planProblem *problem;
    double prod, geo, model, elast, flag;
    char level[41]; // 40 bound, one NUL beyond
};

// Returns success for a rejected row too, since a non-zero return would stop the read loop; a bad
// row is logged or skipped and reading goes on.
int onShareModelObservation(void *context, int obsNum) {
    smRead *r = (smRead *)context;
    planProblem *problem = r->problem;
    if (isMissing(r->prod) || isMissing(r->geo) || isMissing(r->model) || isMissing(r->elast) ||
        isMissing(r->flag) || blankStart(r->level)) {
        hostLog("%2zFound a missing value in share model data set at observation %d.", obsNum);
    } else {
        // The support level is looked up only once the group is found, so a row gets at most one
        // of these messages and nothing is stored unless both indexes are valid.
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
            // The elasticity belongs to one group and level, but the flag and model type belong to
            // the whole group. With two rows for one group at levels 0 and 1, both elasticities
            // are kept while the second row's flag and type replace the first's.
            group->shareElast[level] = r->elast;
            group->miscAdjFlg = truncId(r->flag);
            group->modelType = truncId(r->model);
            // The invalid type stays stored; a later row of the group may still replace it,
            // otherwise finishShareModel does.
            if (group->modelType != MODEL_LOGLOG && group->modelType != MODEL_LOGLINEAR)
                hostLog("%2zFound an invalid model-type value in share model data set at "
                        "observation %d.",
                        obsNum);
        }
    }
    // Clears the row just handled so that its values cannot pass for the next one's. A level left
    // all NUL counts as blank in blankStart and is reported as missing.
    r->prod = r->geo = r->model = r->elast = r->flag = 0.0;
    memset(r->level, 0, sizeof r->level);
    return KAVRC_SUCCESSFUL;
}

// The observation buffer, which the observation rule works on.
int prepareShareModel(void *context, inputRun *run) {
    // The context is the problem, not the record, so the record has to be allocated before the
    // roles are bound.
    smRead *r = (smRead *)readerRecord(
        run, sizeof(smRead), "%1zInsufficient memory for reading share model data set.",
        NOMEM_NOTICE);
    if (!r) return KAVRC_OUTOFMEMORY;
    r->problem = (planProblem *)context;
    // readerRecord sets only run->record. Without this line the observation rule would get the
    // problem pointer and read it as an smRead.
    run->observer = r;
    return KAVRC_SUCCESSFUL;
}

// A group the rows gave no correct model type is log-linear.
int finishShareModel(void *context, inputRun *, int rc) {
    planProblem *problem = (planProblem *)context;
    // After a failed read the groups are left as they are and the code is passed on, because this
    // step's return value becomes the reader's.
    if (rc != KAVRC_SUCCESSFUL) return rc;
    // Goes through the groups rather than the rows, so it also reaches groups that no row named.
    // It must not use the smRead record, which is released before this step.
    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        modelGroup *group = &problem->modelGroups[g];
        if (group->modelType != MODEL_LOGLOG && group->modelType != MODEL_LOGLINEAR) {
            hostLog("%2zModel group (%d, %d) does not have correct model type.", group->parentProd,
                    group->parentGeo);
            group->modelType = MODEL_LOGLINEAR;
        }
    }
    return KAVRC_SUCCESSFUL;
}

} // namespace

int readShareModel(planProblem *problem) {
    // The offsets count from the start of smRead, so they hold only while prepareShareModel makes
    // an smRead the run's record.
    const readerRole roles[SM_NROLES] = {
        {ROLE_SHAREMODEL_PARENTITEM, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Parent Prod variable in share model data is not specified.",
         "%1zThe Parent Prod variable in share model data must be numeric.",
         offsetof(smRead, prod)},
        {ROLE_SHAREMODEL_LOC, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe Parent Geo variable in share model data is not specified.",
         "%1zThe Parent Geo variable in share model data must be numeric.", offsetof(smRead, geo)},
        {ROLE_SHAREMODEL_MODEL, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe model-type variable in share model data is not specified.",
         "%1zThe model-type variable in share model data must be numeric.",
         offsetof(smRead, model)},
        {ROLE_SHAREMODEL_ELAST, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe elasticity variable in share model data is not specified.",
         "%1zThe elasticity variable in share model data must be numeric.",
         offsetof(smRead, elast)},
        {ROLE_SHAREMODEL_MISC_FLG, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe MISC_ADJ_FLG variable in share model data is not specified.",
         "%1zThe MISC_ADJ_FLG variable in share model data must be numeric.",
         offsetof(smRead, flag)},
        {ROLE_SHAREMODEL_SPTLEVEL, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe support level variable in share model data is not specified.",
         "%1zThe support level variable in share model data must be character.",
         offsetof(smRead, level), 40},
    };
    const readerDef def = {
        .slot = SLOT_SHAREMODEL, .minVars = 5, .maxVars = INT32_MAX,
        .countMsg = "%1zShare model data set should have 5 variables.",
        .roles = roles, .nRoles = SM_NROLES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onShareModelObservation, .prepare = prepareShareModel,
        .finish = finishShareModel};
    return runReader(problem, &def, problem);
}
