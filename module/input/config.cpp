// The configuration data set: key/value settings of the run, and the two
// text helpers the settings are read with.
#include <cstring>

#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/reading.h"
#include "input/roles.h"
#include "store/pool.h"

int parseConfigNumber(const char *text, int width, double *value) {
    *value = 0.0;
    if (!text || width <= 0) return KAVRC_RUNTIMEERROR;
    double sign = 1.0;
    bool fraction = false;
    int pos;
    char first = text[0];
    if (first == '+') {
        pos = 1;
    } else if (first == '-') {
        sign = -1.0;
        pos = 1;
    } else if (first == '.') {
        fraction = true;
        pos = 1;
    } else if (first >= '0' && first <= '9') {
        pos = 0;
    } else {
        return KAVRC_RUNTIMEERROR;
    }
    if (pos >= width) return KAVRC_RUNTIMEERROR;
    double result = 0.0;
    double scale = 10.0;
    for (; pos < width; pos++) {
        char c = text[pos];
        if (c == '.') {
            if (fraction) break;
            fraction = true;
        } else if (c >= '0' && c <= '9') {
            double digit = (double)(c - '0');
            if (fraction) {
                result += sign * digit / scale;
                scale *= 10.0;
            } else {
                result = result * 10.0 + sign * digit;
            }
        } else {
            break;
        }
    }
    *value = result;
    return KAVRC_SUCCESSFUL;
}

// ---------------------------------------------------------------------------
// readConfig
// ---------------------------------------------------------------------------

namespace {

const int kFieldWidth = 20;

struct configContext {
    planProblem *problem;
    char *buffer; // name in [0, 20), value in [20, 40)
};

bool isKey(const char *field, const char *key) {
    return compareBlankPadded(field, kFieldWidth, key, (int)strlen(key)) == 0;
}

double numberOf(const char *value) {
    double v = 0.0;
    parseConfigNumber(value, kFieldWidth, &v); // a text that is no number reads as 0
    return v;
}

int32_t integerOf(const char *value) { return truncId(numberOf(value)); }

// One observation: the first key of the settings table that matches.
int applySetting(void *context, int) {
    configContext *c = (configContext *)context;
    planProblem *p = c->problem;
    const char *name = c->buffer;
    const char *value = c->buffer + kFieldWidth;
    int rc = KAVRC_SUCCESSFUL;

    if (isKey(name, "ACTION")) {
        p->action = 0;
        if (isKey(value, "MAXKPI")) p->action = 1;
        else if (isKey(value, "EVALKPICHECKRULES")) p->action = 2;
        else hostLog("%2zUnknown action.");
    } else if (isKey(name, "ITERLIMIT")) {
        p->iterLimit = integerOf(value);
    } else if (isKey(name, "OBJECTIVE")) {
        if (isKey(value, "REVENUE")) p->objective = 1;
        else if (isKey(value, "MARGIN")) p->objective = 2;
        else if (isKey(value, "MARGINPERCENT")) p->objective = 3;
        else if (isKey(value, "UNITSSOLD")) p->objective = 4;
        else hostLog("%2zUnknown objective.");
    } else if (isKey(name, "ALGORITHM")) {
        p->algorithm = 10;
        if (isKey(value, "SLP")) p->algorithm = 5;
        else if (isKey(value, "ENUMERATE")) p->algorithm = 7;
        else hostLog("%2zUnknown algorithm.");
    } else if (isKey(name, "UNITVOLUMEFLAG")) {
        p->unitVolumeFlag = integerOf(value) == 1 ? 1 : 0;
    } else if (isKey(name, "SHAREMODEL")) {
        double v = numberOf(value);
        p->shareModel = (v > 0.9999999 && v < 1.0000001) ? 1 : 0;
    } else if (isKey(name, "MAXGRIDPOINTS")) {
        int32_t v = integerOf(value);
        p->maxGridPoints = (v >= 1 && v <= 6) ? v : 5;
    } else if (isKey(name, "COMPACTCROSSEFFECT")) {
        int32_t v = integerOf(value);
        p->compactCrossEffect = (v == 0 || v == 1) ? v : 0;
    } else if (isKey(name, "STARTWEEK")) {
        p->startWeek = integerOf(value);
        if (!(p->startWeek > 0)) {
            hostLog("%1zWrong start week in config data set.");
            rc = KAVRC_DATAERROR;
        }
    } else if (isKey(name, "ENDWEEK")) {
        p->endWeek = integerOf(value);
        if (!(p->endWeek > 0)) {
            hostLog("%1zWrong end week in config data set.");
            rc = KAVRC_DATAERROR;
        }
    } else if (isKey(name, "SPOTSNUMBER")) {
        p->spotsNumber = integerOf(value);
        if (!(p->spotsNumber > 0)) {
            hostLog("%1zWrong number of spots in config data set.");
            rc = KAVRC_DATAERROR;
        }
    } else if (isKey(name, "VEHICLETYPE")) {
        if (isKey(value, "SUPPORTONLY")) p->vehicleType = 0;
        else if (isKey(value, "PRICEDISCONLY")) p->vehicleType = 1;
        else if (isKey(value, "PRICEANDSUPPORT")) p->vehicleType = 2;
        else hostLog("%1zWrong vehicle group type in config data set.");
    } else if (isKey(name, "OPT_TYPE")) {
        if (isKey(value, "ONE_SPOT")) p->optType = 1;
        else if (isKey(value, "N_SPOT")) p->optType = 2;
        else if (isKey(value, "S_OF_P")) p->optType = 3;
        else hostLog("%1zWrong opt_type in config data set.");
    } else if (isKey(name, "COST_BASED_MARGIN")) {
        int32_t v = integerOf(value);
        if (v == 0 || v == 1) {
            p->costBasedMargin = v;
        } else {
            hostLog("%1zWrong accounting flag in config dataset.");
            p->costBasedMargin = 0;
        }
    } else if (isKey(name, "COST_BY_TIME")) {
        if (integerOf(value) == 1) p->costByTime = 1;
    } else if (isKey(name, "INVENTORYFLAG")) {
        if (integerOf(value) == 1) p->inventoryFlag = 1;
    } else if (isKey(name, "TIEREDVENDDEAL")) {
        if (integerOf(value) == 1) p->tieredVendDeal = 1;
    } else if (isKey(name, "SPLIT_PROBLEM")) {
        p->splitProblem = integerOf(value);
    } else if (isKey(name, "OUTPUTKPIS")) {
        if (integerOf(value) == 1) p->outputKpis = 1;
    } else if (isKey(name, "USE_VAT")) {
        if (integerOf(value) == 1) p->useVat = 1;
    } else {
        char shown[kFieldWidth + 1];
        trimmedCopy(name, kFieldWidth, shown);
        hostLog("%2zUnknown parameter: %s.", shown);
    }
    // Cleared before the next fetch.
    memset(c->buffer, 0, 2 * kFieldWidth);
    return rc;
}

} // namespace

int readConfig(planProblem *problem) {
    problem->iterLimit = 800;

    kavDataSet *ds = nullptr;
    int varCount = 0;
    int rc = openInput(problem, SLOT_CONFIG, &ds, &varCount);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (varCount != 2) {
        hostLog("%1zConfiguration data set should have 2 variables.");
        return KAVRC_SYNTAXERROR;
    }

    kavSlot *slots = stmtResults(problem);
    if (slots[SLOT_DEBUG].integer.given) problem->debugLevel = truncId(slots[SLOT_DEBUG].integer.value);
    if (slots[SLOT_DOUBLECHECK].integer.given)
        problem->doubleCheck = truncId(slots[SLOT_DOUBLECHECK].integer.value);

    roleVar idVar, valVar;
    rc = requireRole(problem, ds, ROLE_PARAM_ID, KAV_VAR_CHARACTER,
                     "%1zThe paramId variable in configuration data set is not specified.",
                     "%1zThe paramId variable in configuration data set must be character.",
                     &idVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    rc = requireRole(problem, ds, ROLE_PARAM_VAL, KAV_VAR_CHARACTER,
                     "%1zThe paramVal variable in configuration data set is not specified.",
                     "%1zThe paramVal variable in configuration data set must be character.",
                     &valVar);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    char *buffer = (char *)poolBlock(problem, problem->workPool, 2 * kFieldWidth);
    if (!buffer) {
        hostLog("%1zInsufficient memory for reading configuration data set.");
        markOutOfMemory(problem);
        return KAVRC_OUTOFMEMORY;
    }

    const boundVar bound[] = {{idVar.varNum, buffer, kFieldWidth},
                              {valVar.varNum, buffer + kFieldWidth, kFieldWidth}};
    kavReader *reader = nullptr;
    rc = createBoundReader(SLOT_CONFIG, ds, varCount, bound, 2, BIND_MODE_DEFAULT, &reader);
    if (rc != KAVRC_SUCCESSFUL) {
        poolRelease(problem->workPool, buffer);
        return rc;
    }

    problem->iterLimit = 30;
    problem->maxGridPoints = 5;
    problem->spotsNumber = 1;
    problem->unitVolumeFlag = 0;
    problem->compactCrossEffect = 0;
    problem->vehicleType = 0;
    problem->optType = 0;
    problem->costBasedMargin = 0;
    problem->costByTime = 0;
    problem->inventoryFlag = 0;
    problem->tieredVendDeal = 0;
    problem->splitProblem = 0;
    problem->outputKpis = 0;
    problem->useVat = 0;

    configContext context = {problem, buffer};
    rc = readObservations(ds, reader, applySetting, &context);
    poolRelease(problem->workPool, buffer);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    closeInput(reader, ds);

    if (problem->endWeek < problem->startWeek) {
        hostLog("%1zStart week is greater than end week in config data set.");
        return KAVRC_DATAERROR;
    }
    problem->nWeeks = problem->endWeek - problem->startWeek + 1;
    if (problem->optType == 0)
        hostLog("%1zOpt_type is not specified in config data set; evaluating...");
    problem->unitVolumeFlag = problem->unitVolumeFlag * problem->shareModel;
    return KAVRC_SUCCESSFUL;
}
