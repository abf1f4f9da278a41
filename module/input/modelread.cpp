// Steps shared by the demand-model readers.
#include "input/modelread.h"

#include "store/services.h"
#include "store/pool.h"

// vars is filled at the same index as roles, and the entry of an unused role stays unwritten, so
// later code must skip the same roles.
int checkModelRoles(planProblem *problem, kavDataSet *ds, const modelRole *roles, int n,
                    roleVar *vars) {
    for (int k = 0; k < n; ++k) {
        if (!roles[k].used) continue;
        int rc = requireRole(problem, ds, roles[k].slot, roles[k].type, roles[k].absentMsg,
                             roles[k].typeMsg, &vars[k]);
        if (rc != KAVRC_SUCCESSFUL) return rc;
    }
    return KAVRC_SUCCESSFUL;
}

int bindModelRoles(int slot, kavDataSet *ds, int varCount, const modelRole *roles, int n,
                   const roleVar *vars, void *const *buffers, int numericMode,
                   kavReader **reader) {
    *reader = nullptr;
    // Compares the whole table, unused roles included, because bound below has a fixed size.
    if (n > MODEL_MAX_ROLES) {
        hostLog("%1zThe role table of data set %s has %d roles; at most %d are bound.",
                datasetName(slot), n, (int)MODEL_MAX_ROLES);
        return KAVRC_RUNTIMEERROR;
    }
    boundVar bound[MODEL_MAX_ROLES];
    int nBound = 0;
    for (int k = 0; k < n; ++k) {
        if (!roles[k].used) continue;
        // Used roles close up: with used flags 1, 0, 1, bound[0] and bound[1] come from k = 0 and
        // k = 2. Width 0 tells createBoundReader to bind a double.
        bound[nBound++] = {vars[k].varNum, buffers[k],
                           roles[k].type == KAV_VAR_NUMERIC ? 0 : roles[k].width};
    }
    return createBoundReader(slot, ds, varCount, bound, nBound, numericMode, reader);
}
