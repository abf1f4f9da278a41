// Recorded messages and the message output MSGOUT=.
#include "frame/messages.h"

#include "frame/output.h"
#include "frame/services.h"
#include "input/reading.h"
#include "store/pool.h"

// Keeps coded messages on the problem and writes them out as numeric rows. recordMessage puts each
// record at the head of a linked list, so writeMessages, which walks the list from the head, gives
// the newest message first. Message 351 with a third attribute of -1 is not stored: it marks the
// problem as out of memory, which needs no new record.
int recordMessage(planProblem *problem, int32_t msgID, int32_t attr1, int32_t attr2,
                  int32_t attr3) {
    if (msgID == 351 && attr3 == -1) {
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

int writeMessages(planProblem *problem) {
    static const outVarDef vars[4] = {
        {"msgID", "Message ID"},
        {"attr_1", "attr_1"},
        {"attr_2", "attr_2"},
        {"attr_3", "attr_3"},
    };
    double values[4];
    outWriter w;
    beginOutput(problem, SLOT_MSGOUT, "%2zNo message output data set is specified.", vars, 4,
                values, &w);
    if (!w.out) return KAVRC_SUCCESSFUL;
    for (const msgRecord *m = problem->messages; m; m = m->next) {
        // The memory status is only reported once memory ran out.
        if (m->msgID == 351 && m->attr3 == 1) continue;
        // The output variables are all 8-byte numerics, and a double holds every 32-bit integer
        // exactly, so the casts lose nothing.
        values[0] = (double)m->msgID;
        values[1] = (double)m->attr1;
        values[2] = (double)m->attr2;
        values[3] = (double)m->attr3;
        writeObservation(&w);
    }
    endOutput(&w);
    return KAVRC_SUCCESSFUL;
}
