// The result writers. Each returns 0, or 1 when its output option is absent.
#pragma once

#include "store/problem.h"

int writeDecisions(planProblem *problem);
// KPIOUT= evaluates the base plan and then the plan with the evaluation the
// driver hands in (the engine's SetSubKPI; the writer itself evaluates
// nothing), and leaves the plan's evaluation for the outputs after it.
// baseMode is an evalModeCode, keepSaved a savedDemandCode.
typedef int (*evaluationFn)(planProblem *problem, int baseMode, int keepSaved);
int writeKpis(planProblem *problem, evaluationFn evaluate);
int writeItemLocations(planProblem *problem);
int writeRuleViolations(planProblem *problem);
