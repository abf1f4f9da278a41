// The message output MSGOUT=: every recorded message, newest first.
#include "output/messages.h"

#include "output/writer.h"
#include "store/codes.h"
#include "store/messages.h"
#include "store/slots.h"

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
        if (m->msgID == MSG_MEMORY_STATUS && m->attr3 == 1) continue;
        values[0] = (double)m->msgID;
        values[1] = (double)m->attr1;
        values[2] = (double)m->attr2;
        values[3] = (double)m->attr3;
        writeObservation(&w);
    }
    endOutput(&w);
    return KAVRC_SUCCESSFUL;
}
