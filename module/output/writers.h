// The result writers. Each returns 0, or 1 when its output option is absent.
#pragma once

#include "store/problem.h"

int writeDecisions(planProblem *problem);
int writeKpis(planProblem *problem);
int writeItemLocations(planProblem *problem);
int writeRuleViolations(planProblem *problem);
