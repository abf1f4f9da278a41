// The record of one run and every record type it holds.
//
// Plain records only. Fields stand in declaration order; a reader or engine
// step that needs a new field adds it inside the section of its subsystem.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kav/host_abi.h"

// Return codes of every step of a run.
enum {
    KAVRC_SUCCESSFUL = 0,
    KAVRC_IOERROR = 1,
    KAVRC_SYNTAXERROR = 2,
    KAVRC_DATAERROR = 3,
    KAVRC_OUTOFMEMORY = 4,
    KAVRC_RUNTIMEERROR = 5
};

// Tolerance of every comparison with zero and of bound tests.
constexpr double kEps = 1e-7;

// ---------------------------------------------------------------------------
// Recorded messages and allocator state
// ---------------------------------------------------------------------------

struct msgRecord {
    int32_t msgID;
    int32_t attr1;
    int32_t attr2;
    int32_t attr3;
    msgRecord *next;
};

struct workChunk {
    void *block;
    workChunk *next;
};

// Singly linked list of 32-bit values (item lists, location lists, members).
struct intNode {
    int32_t value;
    intNode *next;
};

// ---------------------------------------------------------------------------
// Catalogue
// ---------------------------------------------------------------------------

struct attrPair {
    int32_t attrIdx;
    int32_t valueIdx;
    attrPair *next;
};

struct itemRec {
    int32_t id;
    double unitVolume;
    double minPrice;
    int32_t isOrig;
    attrPair *attrList;
    int32_t candGroupIdx;
};

struct locRec {
    int32_t id;
    int32_t vehCatBits;
};

// Shape shared by candidate groups, item groups and location groups.
struct groupRec {
    int32_t id;
    int32_t nMembers;
    int32_t *members;
};
typedef groupRec candGroup;
typedef groupRec itemGroup;
typedef groupRec locGroup;

struct supportLevel {
    char name[40];
};

struct attrDef {
    char name[40];
    int32_t nValues;
    char **valueNames;
};

struct vehCategory {
    int32_t catSk;
    int32_t vgflag;
    int32_t nWeeksListed;
    int32_t partner;
    int32_t level;
    int32_t soloLevel;
    int32_t locGroupIdx;
};

// ---------------------------------------------------------------------------
// Item-location data
// ---------------------------------------------------------------------------

struct ilNode {
    int32_t itemIdx;
    int32_t locIdx;
    double curPrice;
    double planPrice;
    int32_t planPriceKind;  // planPriceKindCode
    double refPrice;
    double price;
    double cost;
    double inventory;
    double baseFcst;
    double vat;
    double salesAvg;
    int32_t modelGroupIdx;
    int32_t modelType;
    double discount;
    int32_t decisionFlag;
    ilNode *next;
    int32_t stockOut;
    double miscAdjIndex;
};

struct iltNode {
    int32_t itemIdx;
    int32_t locIdx;
    int32_t weekIdx;
    double baseFcst;
    double priceFactor;
    double prevDemand;
    double demand;
    double weekCost;
    int32_t assignBits;
    int32_t supportBits;
    iltNode *next;
};

// ---------------------------------------------------------------------------
// Demand model
// ---------------------------------------------------------------------------

struct ownElastEntry {
    int32_t itemIdx;
    int32_t locIdx;
    double *values; // nSupportLevels
    ownElastEntry *next;
};

struct crossElastEntry {
    int32_t modelGroupIdx;
    int32_t attrIdx;
    int32_t itemIdx;
    int32_t modelType;
    double *values; // nSupportLevels
    crossElastEntry *next;
};

struct valueMembers {
    int32_t modelGroupIdx;
    int32_t attrIdx;
    int32_t valueIdx;
    intNode *items;
    valueMembers *next;
};

struct modelGroup {
    int32_t parentProd;
    int32_t parentGeo;
    double *timeShare;     // nWeeks, share model only
    double *shareElast;    // nSupportLevels
    int32_t modelType;
    double *groupDemand;   // nWeeks
    double *supportDemand; // nSupportLevels x nWeeks, element l * nWeeks + w
    double miscAdjSum;
    int32_t activeCount;
    int32_t miscAdjFlg;
    double *memberDemand;  // nWeeks
    double *shareRatio;    // nWeeks
    intNode *itemList;
    intNode *locList;
};

// ---------------------------------------------------------------------------
// Business rules
// ---------------------------------------------------------------------------

struct vendorTier {
    int32_t boundary;
    int32_t type;  // dealTypeCode
    double value;
};

struct candRule {
    int32_t prValType;
    double marginLow;
    double marginHigh;
    double discLow;
    double discHigh;
};

// Target bound sentinels.
constexpr double kNoLowerBound = -99999.0;
constexpr double kBaseValueBound = -100009.0;
constexpr double kNoUpperBound = 1.7976931348623157e308;

struct kpiTarget {
    int32_t itemGroupIdx;
    int32_t locGroupIdx;
    int32_t kpi;
    double lowerBound;
    double upperBound;
    int32_t type;
    int32_t priority;
    double lowerPct;
    double upperPct;
    double baseRevenue;
    double baseRevExVat;
    double baseMargin;
    double baseUnits;
    int32_t obsNum;
};

struct pairIndex;
struct evalEngine;

struct candWeight {
    int32_t group;
    double weight;
};

// ---------------------------------------------------------------------------
// Keyed tables
// ---------------------------------------------------------------------------

// Kinds of createTable.
enum {
    TABLE_ITEM_MAP = 1,
    TABLE_LOC_MAP = 2,
    TABLE_ITEMGROUP_MAP = 3,
    TABLE_LOCGROUP_MAP = 4,
    TABLE_WEEK = 5,
    TABLE_CANDGROUP_MAP = 6,
    TABLE_IL = 11,
    TABLE_OWN_ELAST = 12,
    TABLE_ILT = 21,
    TABLE_CROSS_ELAST = 22,
    TABLE_VALUE_MEMBERS = 23
};

struct idMapEntry {
    int32_t id;
    int32_t index;
    idMapEntry *next;
};

struct idMap {
    int32_t count;        // -1: not created
    idMapEntry *entries;  // capacity entries
    int32_t nBuckets;
    idMapEntry **buckets;
    int32_t capacity;     // entries allocated at creation
};

// Header of a packed-key table; entries point to the kind's record type.
struct packedTable {
    int32_t count;        // -1: not created (where setDefaults says so)
    void *entries;        // entry array (kinds 11, 12, 21)
    int32_t capacity;
    int32_t nBuckets;
    int32_t shiftHigh;
    int32_t shiftMid;
    void **buckets;
    double *valueBlock;   // kind 12: capacity x nSupportLevels doubles
};

// ---------------------------------------------------------------------------
// The problem record
// ---------------------------------------------------------------------------

struct planProblem {
    // Run totals and settings
    double kpiTotals[5]; // units, revenue, revenue without VAT, margin, cost
    int32_t priceSupportIdx;
    int32_t maxGridPoints;
    int32_t unitVolumeFlag;
    int32_t costBasedMargin;
    int32_t inventoryFlag;
    int32_t splitProblem;  // splitProblemCode
    int32_t useVat;
    int32_t startWeek, endWeek;
    int32_t nWeeks;
    int32_t nPrimes;
    int32_t primes[24];
    int32_t nMasks;
    int32_t masks[17];
    kavPool *problemPool;
    kavPool *workPool;
    uint8_t *parseState;
    int32_t iterLimit;
    int32_t objective;
    int32_t algorithm;
    int32_t action;
    int32_t debugLevel, doubleCheck;
    int32_t shareModel;
    int32_t compactCrossEffect;
    int32_t outputKpis;
    int32_t tieredVendDeal;
    vendorTier vendorTiers[10];
    int32_t optType;
    int32_t spotsNumber;
    int32_t vehicleType;

    // Input tables
    int32_t *gridStart;
    double *gridPoints;
    int32_t nItems;
    itemRec *items;
    int32_t nCandGroups, nFreeCandGroups;
    candGroup *candGroups;
    candWeight *candWeights;
    int32_t *assocGroup;    // per candidate group: associated group, -1 none
    int32_t *marginStatus;  // per candidate group: a marginStatusCode
    int32_t nItemGroups;
    itemGroup *itemGroups;  // nItemGroups + 1, the last is all items
    int32_t nLocations;
    locRec *locations;
    int32_t nLocGroups;
    locGroup *locGroups;    // nLocGroups + 1, the last is all locations
    int32_t nAttributes;
    attrDef *attributes;
    int32_t nModelGroups;
    modelGroup *modelGroups;
    int32_t nSupportLevels;
    supportLevel *supportLevels;
    int32_t nVehCats;
    vehCategory *vehCategories;
    int32_t *vehState;      // nVehCats work slots of vehicleSupportMask
    int32_t *weekVehCats;   // nWeeks category bit sets
    int32_t *weekSupportMask; // nWeeks support bit sets
    int32_t vehByLocation;
    int32_t vehByWeek;
    int32_t costByTime;
    int32_t defaultSupportMask;
    double *decision;
    int32_t decisionLen;
    idMap itemMap;
    idMap itemGroupMap;
    idMap locMap;
    idMap locGroupMap;
    idMap candGroupMap;
    packedTable ilTable;
    packedTable iltTable;
    packedTable crossElastTable;
    packedTable valueMemberTable;
    packedTable ownElastTable;
    double *crossMatrix;    // nItems x nSupportLevels
    candRule *candRules;
    int32_t nTargets;
    kpiTarget *targets;

    // Search state
    int32_t *groupState;    // nCandGroups
    int32_t *chosenGroups;  // spotsNumber
    int32_t *chosenOffsets; // spotsNumber
    double *bestDecision;   // nCandGroups

    // Allocator state and messages
    int32_t problemFill;
    uint8_t *problemChunk;
    int32_t workFill;
    workChunk *workChunks;
    msgRecord *messages;

    // Aids of the evaluation, built once the tables are final: the dense
    // pair index and the compiled evaluation (NULL when they could not be
    // had; every walk then goes through the keyed tables).
    pairIndex *pairs;
    evalEngine *engine;
    // Open-addressed map from a model group's key to the first group with
    // that key (NULL: the groups are scanned).
    int32_t *modelGroupSlots;
    int32_t modelGroupMask;
};

// Shorthand names of the five totals.
enum { KPI_UNITS = 0, KPI_REVENUE = 1, KPI_REVENUE_EXVAT = 2, KPI_MARGIN = 3, KPI_COST = 4 };

// Number of grid points after compaction.
inline int32_t nGridPoints(const planProblem *p) {
    return p->gridStart ? p->gridStart[p->nCandGroups] : 0;
}
