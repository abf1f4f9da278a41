// Recorded messages (message ids with three attributes) and MSGOUT=.
#pragma once

#include "store/problem.h"

int recordMessage(planProblem *problem, int32_t msgID, int32_t attr1, int32_t attr2,
                  int32_t attr3);
int writeMessages(planProblem *problem);
