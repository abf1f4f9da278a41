// Named codes of the run's settings and records. The values are the ones the
// configuration and the data sets give; the names say what they mean.
#pragma once

// OBJECTIVE: the KPI the searches maximise (0 when none was given).
enum objectiveCode {
    OBJECTIVE_NONE = 0,
    OBJECTIVE_REVENUE = 1,
    OBJECTIVE_MARGIN = 2,
    OBJECTIVE_MARGINPERCENT = 3,
    OBJECTIVE_UNITSSOLD = 4
};

// ALGORITHM: 10 until the configuration names one.
enum algorithmCode { ALGORITHM_SLP = 5, ALGORITHM_ENUMERATE = 7, ALGORITHM_UNSET = 10 };

// ACTION.
enum actionCode { ACTION_NONE = 0, ACTION_MAXKPI = 1, ACTION_EVALKPICHECKRULES = 2 };

// OPT_TYPE: which search runs (0: none, the plan as read is evaluated).
enum optTypeCode { OPT_NONE = 0, OPT_ONE_SPOT = 1, OPT_N_SPOT = 2, OPT_S_OF_P = 3 };

// VEHICLETYPE: what a promotion may change.
enum vehicleTypeCode {
    VEHICLE_SUPPORTONLY = 0,
    VEHICLE_PRICEDISCONLY = 1,
    VEHICLE_PRICEANDSUPPORT = 2
};

// prValType of a candidate group's grid points (-1 until the grid points
// are read).
enum prValTypeCode {
    PRVAL_UNSET = -1,
    PRVAL_PRICE = 1,    // the point is a price
    PRVAL_PERCENT = 2,  // a percent discount, stored as a fraction
    PRVAL_AMOUNT = 3    // an amount taken off the current price
};

// modelType of an item-location's price model and of a share model.
enum modelTypeCode { MODEL_UNSET = 0, MODEL_LOGLOG = 1, MODEL_LOGLINEAR = 2 };

// kpi of a target rule.
enum kpiCode { KPI_RULE_REVENUE = 1, KPI_RULE_MARGIN = 2, KPI_RULE_MARGINPERCENT = 3, KPI_RULE_UNITS = 4 };

// type of a target rule's bounds.
enum targetTypeCode { TARGET_ABSOLUTE = 1, TARGET_PERCENT_OF_BASE = 2 };

// Message ids of the recorded messages (MSGOUT=).
enum messageId {
    MSG_MEMORY_STATUS = 351,          // attr3 1 at the start, -1 once memory ran out
    MSG_DUPLICATE_ITEM = 2000,        // item id
    MSG_NO_ORIGINAL_ITEM = 2001,
    MSG_DUPLICATE_LOCATION = 2002,    // location id
    MSG_CANDPROD_OUT_OF_SCOPE = 2003, // item id
    MSG_CANDPROD_NOT_ORIGINAL = 2004, // item id
    MSG_CANDPRODS_UNSORTED = 2005,
    MSG_ITEM_IN_TWO_GROUPS = 2006,
    MSG_NO_SUPPORT_LEVEL = 214,
    MSG_PAIR_IN_NO_MODEL_GROUP = 353, // item id, location id
    MSG_NO_FEASIBLE_GRID_POINT = 212  // candidate group id, or -1 for every group
};
