// Steps shared by the demand-model readers.
#include "input/modelread.h"

#include "frame/services.h"
#include "input/catalog.h"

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

int bindModelRoles(planProblem *problem, int slot, kavDataSet *ds, int varCount,
                   const modelRole *roles, int n, const roleVar *vars, void *const *buffers,
                   int numericMode, kavReader **reader) {
    int rc = createReader(problem, slot, ds, varCount, reader);
    for (int k = 0; rc == KAVRC_SUCCESSFUL && k < n; ++k) {
        if (!roles[k].used) continue;
        if (roles[k].type == KAV_VAR_NUMERIC)
            rc = bindNumericVar(problem, slot, *reader, vars[k].varNum, (double *)buffers[k],
                                numericMode);
        else
            rc = bindCharacterVar(problem, slot, *reader, vars[k].varNum, (char *)buffers[k],
                                  roles[k].width);
    }
    if (rc != KAVRC_SUCCESSFUL) {
        if (*reader) hostVector->input.dsReaderFree(*reader);
        *reader = nullptr;
        return rc;
    }
    hostVector->input.dsBindDone(*reader);
    return KAVRC_SUCCESSFUL;
}
