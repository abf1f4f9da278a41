// The one skeleton of the input readers.
#include "input/skeleton.h"

#include "store/codes.h"
#include "store/messages.h"
#include "store/pool.h"
#include "store/services.h"
#include "store/tables.h"

namespace {

// Every role the run needs, in table order; the first failure ends the
// reader with its message.
int checkRoles(planProblem *problem, const readerDef *def, inputRun *run) {
    // given[k] is set only at the end of a pass, so a role that is off or absent stays false and
    // bindRoles leaves it out.
    for (int k = 0; k < def->nRoles; ++k) {
        const readerRole &role = def->roles[k];
        run->given[k] = false;
        if (role.need == ROLE_OFF) continue;
        int rc = KAVRC_SUCCESSFUL;
        if (role.need == ROLE_REQUIRED) {
            rc = requireRole(problem, run->ds, role.slot, role.type, role.absentMsg,
                             role.typeMsg, &run->vars[k]);
        } else {
            switch (roleVariable(problem, run->ds, role.slot, role.type, &run->vars[k])) {
            case ROLE_ABSENT:
                hostLog(role.absentMsg);
                // Continues the for loop, not the switch, and so skips setting given[k]; the break
                // statements below only leave the switch.
                continue;
            case ROLE_BADTYPE:
                hostLog(role.typeMsg,
                        trimmedNameLength(run->vars[k].desc.name, run->vars[k].desc.nameWidth),
                        run->vars[k].desc.name);
                rc = KAVRC_SYNTAXERROR;
                break;
            default:
                break;
            }
        }
        if (rc != KAVRC_SUCCESSFUL) return rc;
        run->given[k] = true;
    }
    return KAVRC_SUCCESSFUL;
}

// Creates the host reader and binds every role found, in binding order.
int bindRoles(const readerDef *def, inputRun *run) {
    // Cannot overflow: runReader refuses a table of more than READER_MAX_ROLES roles before it
    // gets here.
    boundVar bound[READER_MAX_ROLES];
    int nBound = 0;
    for (int b = 0; b < def->nRoles; ++b) {
        // bindOrder has to hold nRoles valid role indices. With {2, 0, 1} and role 0 not given,
        // role 2 is bound first, then role 1, and nBound ends at 2.
        int k = def->bindOrder ? def->bindOrder[b] : b;
        if (!run->given[k]) continue;
        const readerRole &role = def->roles[k];
        // Width 0 is what marks a variable as numeric for createBoundReader, so a character role
        // needs a non-zero width.
        bound[nBound++] = {run->vars[k].varNum, (char *)run->record + role.offset,
                           role.type == KAV_VAR_NUMERIC ? 0 : role.width, role.mode};
    }
    return createBoundReader(def->slot, run->ds, run->varCount, bound, nBound,
                             def->numericMode, &run->reader);
}

} // namespace

int runReader(planProblem *problem, const readerDef *def, void *context) {
    // The zeroed run matters at the exit, where reader, ds and recordBlock must be NULL if they
    // were never set.
    inputRun run = {};
    run.problem = problem;
    run.slot = def->slot;
    run.record = context;
    run.observer = context;
    // Checked before the data set is opened, so returning directly leaves nothing to close.
    if (def->nRoles > READER_MAX_ROLES) {
        hostLog("%1zThe role table of data set %s has %d roles; at most %d are bound.",
                datasetName(def->slot), def->nRoles, (int)READER_MAX_ROLES);
        return KAVRC_RUNTIMEERROR;
    }

    bool prepared = false;
    int rc = openInput(problem, def->slot, &run.ds, &run.varCount);
    if (rc == KAVRC_SUCCESSFUL && (run.varCount < def->minVars || run.varCount > def->maxVars)) {
        hostLog(def->countMsg);
        rc = KAVRC_SYNTAXERROR;
    }
    if (rc == KAVRC_SUCCESSFUL && def->opened) rc = def->opened(context, &run);
    if (rc == KAVRC_SUCCESSFUL) rc = checkRoles(problem, def, &run);
    if (rc == KAVRC_SUCCESSFUL) {
        // Set before the prepare step runs, so that the release step also frees what a failing
        // prepare had already taken.
        prepared = true;
        if (def->prepare) rc = def->prepare(context, &run);
        // An early success: binding, reading and the finish step are skipped, but the release step
        // and the closing below still run.
        if (rc == READ_NOTHING) {
            rc = KAVRC_SUCCESSFUL;
        } else if (rc == KAVRC_SUCCESSFUL) {
            rc = bindRoles(def, &run);
            if (rc == KAVRC_SUCCESSFUL && def->ready) rc = def->ready(context, &run);
            if (rc == KAVRC_SUCCESSFUL)
                rc = readObservations(run.ds, run.reader, def->onObservation, run.observer);
            // Frees the record before the finish step may ask the work pool for memory of its own.
            // Clearing the pointer keeps the exit from releasing the same block again.
            poolRelease(problem->workPool, run.recordBlock);
            run.recordBlock = nullptr;
            // The result replaces rc, so a finish step has to return the rc it was given if a
            // failure is to reach the caller.
            if (def->finish) rc = def->finish(context, &run, rc);
        }
    }
    // Runs before the record block is released and the data set closed, so the step can still use
    // both.
    if (prepared && def->release) def->release(context, &run);
    poolRelease(problem->workPool, run.recordBlock);
    closeInput(run.reader, run.ds);
    return rc;
}

void *readerRecord(inputRun *run, int64_t bytes, const char *noMemoryMsg, int rule) {
    planProblem *problem = run->problem;
    void *block = poolBlock(problem, problem->workPool, bytes);
    if (!block) {
        if (rule == NOMEM_NOTICE) hostVector->memory.hostMemNotice(nullptr);
        hostLog(noMemoryMsg);
        if (rule == NOMEM_RECORD) recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        else markOutOfMemory(problem);
        return nullptr;
    }
    // The skeleton releases only the block held here. A reader should therefore call this once per
    // run, as a second block would displace the first.
    run->recordBlock = block;
    run->record = block;
    return block;
}

int readerNumbers(inputRun *run, double **values, int n, const char *noMemoryMsg, int rule) {
    *values = (double *)readerRecord(run, n * (int64_t)sizeof(double), noMemoryMsg, rule);
    // For n = 3 the record has 24 bytes, and the roles bind at offsets 0, 8 and 16.
    return *values ? KAVRC_SUCCESSFUL : KAVRC_OUTOFMEMORY;
}

int readerTable(planProblem *problem, int table, int64_t rows, const char *noMemoryMsg) {
    int rc;
    // Tested before the cast, since 2147483648 rows would not fit the int32_t that createTable
    // takes.
    if (rows > INT32_MAX) {
        markOutOfMemory(problem);
        rc = KAVRC_OUTOFMEMORY;
    } else {
        rc = createTable(problem, table, (int32_t)rows);
    }
    // Covers both branches; any other code from createTable is returned without a message here.
    if (rc == KAVRC_OUTOFMEMORY) hostLog(noMemoryMsg);
    return rc;
}

// Takes no run, so the caller must set run->record itself if roles are to bind into the buffer.
void *observationBuffer(planProblem *problem, int64_t bytes, const char *noMemoryMsg) {
    void *buffer = poolBlock(problem, problem->workPool, bytes);
    if (!buffer) {
        hostVector->memory.hostMemNotice(nullptr);
        hostLog(noMemoryMsg);
        markOutOfMemory(problem);
    }
    return buffer;
}
