// The run driver and the statement parser set-up.
#pragma once

#include "store/problem.h"

extern "C" void runProcedure(void);
[[noreturn]] void finishRun(planProblem *problem, int returnCode);
// The search or evaluation run that ALGORITHM, OPT_TYPE and SPLIT_PROBLEM
// ask for, the outputs of the chosen plan, then finishRun.
[[noreturn]] void runAlgorithm(planProblem *problem);
// The reading phases, in run order; each returns the first failing code.
// The catalogue: configuration, items, candidate products, locations,
// groups, support levels, vehicle categories and the support map.
int readCatalogPhase(planProblem *problem);
// The plan data and business rules.
int readPlanPhase(planProblem *problem);
// The demand model, with the engine's preparation between the readers (the
// share model's sub-problems, the cross-effect matrix, the support masks,
// the compiled evaluation and the base evaluation), then the target rules.
int readModelPhase(planProblem *problem);

// The evaluation runs (SPLIT_PROBLEM): every candidate plan of the one-spot
// or the combination search evaluated and written to SOLOUT= and TGTOUT=.
int runOneSpotSplit(planProblem *problem);
int runSOfPSplit(planProblem *problem);
// KPIOUT= with the engine's evaluation.
int writeKpis(planProblem *problem);

// The status text of a return code ("UNKNOWN_ERROR " outside 0 to 5).
const char *statusText(int returnCode);

// Parser set-up (grammar.cpp).
uint8_t *prepareParse(void);
void *buildGrammarBlock(void);
void runParse(void *grammarBlock, uint8_t *parseState);
