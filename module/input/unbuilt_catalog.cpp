// Functions of this subsystem that are not built yet. Each one fails
// loudly: it logs an error naming itself and returns a run-time error.
// Delete a function from this file when its real body lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "store/tables.h"
#include "input/readers.h"
#include "engine/engine.h"
#include "frame/services.h"

static const char kUnbuilt[] = "%1z%s is not built yet.";

int readConfig(planProblem *problem) {
    hostLog(kUnbuilt, "readConfig");
    return KAVRC_RUNTIMEERROR;
}

int readItems(planProblem *problem) {
    hostLog(kUnbuilt, "readItems");
    return KAVRC_RUNTIMEERROR;
}

int readLocations(planProblem *problem) {
    hostLog(kUnbuilt, "readLocations");
    return KAVRC_RUNTIMEERROR;
}

int readCandProds(planProblem *problem) {
    hostLog(kUnbuilt, "readCandProds");
    return KAVRC_RUNTIMEERROR;
}

int readItemGroups(planProblem *problem) {
    hostLog(kUnbuilt, "readItemGroups");
    return KAVRC_RUNTIMEERROR;
}

int readLocGroups(planProblem *problem) {
    hostLog(kUnbuilt, "readLocGroups");
    return KAVRC_RUNTIMEERROR;
}

int readSupportLevels(planProblem *problem) {
    hostLog(kUnbuilt, "readSupportLevels");
    return KAVRC_RUNTIMEERROR;
}

int readAttributes(planProblem *problem) {
    hostLog(kUnbuilt, "readAttributes");
    return KAVRC_RUNTIMEERROR;
}

int readVehCategories(planProblem *problem) {
    hostLog(kUnbuilt, "readVehCategories");
    return KAVRC_RUNTIMEERROR;
}

int readSupportMap(planProblem *problem) {
    hostLog(kUnbuilt, "readSupportMap");
    return KAVRC_RUNTIMEERROR;
}

int32_t findVehCategory(planProblem *problem, int32_t catSk) {
    hostLog(kUnbuilt, "findVehCategory");
    return KAVRC_RUNTIMEERROR;
}

int32_t vehicleSupportMask(planProblem *problem, int32_t categories) {
    hostLog(kUnbuilt, "vehicleSupportMask");
    return KAVRC_RUNTIMEERROR;
}
