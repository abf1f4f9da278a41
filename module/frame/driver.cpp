// The run driver: one call of runProcedure is one run of the procedure,
// from the parse of its statements to the end of the procedure in finishRun.
#include "frame/driver.h"

#include <cstring>

#include "engine/engine.h"
#include "store/messages.h"
#include "output/messages.h"
#include "store/services.h"
#include "input/readers.h"
#include "output/writers.h"
#include "store/pool.h"

namespace {

enum { ALGORITHM_SLP = 5, ALGORITHM_ENUMERATE = 7 };
enum { OPT_NONE = 0, OPT_ONE_SPOT = 1, OPT_N_SPOT = 2, OPT_S_OF_P = 3 };

constexpr int kEndStartupMemory = 1016;
constexpr int kEndUnknownCode = 1012;

// Step 10 for ALGORITHM=ENUMERATE. The split evaluation runs end the run
// here; every other branch returns its code for step 11.
int runEnumeration(planProblem *problem) {
    switch (problem->optType) {
    case OPT_ONE_SPOT: {
        if (problem->splitProblem == 0) return searchOneSpot(problem);
        if (problem->splitProblem == 2 && problem->nCandGroups > 10)
            problem->compactCrossEffect = 0;
        int rc = runOneSpotSplit(problem);
        // A failed evaluation keeps its code; the outputs would describe a
        // plan that was never evaluated.
        if (rc == 0 && problem->outputKpis == 1) {
            writeKpis(problem);
            rc = writeItemLocations(problem);
        }
        freeLargeTables(problem);
        finishRun(problem, rc);
    }
    case OPT_N_SPOT:
        return searchNSpot(problem);
    case OPT_S_OF_P: {
        if (problem->splitProblem != 1) return searchSOfP(problem);
        int rc = runSOfPSplit(problem);
        freeLargeTables(problem);
        finishRun(problem, rc);
    }
    default:
        // No OPT_TYPE: the plan as read is evaluated by the outputs.
        return KAVRC_SUCCESSFUL;
    }
}

} // namespace

const char *statusText(int returnCode) {
    switch (returnCode) {
    case KAVRC_SUCCESSFUL: return "KAVRC_SUCCESSFUL ";
    case KAVRC_IOERROR: return "KAVRC_IOERROR ";
    case KAVRC_SYNTAXERROR: return "KAVRC_SYNTAXERROR ";
    case KAVRC_DATAERROR: return "KAVRC_DATAERROR ";
    case KAVRC_OUTOFMEMORY: return "KAVRC_OUTOFMEMORY ";
    case KAVRC_RUNTIMEERROR: return "KAVRC_RUNTIMEERROR ";
    default: return "UNKNOWN_ERROR ";
    }
}

int readCatalogPhase(planProblem *problem) {
    int rc;
    if ((rc = readConfig(problem)) != 0) return rc;
    if ((rc = readItems(problem)) != 0) return rc;
    if ((rc = readCandProds(problem)) != 0) return rc;
    if ((rc = readLocations(problem)) != 0) return rc;
    if ((rc = readItemGroups(problem)) != 0) return rc;
    if ((rc = readSupportLevels(problem)) != 0) return rc;
    if ((rc = readLocGroups(problem)) != 0) return rc;
    if ((rc = readVehCategories(problem)) != 0) return rc;
    return readSupportMap(problem);
}

int readPlanPhase(planProblem *problem) {
    int rc;
    if ((rc = readILInfo(problem)) != 0) return rc;
    if ((rc = readILTInfo(problem)) != 0) return rc;
    if ((rc = readInitialAssignments(problem)) != 0) return rc;
    if ((rc = readPlanPrices(problem)) != 0) return rc;
    if (problem->tieredVendDeal != 0 && (rc = readTieredVendorDeal(problem)) != 0) return rc;
    if (problem->vehicleType != 0) {
        if ((rc = readMiscRules(problem)) != 0) return rc;
        if ((rc = readGridPoints(problem)) != 0) return rc;
    }
    if (problem->costByTime == 1 && (rc = readCostReductions(problem)) != 0) return rc;
    return KAVRC_SUCCESSFUL;
}

void finishRun(planProblem *problem, int returnCode) {
    char value[256];
    memset(value, ' ', sizeof value);
    const char *text = statusText(returnCode);
    size_t textLength = strlen(text);
    memcpy(value, "STATUS=", 7);
    memcpy(value + 7, text, textLength);
    int valueLength = 7 + (int)textLength;
    int endCode = (returnCode >= KAVRC_SUCCESSFUL && returnCode <= KAVRC_RUNTIMEERROR)
                      ? 0
                      : kEndUnknownCode;

    writeMessages(problem);

    const kavMacroServices &macro = hostVector->macro;
    kavMacroTable *table = macro.hostMacroTable(hostVector->parser.hostCurrentProgram());
    macro.hostSetMacro(table, "DI_KAV", 6, value, valueLength, 70, 0);

    // The decision vector lives outside the pools; an error path that did
    // not release it early must not leave it behind.
    freeLargeTables(problem);
    hostVector->memory.hostPoolDelete(problem->workPool);
    problem->workPool = nullptr;
    hostVector->memory.hostPoolDelete(problem->problemPool);
    problem->problemPool = nullptr;

    hostEndProc(endCode);
}

void runAlgorithm(planProblem *problem) {
    int rc = KAVRC_SUCCESSFUL;
    // Step 10: dispatch.
    switch (problem->algorithm) {
    case ALGORITHM_SLP:
        hostLog("SLP algorithm not available yet.");
        break;
    case ALGORITHM_ENUMERATE:
        rc = runEnumeration(problem);
        break;
    default:
        hostLog("Unknown algorithm.");
        break;
    }

    // Step 11: the outputs of the chosen or given plan.
    if (rc != 0) finishRun(problem, rc);
    if (problem->splitProblem == 0) {
        writeDecisions(problem);
        writeKpis(problem);
        writeItemLocations(problem);
        rc = writeRuleViolations(problem);
        freeLargeTables(problem);
        finishRun(problem, rc);
    }
    finishRun(problem, KAVRC_SUCCESSFUL);
}

extern "C" void runProcedure(void) {
    // 1. Parser set-up and parse.
    uint8_t *parseState = prepareParse();
    void *grammarBlock = buildGrammarBlock();
    runParse(grammarBlock, parseState);

    // 2. A parse error ends the procedure with the parser's status.
    uint16_t parseStatus;
    memcpy(&parseStatus, parseState + KAV_PARSE_STATUS_OFFSET, sizeof parseStatus);
    if (parseStatus != 0) hostEndProc((int)parseStatus);

    // 3.
    hostLog("PROC version 4.2M2.001.");

    // 4. The run's problem record and its two pools.
    planProblem problem;
    memset(&problem, 0, sizeof problem);
    const kavMemoryServices &mem = hostVector->memory;
    if (mem.hostPoolCreate(&problem.problemPool, 0, 1024, 6, 1) != 0)
        hostEndProc(kEndStartupMemory);
    if (mem.hostPoolCreate(&problem.workPool, 0, 1024, 6, 1) != 0) {
        mem.hostPoolDelete(problem.problemPool);
        hostEndProc(kEndStartupMemory);
    }

    // 5.
    problem.parseState = parseState;
    setDefaults(&problem);
    int rc = recordMessage(&problem, 351, -1, -1, 1);
    if (rc != 0) {
        hostLog("%1zInsufficient memory for starting the procedure.");
        finishRun(&problem, rc);
    }

    // 6. to 9.
    if ((rc = readCatalogPhase(&problem)) != 0) finishRun(&problem, rc);
    if ((rc = readPlanPhase(&problem)) != 0) finishRun(&problem, rc);
    if ((rc = readModelPhase(&problem)) != 0) finishRun(&problem, rc);
    if ((rc = setUpDecisionVector(&problem)) != 0) finishRun(&problem, rc);

    runAlgorithm(&problem);
}
