// Small steps shared by the readers of the plan phase.
#pragma once

#include "store/problem.h"

// Creates the reader of an opened data set (dsReaderCreate). When the host
// gives none, logs "Dataset ... I/O error." with the slot's name and returns 1.
int createReader(int slot, kavDataSet *ds, int varCount, kavReader **reader);
// Ends the binding of a reader (dsBindDone).
void bindDone(kavReader *reader);
