// Functions of this subsystem that are not built yet. Each one fails
// loudly: it logs an error naming itself and returns a run-time error.
// Delete a function from this file when its real body lands.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "store/tables.h"
#include "input/readers.h"
#include "engine/engine.h"
#include "frame/services.h"

static const char kUnbuilt[] = "%1z%s is not built yet.";

int createTable(planProblem *problem, int kind, int32_t n) {
    hostLog(kUnbuilt, "createTable");
    return KAVRC_RUNTIMEERROR;
}

int32_t tableSizing(planProblem *problem, int32_t n, int32_t rangeHigh, int32_t rangeMid, int32_t rangeLow, int32_t bucketBytes, int32_t *shiftHigh, int32_t *shiftMid) {
    hostLog(kUnbuilt, "tableSizing");
    return KAVRC_RUNTIMEERROR;
}

int idMapAdd(planProblem *problem, int kind, int32_t identifier, int32_t index) {
    hostLog(kUnbuilt, "idMapAdd");
    return KAVRC_RUNTIMEERROR;
}

int32_t idMapFind(planProblem *problem, int kind, int32_t identifier) {
    hostLog(kUnbuilt, "idMapFind");
    return KAVRC_RUNTIMEERROR;
}

int ilAdd(planProblem *problem, int32_t item, int32_t location, double curPrice, double refPrice, double cost, double baseFcst, double inventory, double vat) {
    hostLog(kUnbuilt, "ilAdd");
    return KAVRC_RUNTIMEERROR;
}

ilNode * ilFind(planProblem *problem, int32_t item, int32_t location) {
    hostLog(kUnbuilt, "ilFind");
    return nullptr;
}

int dropIlPair(planProblem *problem, int32_t item, int32_t location) {
    hostLog(kUnbuilt, "dropIlPair");
    return KAVRC_RUNTIMEERROR;
}

int iltAdd(planProblem *problem, int32_t item, int32_t location, int32_t week, double baseFcst, double priceFactor) {
    hostLog(kUnbuilt, "iltAdd");
    return KAVRC_RUNTIMEERROR;
}

iltNode * iltFind(planProblem *problem, int32_t item, int32_t location, int32_t week) {
    hostLog(kUnbuilt, "iltFind");
    return nullptr;
}

int setOwnElast(planProblem *problem, int32_t item, int32_t location, int32_t column, double value) {
    hostLog(kUnbuilt, "setOwnElast");
    return KAVRC_RUNTIMEERROR;
}

ownElastEntry * ownElastFind(planProblem *problem, int32_t item, int32_t location) {
    hostLog(kUnbuilt, "ownElastFind");
    return nullptr;
}

int setCrossElast(planProblem *problem, int32_t group, int32_t attribute, int32_t item, int32_t modelType, int32_t column, double value) {
    hostLog(kUnbuilt, "setCrossElast");
    return KAVRC_RUNTIMEERROR;
}

crossElastEntry * crossElastFind(planProblem *problem, int32_t group, int32_t attribute, int32_t item) {
    hostLog(kUnbuilt, "crossElastFind");
    return nullptr;
}

int addValueMember(planProblem *problem, int32_t group, int32_t attribute, int32_t value, int32_t item) {
    hostLog(kUnbuilt, "addValueMember");
    return KAVRC_RUNTIMEERROR;
}

valueMembers * valueMembersFind(planProblem *problem, int32_t group, int32_t attribute, int32_t value) {
    hostLog(kUnbuilt, "valueMembersFind");
    return nullptr;
}

int32_t findAttribute(planProblem *problem, const char *name) {
    hostLog(kUnbuilt, "findAttribute");
    return KAVRC_RUNTIMEERROR;
}

int32_t findAttributeValue(planProblem *problem, int32_t attribute, const char *name) {
    hostLog(kUnbuilt, "findAttributeValue");
    return KAVRC_RUNTIMEERROR;
}

int32_t findSupportLevel(planProblem *problem, const char *name) {
    hostLog(kUnbuilt, "findSupportLevel");
    return KAVRC_RUNTIMEERROR;
}

intNode * findInList(intNode *node, int32_t value) {
    hostLog(kUnbuilt, "findInList");
    return nullptr;
}

int readConfig(planProblem *problem) {
    hostLog(kUnbuilt, "readConfig");
    return KAVRC_RUNTIMEERROR;
}

int parseConfigNumber(const char *text, int width, double *value) {
    hostLog(kUnbuilt, "parseConfigNumber");
    return KAVRC_RUNTIMEERROR;
}

int compareBlankPadded(const char *a, int lengthA, const char *b, int lengthB) {
    hostLog(kUnbuilt, "compareBlankPadded");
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
