// The run driver: one call of runProcedure is one run of the procedure,
// from the parse of its statements to the end of the procedure in finishRun.
#include "frame/driver.h"

#include <cstring>

#include "engine/compiled.h"
#include "engine/engine.h"
#include "input/readers.h"
#include "output/messages.h"
#include "output/solutions.h"
#include "output/writers.h"
#include "store/codes.h"
#include "store/messages.h"
#include "store/pool.h"
#include "store/services.h"

namespace {

constexpr int kEndStartupMemory = 1016;
constexpr int kEndUnknownCode = 1012;

// The evaluation runs' sink: every evaluated plan goes to SOLOUT= and
// TGTOUT=.
void writeEvaluatedPlan(planProblem *problem, void *context, int32_t solNum, double discount,
                        const double *kpi, const double *totals) {
    writeSolution(problem, (solutionOutputs *)context, solNum, discount, kpi, totals);
}

// The searches of ALGORITHM=ENUMERATE by OPT_TYPE. The evaluation runs
// (SPLIT_PROBLEM) write SOLOUT= and TGTOUT= and end the run here; every
// other branch returns its code, and runAlgorithm writes the outputs of the
// chosen plan.
int runEnumeration(planProblem *problem) {
    switch (problem->optType) {
    case OPT_ONE_SPOT: {
        if (problem->splitProblem == SPLIT_NONE) return searchOneSpot(problem);
        if (problem->splitProblem == SPLIT_EVALUATE_PLANS_DROP_CROSS &&
            problem->nCandGroups > kCrossEffectGroups)
            problem->compactCrossEffect = 0;
        int rc = runOneSpotSplit(problem);
        // A failed evaluation keeps its code; the outputs would describe a
        // plan that was never evaluated.
        if (rc == KAVRC_SUCCESSFUL && problem->outputKpis == 1) {
            writeKpis(problem);
            rc = writeItemLocations(problem);
        }
        freeLargeTables(problem);
        finishRun(problem, rc);
    }
    case OPT_N_SPOT:
        return searchNSpot(problem);
    case OPT_S_OF_P: {
        if (problem->splitProblem != SPLIT_EVALUATE_PLANS) return searchSOfP(problem);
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

int writeKpis(planProblem *problem) { return writeKpis(problem, SetSubKPI); }

int runOneSpotSplit(planProblem *problem) {
    bool grid = problem->vehicleType != VEHICLE_SUPPORTONLY;
    solutionOutputs s = {};
    int rc = openSolutionOutput(problem, &s, grid);
    if (rc != KAVRC_SUCCESSFUL || !s.sol.out) return rc;
    rc = openTargetOutput(problem, &s, grid);
    if (rc != KAVRC_SUCCESSFUL || !s.tgt.out) {
        endOutput(&s.sol);
        return rc;
    }
    planSink sink = {writeEvaluatedPlan, &s};
    evaluateOneSpotPlans(problem, &sink);
    return closeSolutionOutputs(&s);
}

int runSOfPSplit(planProblem *problem) {
    solutionOutputs s = {};
    int rc = openSolutionOutput(problem, &s, false);
    if (rc != KAVRC_SUCCESSFUL || !s.sol.out) return rc;
    if (problem->nTargets >= 1) {
        rc = openTargetOutput(problem, &s, false);
        if (rc != KAVRC_SUCCESSFUL || !s.tgt.out) {
            endOutput(&s.sol);
            return rc;
        }
    }
    planSink sink = {writeEvaluatedPlan, &s};
    evaluateCombinationPlans(problem, &sink);
    return closeSolutionOutputs(&s);
}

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
    if (problem->vehicleType != VEHICLE_SUPPORTONLY) {
        if ((rc = readMiscRules(problem)) != 0) return rc;
        if ((rc = readGridPoints(problem)) != 0) return rc;
    }
    if (problem->costByTime == 1 && (rc = readCostReductions(problem)) != 0) return rc;
    return KAVRC_SUCCESSFUL;
}

int readModelPhase(planProblem *problem) {
    int rc;
    if ((rc = readModelGroups(problem)) != KAVRC_SUCCESSFUL) return rc;
    if ((rc = readOwnElasticities(problem)) != KAVRC_SUCCESSFUL) return rc;
    if (problem->compactCrossEffect == 1) {
        if ((rc = readAttributes(problem)) != KAVRC_SUCCESSFUL) return rc;
        if ((rc = readCrossElasticities(problem)) != KAVRC_SUCCESSFUL) return rc;
    }
    if (problem->shareModel == 1) {
        if ((rc = readShareModel(problem)) != KAVRC_SUCCESSFUL) return rc;
        if ((rc = readTimeShare(problem)) != KAVRC_SUCCESSFUL) return rc;
        if ((rc = buildSubProblems(problem)) != KAVRC_SUCCESSFUL) return rc;
    }
    if ((rc = allocCrossMatrix(problem)) != KAVRC_SUCCESSFUL) return rc;
    if ((rc = precomputeSupportMasks(problem)) != KAVRC_SUCCESSFUL) return rc;
    // The tables are final now. Without memory for the compiled evaluation
    // the run evaluates through the tables, only slower.
    if (compileEvaluation(problem) != KAVRC_SUCCESSFUL)
        hostLog("Not enough memory for the compiled evaluation; the plans are evaluated "
                "through the keyed tables.");
    // The base evaluation at current prices gives the target rules their
    // base values; the plan is then evaluated at the plan prices.
    setEvalPrices(problem, EVAL_AT_CURRENT_PRICES);
    rc = SetSubKPI(problem, EVAL_MODE_BASE, SAVED_DEMAND_REPLACE);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    setEvalPrices(problem, EVAL_AT_PLAN_PRICES);
    return readKpiTargets(problem, targetBaseValues);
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
    // The search or evaluation run the configuration asks for.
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

    // The outputs of the chosen or given plan.
    if (rc != KAVRC_SUCCESSFUL) finishRun(problem, rc);
    if (problem->splitProblem == SPLIT_NONE) {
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
    // The host parses the procedure's statements with our grammar tables
    // into the slot array of the parse state.
    uint8_t *parseState = prepareParse();
    void *grammarBlock = buildGrammarBlock();
    runParse(grammarBlock, parseState);

    // A parse error ends the procedure with the parser's status.
    uint16_t parseStatus;
    memcpy(&parseStatus, parseState + KAV_PARSE_STATUS_OFFSET, sizeof parseStatus);
    if (parseStatus != 0) hostEndProc((int)parseStatus);

    // The version line starts every run's log.
    hostLog("PROC version 4.2M2.001.");

    // The run's problem record and its two pools.
    planProblem problem;
    memset(&problem, 0, sizeof problem);
    const kavMemoryServices &mem = hostVector->memory;
    if (mem.hostPoolCreate(&problem.problemPool, 0, 1024, 6, 1) != 0)
        hostEndProc(kEndStartupMemory);
    if (mem.hostPoolCreate(&problem.workPool, 0, 1024, 6, 1) != 0) {
        mem.hostPoolDelete(problem.problemPool);
        hostEndProc(kEndStartupMemory);
    }

    // The settings' defaults, and the memory status message that MSGOUT=
    // reports only when memory runs out later.
    problem.parseState = parseState;
    setDefaults(&problem);
    int rc = recordMessage(&problem, MSG_MEMORY_STATUS, -1, -1, 1);
    if (rc != KAVRC_SUCCESSFUL) {
        hostLog("%1zInsufficient memory for starting the procedure.");
        finishRun(&problem, rc);
    }

    // The readers fill the store, the engine prepares the model between
    // them; any failure ends the run with its code.
    if ((rc = readCatalogPhase(&problem)) != 0) finishRun(&problem, rc);
    if ((rc = readPlanPhase(&problem)) != 0) finishRun(&problem, rc);
    if ((rc = readModelPhase(&problem)) != 0) finishRun(&problem, rc);
    if ((rc = setUpDecisionVector(&problem)) != 0) finishRun(&problem, rc);

    runAlgorithm(&problem);
}
