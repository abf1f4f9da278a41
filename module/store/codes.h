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

// SPLIT_PROBLEM: whether the run searches or evaluates every candidate plan
// for a choice made elsewhere (SOLOUT= and TGTOUT=, none of the chosen
// plan's outputs).
enum splitProblemCode {
    // The search runs and the outputs describe the plan it chose.
    SPLIT_NONE = 0,
    // Every plan of the one-spot or the combination search is evaluated.
    SPLIT_EVALUATE_PLANS = 1,
    // With ONE_SPOT: every one-spot plan is evaluated, without the
    // cross-effect model above kCrossEffectGroups candidate groups (as the
    // greedy search evaluates them). With S_OF_P the search runs, and the
    // chosen plan's outputs are not written.
    SPLIT_EVALUATE_PLANS_DROP_CROSS = 2
};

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

// marginStatus of a candidate group, from its grid points against the
// group's margin bounds.
enum marginStatusCode {
    MARGIN_NONE_MEETS_LOW = 0,  // no point meets the lower bound
    MARGIN_SOME_MEET_LOW = 1,   // some meet the lower bound, none both bounds
    MARGIN_SOME_MEET_BOTH = 2   // some meet both bounds
};

// TYPE of a MISCRULE= row: which bound the row sets.
enum miscRuleTypeCode {
    MISCRULE_DISC_LOW = 1,     // the candidate group's discount lower bound
    MISCRULE_DISC_HIGH = 2,    // its discount upper bound
    MISCRULE_MARGIN_LOW = 3,   // its margin lower bound
    MISCRULE_MARGIN_HIGH = 4,  // its margin upper bound
    MISCRULE_MIN_PRICE = 5     // the item's minimum price
};

// TYPE of a TIERVENDDEAL= tier: how the tier lowers a unit cost.
enum dealTypeCode {
    DEAL_PERCENT = 2,  // by a percentage, stored as a fraction
    DEAL_AMOUNT = 3    // by an amount
};

// COSTTYPE of a COSTRED= row: how the row lowers the week costs.
enum costReductionTypeCode {
    COSTRED_PERCENT = 2,  // by a percentage
    COSTRED_AMOUNT = 3    // by an amount, not below 0
};

// planPriceKind of an item-location: where its plan price comes from.
enum planPriceKindCode {
    PLAN_PRICE_NONE = 0,     // no PLANPRICE= row
    PLAN_PRICE_GIVEN = 1,    // the row's price
    PLAN_PRICE_CURRENT = 2   // a row without a price: the current price
};

// modelType of an item-location's price model and of a share model.
enum modelTypeCode { MODEL_UNSET = 0, MODEL_LOGLOG = 1, MODEL_LOGLINEAR = 2 };

// kpi of a target rule.
enum kpiCode { KPI_RULE_REVENUE = 1, KPI_RULE_MARGIN = 2, KPI_RULE_MARGINPERCENT = 3, KPI_RULE_UNITS = 4 };

// type of a target rule's bounds.
enum targetTypeCode { TARGET_ABSOLUTE = 1, TARGET_PERCENT_OF_BASE = 2 };

// baseMode of an evaluation (SetSubKPI): the plan of the decision vector,
// or the base plan, in which nothing is promoted.
enum evalModeCode { EVAL_MODE_PLAN = 0, EVAL_MODE_BASE = 1 };

// keepSaved of a plan evaluation under the share model: whether the share
// step saves each week's demand before the share as its saved demand
// (prevDemand), or keeps the saved demand (the base evaluation's, which
// ILDPOUT= reports as the base).
enum savedDemandCode { SAVED_DEMAND_REPLACE = 0, SAVED_DEMAND_KEEP = 1 };

// groupState of a candidate group in the greedy search.
enum groupStateCode { GROUP_LEFT_OUT = -1, GROUP_TAKES_PART = 0, GROUP_CHOSEN = 1 };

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
