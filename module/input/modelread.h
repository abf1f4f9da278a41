// Steps shared by the demand-model readers: the role table of a data set,
// its checks in table order, and the binding of the role variables into the
// reader's observation buffer.
#pragma once

#include "input/skeleton.h"

// One role option of a data set. A role with used 0 is neither checked nor
// bound (an option that only some settings need).
struct modelRole {
    int slot;
    int type;              // KAV_VAR_NUMERIC or KAV_VAR_CHARACTER
    int width;             // bytes of a character value (numeric: 8)
    const char *absentMsg; // the reader's "is not specified" message
    const char *typeMsg;   // the reader's type message
    int used;
};

// Checks every used role in table order with requireRole; 0, or 2 at the
// first failure (after its message).
int checkModelRoles(planProblem *problem, kavDataSet *ds, const modelRole *roles, int n,
                    roleVar *vars);

// The most roles a table holds.
enum { MODEL_MAX_ROLES = 8 };

// Creates the reader and binds every used role k to buffers[k] (numeric
// values as 8-byte doubles with numericMode, character values at their
// width), then ends the binding: createBoundReader over the used roles.
// 0, or 1 after the slot's I/O message (*reader NULL).
int bindModelRoles(int slot, kavDataSet *ds, int varCount, const modelRole *roles, int n,
                   const roleVar *vars, void *const *buffers, int numericMode,
                   kavReader **reader);
