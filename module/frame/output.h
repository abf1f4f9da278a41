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
// values must hold nVars doubles and stays bound for the writer's life.
int beginOutput(planProblem *problem, int slot, const char *missingNote,
                const outVarDef *vars, int32_t nVars, double *values, outWriter *w);
// Writes the current contents of the value buffers as one observation.
void writeObservation(outWriter *w);
int endOutput(outWriter *w);
