// Sub-problems, evaluation, targets, weights, searches and evaluation runs.
#pragma once

#include "store/problem.h"
#include "store/vehmask.h"

// Sub-problem construction
int readModelPhase(planProblem *problem);
int setUpDecisionVector(planProblem *problem);
void setEvalPrices(planProblem *problem, int mode);

// Evaluation
int SetSubKPI(planProblem *problem, int baseMode, int keepSaved);
// Fills the crossMatrix rows that the demand of pair (item, location) needs;
// -1 when the pair does not exist.
int compactCrossEffects(planProblem *problem, int32_t item, int32_t location);

// Target base values of target k
int targetBaseValues(planProblem *problem, int32_t k);

// Weights and searches
int weighCandGroups(planProblem *problem);
double targetViolation(planProblem *problem);
// Advances the free-group decisions to the next combination with the same
// number of ones; 0 once the last one has been passed.
int nextCombination(planProblem *problem);
int searchOneSpot(planProblem *problem);
int searchNSpot(planProblem *problem);
int searchSOfP(planProblem *problem);

// Evaluation runs with SOLOUT= and TGTOUT=
int runOneSpotSplit(planProblem *problem);
int runSOfPSplit(planProblem *problem);
