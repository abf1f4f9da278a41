// Recorded messages: message ids with three attributes, kept for MSGOUT=.
#include "store/messages.h"

#include "store/codes.h"
#include "store/pool.h"

// Adds the message at the head of the list, which gives MSGOUT= its newest-first order. The
// out-of-memory status takes no record: it just marks the problem, so reporting it needs no
// allocation.
int recordMessage(planProblem *problem, int32_t msgID, int32_t attr1, int32_t attr2,
                  int32_t attr3) {
    if (msgID == MSG_MEMORY_STATUS && attr3 == -1) {
        markOutOfMemory(problem);
        return KAVRC_SUCCESSFUL;
    }
    msgRecord *m = (msgRecord *)problemAlloc(problem, (int64_t)sizeof(msgRecord));
    if (!m) return KAVRC_OUTOFMEMORY;
    m->msgID = msgID;
    m->attr1 = attr1;
    m->attr2 = attr2;
    m->attr3 = attr3;
    m->next = problem->messages;
    problem->messages = m;
    return KAVRC_SUCCESSFUL;
}
