// The message output MSGOUT=.
#pragma once

#include "store/problem.h"

int writeMessages(planProblem *problem);
