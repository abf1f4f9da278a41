// Functions of this subsystem that are not built yet. Each one fails
// loudly: it logs an error naming itself and returns a run-time error.
// Delete a function from this file when its real body lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "engine/engine.h"
#include "output/writers.h"
#include "frame/services.h"

static const char kUnbuilt[] = "%1z%s is not built yet.";

int weighCandGroups(planProblem *problem) {
    hostLog(kUnbuilt, "weighCandGroups");
    return KAVRC_RUNTIMEERROR;
}

double targetViolation(planProblem *problem) {
    hostLog(kUnbuilt, "targetViolation");
    return -1.0;
}

int searchOneSpot(planProblem *problem) {
    hostLog(kUnbuilt, "searchOneSpot");
    return KAVRC_RUNTIMEERROR;
}

int searchNSpot(planProblem *problem) {
    hostLog(kUnbuilt, "searchNSpot");
    return KAVRC_RUNTIMEERROR;
}

int searchSOfP(planProblem *problem) {
    hostLog(kUnbuilt, "searchSOfP");
    return KAVRC_RUNTIMEERROR;
}

int runOneSpotSplit(planProblem *problem) {
    hostLog(kUnbuilt, "runOneSpotSplit");
    return KAVRC_RUNTIMEERROR;
}

int runSOfPSplit(planProblem *problem) {
    hostLog(kUnbuilt, "runSOfPSplit");
    return KAVRC_RUNTIMEERROR;
}

int writeDecisions(planProblem *problem) {
    hostLog(kUnbuilt, "writeDecisions");
    return KAVRC_RUNTIMEERROR;
}

int writeKpis(planProblem *problem) {
    hostLog(kUnbuilt, "writeKpis");
    return KAVRC_RUNTIMEERROR;
}

int writeItemLocations(planProblem *problem) {
    hostLog(kUnbuilt, "writeItemLocations");
    return KAVRC_RUNTIMEERROR;
}

int writeRuleViolations(planProblem *problem) {
    hostLog(kUnbuilt, "writeRuleViolations");
    return KAVRC_RUNTIMEERROR;
}
