// SOLOUT= and TGTOUT= of the evaluation runs: one observation per evaluated
// plan to SOLOUT= (its number, objective KPI, and revenue and discount where
// they apply) and one per target rule to TGTOUT= (the rule's totals).
#pragma once

#include "output/writer.h"
#include "store/problem.h"

// The two open outputs and the positions of their optional variables.
struct solutionOutputs {
    outWriter sol;
    outWriter tgt;
    double solValues[4];
    double tgtValues[5];
    int32_t solRevenue;  // index in solValues, -1 when absent
    int32_t solDiscount; // likewise
    int32_t tgtDiscount; // index in tgtValues, -1 when absent
    int32_t tgtFirst;    // index of TargetNum
};

// Open SOLOUT= and TGTOUT= (with a Discount variable when withDiscount), as
// beginOutput does: an empty slot is noted and leaves the writer's out NULL.
int openSolutionOutput(planProblem *problem, solutionOutputs *s, bool withDiscount);
int openTargetOutput(planProblem *problem, solutionOutputs *s, bool withDiscount);
// The observations of evaluated plan solNum: one per target rule to TGTOUT=
// from totals (nTargets pairs T, R), then one to SOLOUT= from kpi.
void writeSolution(planProblem *problem, solutionOutputs *s, int32_t solNum, double discount,
                   const double *kpi, const double *totals);
// Closes TGTOUT= then SOLOUT=: the first failing close's code, or 0.
int closeSolutionOutputs(solutionOutputs *s);
