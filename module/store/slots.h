// The procedure's data set options by slot number, and the slot array the
// host's parser fills from the statements.
#pragma once

#include "store/problem.h"

// Slot numbers of the procedure's data set options.
enum {
    SLOT_CONFIG = 1, SLOT_ITEMS = 2, SLOT_LOCATIONS = 3, SLOT_ATTRIBUTES = 4,
    SLOT_CROSSELAST = 5, SLOT_MODELGROUPS = 6, SLOT_ITEMGROUPS = 7, SLOT_LOCGROUPS = 8,
    SLOT_ILINFO = 9, SLOT_ILTINFO = 10, SLOT_OWNELAST = 11, SLOT_CANDPRODS = 12,
    SLOT_SPTLEVELS = 13, SLOT_TARGETRULE = 14, SLOT_DECOUT = 15, SLOT_TRVOUT = 16,
    SLOT_VEHCATEGORY = 17, SLOT_MISCRULE = 18, SLOT_SHAREMODEL = 19, SLOT_TSHARE = 20,
    SLOT_PLANPRICE = 21, SLOT_KPIOUT = 22, SLOT_ILDPOUT = 23, SLOT_MSGOUT = 24,
    SLOT_DEBUG = 25, SLOT_DOUBLECHECK = 26, SLOT_CPPOINTS = 27, SLOT_INITASSIGNS = 28,
    SLOT_SUPPORTMAP = 29, SLOT_COSTRED = 30, SLOT_TIERVENDDEAL = 31, SLOT_SOLOUT = 32,
    SLOT_TGTOUT = 33
};

// The stmtResults slot array of the run (through the parse-state record).
kavSlot *stmtResults(planProblem *problem);
// The name of a data set slot in the generic messages.
const char *datasetName(int slot);
