// Functions of this subsystem that are not built yet. Each one fails
// loudly: it logs an error naming itself and returns a run-time error.
// Delete a function from this file when its real body lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "input/readers.h"
#include "frame/services.h"

static const char kUnbuilt[] = "%1z%s is not built yet.";

int readILInfo(planProblem *problem) {
    hostLog(kUnbuilt, "readILInfo");
    return KAVRC_RUNTIMEERROR;
}

int readILTInfo(planProblem *problem) {
    hostLog(kUnbuilt, "readILTInfo");
    return KAVRC_RUNTIMEERROR;
}

int readInitialAssignments(planProblem *problem) {
    hostLog(kUnbuilt, "readInitialAssignments");
    return KAVRC_RUNTIMEERROR;
}

int readPlanPrices(planProblem *problem) {
    hostLog(kUnbuilt, "readPlanPrices");
    return KAVRC_RUNTIMEERROR;
}

int readMiscRules(planProblem *problem) {
    hostLog(kUnbuilt, "readMiscRules");
    return KAVRC_RUNTIMEERROR;
}

int readGridPoints(planProblem *problem) {
    hostLog(kUnbuilt, "readGridPoints");
    return KAVRC_RUNTIMEERROR;
}

int readCostReductions(planProblem *problem) {
    hostLog(kUnbuilt, "readCostReductions");
    return KAVRC_RUNTIMEERROR;
}

int readTieredVendorDeal(planProblem *problem) {
    hostLog(kUnbuilt, "readTieredVendorDeal");
    return KAVRC_RUNTIMEERROR;
}
