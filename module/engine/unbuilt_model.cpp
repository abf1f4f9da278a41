// Functions of this subsystem that are not built yet. Each one fails
// loudly: it logs an error naming itself and returns a run-time error.
// Delete a function from this file when its real body lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "input/readers.h"
#include "engine/engine.h"
#include "frame/services.h"

// The %s takes the name each body passes as a literal, so a renamed function needs its string
// changed too.
static const char kUnbuilt[] = "%1z%s is not built yet.";

// The call in readModelPhase passes a second argument, the base-value function, and so resolves to
// a different overload from this one.
int readKpiTargets(planProblem *problem) {
    hostLog(kUnbuilt, "readKpiTargets");
    return KAVRC_RUNTIMEERROR;
}

int readModelGroups(planProblem *problem) {
    hostLog(kUnbuilt, "readModelGroups");
    return KAVRC_RUNTIMEERROR;
}

int32_t findModelGroup(planProblem *problem, int32_t parentProd, int32_t parentGeo) {
    hostLog(kUnbuilt, "findModelGroup");
    return KAVRC_RUNTIMEERROR;
}

int readOwnElasticities(planProblem *problem) {
    hostLog(kUnbuilt, "readOwnElasticities");
    return KAVRC_RUNTIMEERROR;
}

// readModelPhase calls this only when compactCrossEffect is 1, so other runs do not meet this
// error.
int readCrossElasticities(planProblem *problem) {
    hostLog(kUnbuilt, "readCrossElasticities");
    return KAVRC_RUNTIMEERROR;
}

int readShareModel(planProblem *problem) {
    hostLog(kUnbuilt, "readShareModel");
    return KAVRC_RUNTIMEERROR;
}

int readTimeShare(planProblem *problem) {
    hostLog(kUnbuilt, "readTimeShare");
    return KAVRC_RUNTIMEERROR;
}

int readModelPhase(planProblem *problem) {
    hostLog(kUnbuilt, "readModelPhase");
    return KAVRC_RUNTIMEERROR;
}

// runProcedure checks this code just before runAlgorithm, so an error here ends the run before a
// search starts.
int setUpDecisionVector(planProblem *problem) {
    hostLog(kUnbuilt, "setUpDecisionVector");
    return KAVRC_RUNTIMEERROR;
}

// With no return value, the log line is the only sign of failure. The caller carries on, and
// readModelPhase stops only at the code of the SetSubKPI call that follows.
void setEvalPrices(planProblem *problem, int mode) {
    hostLog(kUnbuilt, "setEvalPrices");
}

int SetSubKPI(planProblem *problem, int baseMode, int keepSaved) {
    hostLog(kUnbuilt, "SetSubKPI");
    return KAVRC_RUNTIMEERROR;
}

int compactCrossEffects(planProblem *problem) {
    hostLog(kUnbuilt, "compactCrossEffects");
    return KAVRC_RUNTIMEERROR;
}

int targetBaseValues(planProblem *problem, int32_t k) {
    hostLog(kUnbuilt, "targetBaseValues");
    return KAVRC_RUNTIMEERROR;
}
