// The slot array of the run and the names of the data set slots.
#include "store/slots.h"

#include <cstring>

// Finds the run's slot array by following two stored pointers, and turns a slot number into the
// name used for it in messages. The two functions share no state. stmtResults tests neither
// pointer, so problem->parseState must already lead to a parse result when it is called.
kavSlot *stmtResults(planProblem *problem) {
    // parse state -> host parse result -> (byte 80) slot array
    uint8_t *result;
    // The pointers are copied out of raw bytes with memcpy, so the records need neither a declared
    // type nor a particular alignment.
    memcpy(&result, problem->parseState, sizeof result);
    kavSlot *slots;
    memcpy(&slots, result + KAV_PARSE_RESULT_SLOTS_OFFSET, sizeof slots);
    return slots;
}

// The names are string literals, so the caller must not free them. SLOT_DEBUG and SLOT_DOUBLECHECK
// have no case and give UNKNOWN, like a number outside the list.
const char *datasetName(int slot) {
    switch (slot) {
    case SLOT_CONFIG: return "CONFIG";
    case SLOT_ITEMS: return "ITEMS";
    case SLOT_LOCATIONS: return "LOCATIONS";
    case SLOT_ATTRIBUTES: return "ATTRIBUTES";
    case SLOT_CROSSELAST: return "CROSS_ELASTICITY";
    case SLOT_MODELGROUPS: return "MODEL_GROUPS";
    case SLOT_ITEMGROUPS: return "ITEM_GROUPS";
    case SLOT_LOCGROUPS: return "LOCATION_GROUPS";
    case SLOT_ILINFO: return "ITEM_LOCATION_INFO";
    case SLOT_ILTINFO: return "ITEM_LOC_TIME_INFO";
    case SLOT_OWNELAST: return "OWNELASTICITY";
    case SLOT_CANDPRODS: return "CANDPRODGROUPS";
    case SLOT_SPTLEVELS: return "SUPPORTLEVEL";
    case SLOT_TARGETRULE: return "TARGET_RULE";
    case SLOT_DECOUT: return "DECOUT";
    case SLOT_TRVOUT: return "TARGET_VIOLATE_OUT";
    case SLOT_VEHCATEGORY: return "VEHICLE_CATEGORY";
    case SLOT_MISCRULE: return "MISC_RULE";
    case SLOT_SHAREMODEL: return "SHARE_MODEL";
    case SLOT_TSHARE: return "TIME_SHARE";
    case SLOT_PLANPRICE: return "PLAN_PRICE";
    case SLOT_KPIOUT: return "KPI_OUT";
    case SLOT_ILDPOUT: return "ITEM_LOC_DEMAND_PRICE_OUT";
    case SLOT_MSGOUT: return "MESSAGE_OUT";
    case SLOT_CPPOINTS: return "CANDPRODGRIDS";
    case SLOT_INITASSIGNS: return "INITIALASSIGNMENTS";
    case SLOT_SUPPORTMAP: return "VEHICLE_SUPPORT_MAP";
    case SLOT_COSTRED: return "COST_REDUCTION";
    case SLOT_TIERVENDDEAL: return "Tiered Vendor Deal";
    case SLOT_SOLOUT: return "SOLOUT";
    case SLOT_TGTOUT: return "TGTOUT";
    default: return "UNKNOWN";
    }
}
