// The run driver and the statement parser set-up.
#pragma once

#include "store/problem.h"

extern "C" void runProcedure(void);
[[noreturn]] void finishRun(planProblem *problem, int returnCode);
// Steps 10 and 11 of a run: dispatch on ALGORITHM, OPT_TYPE and
// SPLIT_PROBLEM, the result outputs, then finishRun.
[[noreturn]] void runAlgorithm(planProblem *problem);
int readCatalogPhase(planProblem *problem);
int readPlanPhase(planProblem *problem);

// The status text of a return code ("UNKNOWN_ERROR " outside 0 to 5).
const char *statusText(int returnCode);

// Parser set-up (grammar.cpp).
uint8_t *prepareParse(void);
void *buildGrammarBlock(void);
void runParse(void *grammarBlock, uint8_t *parseState);
