// Recorded messages: message ids with three attributes, kept in the problem
// and written to MSGOUT= when the run ends.
#pragma once

#include "store/problem.h"

int recordMessage(planProblem *problem, int32_t msgID, int32_t attr1, int32_t attr2,
                  int32_t attr3);
