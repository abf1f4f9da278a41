// The output-writing pattern shared by every writer: create the data set
// from a slot, define numeric variables of length 8 over the writer's value
// buffers, write observations through the data set's commit routine, close.
#pragma once

#include "store/problem.h"

struct outVarDef {
    const char *name;
    const char *label;
};

struct outWriter {
    kavOutput *out;      // NULL when the slot is empty
    kavCursor cursor;
    double *values;      // one 8-byte buffer per variable, in output order
    int32_t nVars;
};

// Opens the output of slot. When the slot is empty logs missingNote (one of
// our constants, may be NULL) and leaves w->out NULL; returns 0 then too.
// When the host cannot create, define or open the output (it reports why),
// returns 1 with w->out NULL. values must hold nVars doubles and stays bound
// for the writer's life.
int beginOutput(planProblem *problem, int slot, const char *missingNote,
                const outVarDef *vars, int32_t nVars, double *values, outWriter *w);
// Writes the current contents of the value buffers as one observation and
// commits it; an I/O condition goes to the host's dsIoError. Does nothing
// without an open output or after the host has ended it.
void writeObservation(outWriter *w);
// Closes the output: 0, or 1 when the host could not close it.
int endOutput(outWriter *w);
