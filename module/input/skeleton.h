// The one skeleton every reader of an input data set runs through. A reader
// states its roles as a table and keeps only what is its own: the memory
// and tables it reads into, the rules of one observation, and what it does
// with the data once read. The skeleton opens the data set, checks its
// variable count and its roles in table order with the reader's messages,
// binds the role variables, runs the read loop, and closes what it opened
// at its one exit, whatever the outcome.
#pragma once

#include <cstddef>

#include "input/reading.h"
#include "store/roles.h"

// Whether this run needs a role.
enum roleNeed {
    ROLE_OFF = 0,      // not needed under this run's settings: neither checked nor bound
    ROLE_REQUIRED = 1, // absent or of another type: the reader's message, and return 2
    ROLE_OPTIONAL = 2  // absent: the absent message (a warning), and not bound;
                       // of another type: the type message, and return 2
};

// One role of a reader's data set.
struct readerRole {
    int slot;              // its role constant (ROLE_<statement>_<option>)
    int type;              // KAV_VAR_NUMERIC or KAV_VAR_CHARACTER
    int need;              // a roleNeed
    const char *absentMsg; // our constant
    const char *typeMsg;   // our constant; may hold one "%*s" for the variable's name
    size_t offset;         // where its value is bound: bytes from the reader's record
    int width = 0;         // a character value's bytes; numeric values are 8-byte doubles
    int mode = 0;          // numeric only: its own dsBind mode; 0 takes the reader's
};

// The most roles a reader has.
enum { READER_MAX_ROLES = 8 };

// What the skeleton holds while a reader runs, shown to the reader's steps.
struct inputRun {
    planProblem *problem;
    int slot;
    kavDataSet *ds;
    int varCount;
    kavReader *reader;
    roleVar vars[READER_MAX_ROLES]; // the role variables, in table order
    bool given[READER_MAX_ROLES];   // a role found in the data set (bound)
    // The base of the roles' offsets, and the context of the observation
    // rule: both the reader's context until its prepare step sets them.
    void *record;
    void *observer;
    // The record block readerRecord took for the reader, released once the
    // rows are read (before the finish step) or at the exit.
    void *recordBlock;
};

// A prepare step's "nothing to read": the reader ends successfully here.
enum { READ_NOTHING = -1 };

// A reader: its data set, the variable count it must have, its roles, and
// its own steps (each NULL when it has none).
struct readerDef {
    int slot;
    int minVars, maxVars; // the variable count must lie in [minVars, maxVars]
    const char *countMsg; // logged when it does not; the reader returns 2
    const readerRole *roles;
    int nRoles;
    const int *bindOrder; // the roles' indices in the order they bind; NULL: table order
    int numericMode;      // BIND_MODE_CATALOG or BIND_MODE_DEFAULT
    int (*onObservation)(void *observer, int obsNum);
    // After the variable count, before the roles.
    int (*opened)(void *context, inputRun *run);
    // After the roles: the reader's memory and tables, before the binding.
    // READ_NOTHING ends the reader with success without reading.
    int (*prepare)(void *context, inputRun *run);
    // After the binding, before the first observation.
    int (*ready)(void *context, inputRun *run);
    // After the read loop, or after the binding or the ready step failed:
    // rc is their outcome; returns the reader's.
    int (*finish)(void *context, inputRun *run, int rc);
    // At the exit, whenever the prepare step ran (it may have failed).
    void (*release)(void *context, inputRun *run);
};

// Runs a reader; returns its code. The data set, once opened, and the host
// reader, once created, are closed at the one exit.
int runReader(planProblem *problem, const readerDef *def, void *context);

// What a reader does when the work pool has no room for its record, after
// its message.
enum noMemoryRule {
    NOMEM_MARK = 0,   // markOutOfMemory
    NOMEM_RECORD = 1, // message 351 recorded (its own return code unused)
    NOMEM_NOTICE = 2  // hostMemNotice before the message, then markOutOfMemory
};

// For a prepare step: the reader's record, bytes from the work pool
// (zero-filled), which its roles bind into and the skeleton releases once the
// rows are read. When the pool has no room: the reader's noMemoryMsg (our
// constant) with its rule, and NULL (the reader returns 4).
void *readerRecord(inputRun *run, int64_t bytes, const char *noMemoryMsg, int rule);

// readerRecord for a row of n numbers, one per role, into *values (NULL when
// the pool has no room). Returns 0, or 4 after the message.
int readerNumbers(inputRun *run, double **values, int n, const char *noMemoryMsg, int rule);

// A table of the store with room for rows entries. More than a table holds
// is out of memory (marked); when it is out of memory, noMemoryMsg (our
// constant) is logged. Returns createTable's code, or 4.
int readerTable(planProblem *problem, int table, int64_t rows, const char *noMemoryMsg);

// The observation buffer of a reader that keeps it past its rows, bytes from
// the work pool: as readerRecord under NOMEM_NOTICE, but the reader releases it.
void *observationBuffer(planProblem *problem, int64_t bytes, const char *noMemoryMsg);

// A character value is empty when its first character is a blank (or NUL).
inline bool blankStart(const char *field) {
    return field[0] == ' ' || field[0] == '\0';
}
