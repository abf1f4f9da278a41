// The configuration data set: key/value settings of the run, and the two
// text helpers the settings are read with.
#include <cstring>

#include "store/codes.h"
#include "store/services.h"
#include "input/catalog.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/roles.h"
#include "store/pool.h"

// Reads key/value rows into settings on the problem, one row per call of applySetting, from a
// buffer that prepareConfig allocates and releaseConfig gives back. setConfigDefaults has to run
// before the first row, since it would overwrite values already read, and finishConfig after the
// last, since it combines settings that may come in any order. Values arrive as text;
// parseConfigNumber turns the leading part of one into a double, and gives an error and 0 when the
// text does not begin like a number.
int parseConfigNumber(const char *text, int width, double *value) {
    *value = 0.0;
    if (!text || width <= 0) return KAVRC_RUNTIMEERROR;
    double sign = 1.0;
    bool fraction = false;
    int pos;
    // The first character decides whether the text counts as a number. A blank is refused like a
    // letter, so leading blanks are not skipped.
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
    // A sign or point that fills the whole width is refused; one followed by a blank gets through
    // and reads as 0.
    if (pos >= width) return KAVRC_RUNTIMEERROR;
    double result = 0.0;
    double scale = 10.0;
    for (; pos < width; pos++) {
        char c = text[pos];
        if (c == '.') {
            // A second point ends the number, so 1.2.3 reads as 1.2.
            if (fraction) break;
            fraction = true;
        } else if (c >= '0' && c <= '9') {
            double digit = (double)(c - '0');
            if (fraction) {
                // The sign goes into each digit because result already carries it. For -2.75
                // result becomes -2, then -2 - 7/10 = -2.7, then -2.7 - 5/100 = -2.75, with scale
                // growing from 10 to 100 in between.
                result += sign * digit / scale;
                scale *= 10.0;
            } else {
                result = result * 10.0 + sign * digit;
            }
        } else {
            // Other characters end the number without an error: 30 followed by blanks reads as 30,
            // and 1e3 as 1.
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
        // Set before the value is looked at, so an unknown action replaces an earlier one with
        // none. An unknown objective, by contrast, leaves the earlier setting in place.
        p->action = ACTION_NONE;
        if (isKey(value, "MAXKPI")) p->action = ACTION_MAXKPI;
        else if (isKey(value, "EVALKPICHECKRULES")) p->action = ACTION_EVALKPICHECKRULES;
        else hostLog("%2zUnknown action.");
    } else if (isKey(name, "ITERLIMIT")) {
        p->iterLimit = integerOf(value);
    } else if (isKey(name, "OBJECTIVE")) {
        if (isKey(value, "REVENUE")) p->objective = OBJECTIVE_REVENUE;
        else if (isKey(value, "MARGIN")) p->objective = OBJECTIVE_MARGIN;
        else if (isKey(value, "MARGINPERCENT")) p->objective = OBJECTIVE_MARGINPERCENT;
        else if (isKey(value, "UNITSSOLD")) p->objective = OBJECTIVE_UNITSSOLD;
        else hostLog("%2zUnknown objective.");
    } else if (isKey(name, "ALGORITHM")) {
        p->algorithm = ALGORITHM_UNSET;
        if (isKey(value, "SLP")) p->algorithm = ALGORITHM_SLP;
        else if (isKey(value, "ENUMERATE")) p->algorithm = ALGORITHM_ENUMERATE;
        else hostLog("%2zUnknown algorithm.");
    } else if (isKey(name, "UNITVOLUMEFLAG")) {
        p->unitVolumeFlag = integerOf(value) == 1 ? 1 : 0;
    } else if (isKey(name, "SHAREMODEL")) {
        double v = numberOf(value);
        // Only a value within 0.0000001 of 1 turns the share model on, which leaves room for
        // rounding in the parsed double; 0.5 or 2 turns it off.
        p->shareModel = (v > 0.9999999 && v < 1.0000001) ? 1 : 0;
    } else if (isKey(name, "MAXGRIDPOINTS")) {
        int32_t v = integerOf(value);
        // Values outside 1 to 6 fall back to 5 without a message, and so does text that is no
        // number, because it reads as 0.
        p->maxGridPoints = (v >= 1 && v <= 6) ? v : 5;
    } else if (isKey(name, "COMPACTCROSSEFFECT")) {
        int32_t v = integerOf(value);
        p->compactCrossEffect = (v == 0 || v == 1) ? v : 0;
    } else if (isKey(name, "STARTWEEK")) {
        p->startWeek = integerOf(value);
        // Text that is no number reads as 0 and is refused here too. The error is returned at the
        // end of the function, after the buffer has been cleared.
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
        if (isKey(value, "SUPPORTONLY")) p->vehicleType = VEHICLE_SUPPORTONLY;
        else if (isKey(value, "PRICEDISCONLY")) p->vehicleType = VEHICLE_PRICEDISCONLY;
        else if (isKey(value, "PRICEANDSUPPORT")) p->vehicleType = VEHICLE_PRICEANDSUPPORT;
        else hostLog("%1zWrong vehicle group type in config data set.");
    } else if (isKey(name, "OPT_TYPE")) {
        // An unknown value only logs a message. If no row sets a known one, optType stays OPT_NONE
        // and finishConfig logs that it is evaluating.
        if (isKey(value, "ONE_SPOT")) p->optType = OPT_ONE_SPOT;
        else if (isKey(value, "N_SPOT")) p->optType = OPT_N_SPOT;
        else if (isKey(value, "S_OF_P")) p->optType = OPT_S_OF_P;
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
        // Only 1 has an effect. A later row with 0 does not take back an earlier 1, and the same
        // goes for the other flags tested this way.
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
        // One byte more than the field, for the terminator. An unknown key is logged, but rc stays
        // successful and reading goes on.
        char shown[kFieldWidth + 1];
        trimmedCopy(name, kFieldWidth, shown);
        hostLog("%2zUnknown parameter: %s.", shown);
    }
    // Cleared before the next fetch.
    memset(c->buffer, 0, 2 * kFieldWidth);
    return rc;
}

// The run's debug settings, once the data set is there.
int takeDebugSettings(void *context, inputRun *) {
    configContext *c = (configContext *)context;
    kavSlot *slots = stmtResults(c->problem);
    // An option that was not given leaves the problem's present value alone, so debugLevel and
    // doubleCheck get no default here.
    if (slots[SLOT_DEBUG].integer.given)
        c->problem->debugLevel = truncId(slots[SLOT_DEBUG].integer.value);
    if (slots[SLOT_DOUBLECHECK].integer.given)
        c->problem->doubleCheck = truncId(slots[SLOT_DOUBLECHECK].integer.value);
    return KAVRC_SUCCESSFUL;
}

// The observation buffer: the name, then the value.
int prepareConfig(void *context, inputRun *run) {
    configContext *c = (configContext *)context;
    // The 40 bytes match the role offsets in readConfig: the name at 0 and the value at 20.
    // applySetting splits the buffer at the same place.
    c->buffer = (char *)poolBlock(c->problem, c->problem->workPool, 2 * kFieldWidth);
    if (!c->buffer) {
        hostLog("%1zInsufficient memory for reading configuration data set.");
        markOutOfMemory(c->problem);
        return KAVRC_OUTOFMEMORY;
    }
    run->record = c->buffer;
    return KAVRC_SUCCESSFUL;
}

// The settings a data set leaves out keep these values.
int setConfigDefaults(void *context, inputRun *) {
    planProblem *problem = ((configContext *)context)->problem;
    // The start and end week, action, objective, algorithm and share model are not set here;
    // without a row of their own they keep what the problem held before.
    problem->iterLimit = 30;
    problem->maxGridPoints = 5;
    problem->spotsNumber = 1;
    problem->unitVolumeFlag = 0;
    problem->compactCrossEffect = 0;
    problem->vehicleType = VEHICLE_SUPPORTONLY;
    problem->optType = OPT_NONE;
    problem->costBasedMargin = 0;
    problem->costByTime = 0;
    problem->inventoryFlag = 0;
    problem->tieredVendDeal = 0;
    problem->splitProblem = SPLIT_NONE;
    problem->outputKpis = 0;
    problem->useVat = 0;
    return KAVRC_SUCCESSFUL;
}

// The settings that depend on one another: the horizon, the search to run,
// and unit volumes only under the share model.
int finishConfig(void *context, inputRun *, int rc) {
    planProblem *problem = ((configContext *)context)->problem;
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if (problem->endWeek < problem->startWeek) {
        hostLog("%1zStart week is greater than end week in config data set.");
        return KAVRC_DATAERROR;
    }
    // Both end weeks count: weeks 5 to 8 give 8 - 5 + 1 = 4. The check above keeps the result at 1
    // or more.
    problem->nWeeks = problem->endWeek - problem->startWeek + 1;
    if (problem->optType == OPT_NONE)
        hostLog("%1zOpt_type is not specified in config data set; evaluating...");
    // The product keeps the flag only when the share model is on. It has to wait until now because
    // the SHAREMODEL row may come after the UNITVOLUMEFLAG row.
    problem->unitVolumeFlag = problem->unitVolumeFlag * problem->shareModel;
    return KAVRC_SUCCESSFUL;
}

void releaseConfig(void *context, inputRun *) {
    configContext *c = (configContext *)context;
    poolRelease(c->problem->workPool, c->buffer);
}

} // namespace

int readConfig(planProblem *problem) {
    // setConfigDefaults replaces this with 30 when it runs, so 800 remains only if the read does
    // not get that far.
    problem->iterLimit = 800;
    const readerRole roles[] = {
        {ROLE_PARAM_ID, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe paramId variable in configuration data set is not specified.",
         "%1zThe paramId variable in configuration data set must be character.", 0, kFieldWidth},
        {ROLE_PARAM_VAL, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe paramVal variable in configuration data set is not specified.",
         "%1zThe paramVal variable in configuration data set must be character.", kFieldWidth,
         kFieldWidth},
    };
    const readerDef def = {
        .slot = SLOT_CONFIG, .minVars = 2, .maxVars = 2,
        .countMsg = "%1zConfiguration data set should have 2 variables.",
        .roles = roles, .nRoles = 2, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = applySetting, .opened = takeDebugSettings, .prepare = prepareConfig,
        .ready = setConfigDefaults, .finish = finishConfig, .release = releaseConfig};
    configContext context = {problem, nullptr};
    return runReader(problem, &def, &context);
}
