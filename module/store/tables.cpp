// Keyed tables: identifier maps over external ids and chained hash tables
// over packed keys of dense indexes. Every table is sized once, when it is
// created; entries are chained through their next pointer, newest first.
#include "store/tables.h"

#include <cstring>

#include "store/codes.h"
#include "store/ids.h"
#include "store/pool.h"
#include "store/services.h"

namespace {

// Stores and finds the run's records by external id or by a packed key of dense indexes.
// createTable comes first, once the counts in the problem that give the key ranges are set; it
// fixes the bucket count and the shifts that every later add and find must share. Adders look for
// the key in its chain before they store, and finders compare the whole key, because different
// keys can share a bucket. Item-location, week and own-elasticity records come from arrays sized
// at creation, while cross-elasticity and value-member records are taken one by one from the
// problem pool.
const char kTableFull[] = "%1zHash table of kind %d is full.";
const char kTableMissing[] = "%1zHash table of kind %d is used before it is created.";
const char kBadColumn[] = "%1zSupport level column %d is outside the elasticity table.";
const char kOwnElastEarly[] =
    "%1zAdd own elasticity node to hash table before the hash table is created.";

// A zero-filled block of the problem pool. A table for zero entries still
// gets a (tiny) block, so that an empty data set is not taken for a failure.
void *tableBlock(planProblem *problem, int64_t bytes) {
    // The zero fill matters beyond tidiness: a null bucket is an empty chain, so new bucket arrays
    // need no further setup.
    return poolBlock(problem, problem->problemPool, bytes > 0 ? bytes : 16);
}

// The first entry of primes that is >= n, else the last one.
int32_t firstPrimeAtLeast(const planProblem *problem, int32_t n) {
    // Relies on primes being in ascending order, as setDefaults fills them. A count of 300 gives
    // 509; anything up to 251, zero and negative counts included, gives 251.
    for (int32_t i = 0; i < problem->nPrimes; i++)
        if (problem->primes[i] >= n) return problem->primes[i];
    return problem->primes[problem->nPrimes - 1];
}

// 1 + the index of the first entry of masks >= range; one past the table
// when no entry is (the next power of two minus one would be).
int32_t bitsFor(const planProblem *problem, int32_t range) {
    // A range of 20 passes 0, 3, 7 and 15 and stops at 31, index 4, so it gets 5 bits. A range of
    // 0 gets 1 bit, and one above 131071 gets 18.
    int32_t i = 0;
    while (i < problem->nMasks && problem->masks[i] < range) i++;
    return i + 1;
}

// range << shift in 64 bits, saturating far beyond any bucket count.
int64_t shifted(int32_t range, int32_t shift) {
    // The ceiling of 2^60 lets tableSizing add two saturated terms and a 32-bit range without
    // overflowing 64 bits.
    const int64_t huge = INT64_C(1) << 60;
    int64_t v = range;
    for (int32_t s = 0; s < shift; s++) {
        v *= 2;
        if (v > huge) return huge;
        if (v < -huge) return -huge;
    }
    return v;
}

// The bucket of a packed key. Computed in 64 bits: the shifted parts of the
// larger tables do not fit 32 bits. Keys within their ranges are never
// negative; a stray negative part still lands in a valid bucket.
int32_t packedBucket(const packedTable *t, int32_t high, int32_t mid, int32_t low) {
    // Widening to signed 64 bits first and then to unsigned makes a negative part wrap in a
    // defined way. With shiftMid 5, item 3 and location 4 give 3 * 32 + 4 = 100. The modulus needs
    // nBuckets above zero, which callers establish through hasBuckets.
    uint64_t key = ((uint64_t)(int64_t)high << t->shiftHigh) +
                   ((uint64_t)(int64_t)mid << t->shiftMid) + (uint64_t)(int64_t)low;
    return (int32_t)(key % (uint64_t)t->nBuckets);
}

// Creation is judged by the buckets and not by count, since setDefaults puts -1 only into the
// counts of ilTable and ownElastTable among the packed tables.
bool hasBuckets(const packedTable *t) { return t->buckets != nullptr && t->nBuckets > 0; }

// Chains entry e at the head of a bucket, so that a bucket's chain runs
// newest first; head is the bucket's slot (a map's typed one or a packed
// table's untyped one).
template <typename Entry, typename Head> void chainAtHead(Head &head, Entry *e) {
    e->next = (Entry *)head;
    head = e;
}

// Null stands for a kind without an identifier map, such as TABLE_WEEK. idMapAdd then stores
// nothing and reports success, and idMapFind answers -1.
idMap *mapOfKind(planProblem *problem, int kind) {
    switch (kind) {
    case TABLE_ITEM_MAP: return &problem->itemMap;
    case TABLE_LOC_MAP: return &problem->locMap;
    case TABLE_ITEMGROUP_MAP: return &problem->itemGroupMap;
    case TABLE_LOCGROUP_MAP: return &problem->locGroupMap;
    case TABLE_CANDGROUP_MAP: return &problem->candGroupMap;
    default: return nullptr;
    }
}

// The capacity of a map as the problem states it now, by kind.
int32_t problemCount(const planProblem *problem, int kind) {
    switch (kind) {
    case TABLE_ITEM_MAP: return problem->nItems;
    case TABLE_LOC_MAP: return problem->nLocations;
    case TABLE_ITEMGROUP_MAP: return problem->nItemGroups;
    case TABLE_LOCGROUP_MAP: return problem->nLocGroups;
    case TABLE_CANDGROUP_MAP: return problem->nCandGroups;
    default: return 0;
    }
}

// Both blocks are obtained before the map is touched, so a failed allocation leaves the map as it
// was. Creating a map a second time gives it new blocks and starts it empty.
int createIdMap(planProblem *problem, idMap *map, int32_t n) {
    int32_t nBuckets = firstPrimeAtLeast(problem, n);
    // For 200000 ids the prime 262139 is cut to 131072 buckets. Chains grow longer, but lookups
    // stay correct because they compare the id itself.
    if (nBuckets > 131072) nBuckets = 131072;
    int32_t entries = n > 0 ? n : 0;
    idMapEntry **buckets =
        (idMapEntry **)tableBlock(problem, (int64_t)nBuckets * (int64_t)sizeof(idMapEntry *));
    if (!buckets) return KAVRC_OUTOFMEMORY;
    idMapEntry *array =
        (idMapEntry *)tableBlock(problem, (int64_t)entries * (int64_t)sizeof(idMapEntry));
    if (!array) return KAVRC_OUTOFMEMORY;
    map->buckets = buckets;
    map->nBuckets = nBuckets;
    map->entries = array;
    map->capacity = entries;
    map->count = 0;
    return KAVRC_SUCCESSFUL;
}

// Sizes a packed-key table and allocates its buckets (and, with entrySize,
// its entry array of n entries).
int createPacked(planProblem *problem, packedTable *t, int32_t n, int32_t rangeHigh,
                 int32_t rangeMid, int32_t rangeLow, int64_t entrySize) {
    // Like createIdMap, this writes to the table only after every allocation has succeeded, so
    // hasBuckets does not report a half-built table.
    int32_t shiftHigh = 0, shiftMid = 0;
    int32_t nBuckets = tableSizing(problem, n, rangeHigh, rangeMid, rangeLow,
                                   (int32_t)sizeof(void *), &shiftHigh, &shiftMid);
    void **buckets = (void **)tableBlock(problem, (int64_t)nBuckets * (int64_t)sizeof(void *));
    if (!buckets) return KAVRC_OUTOFMEMORY;
    int32_t entries = n > 0 ? n : 0;
    void *array = nullptr;
    if (entrySize > 0) {
        array = tableBlock(problem, (int64_t)entries * entrySize);
        if (!array) return KAVRC_OUTOFMEMORY;
    }
    t->buckets = buckets;
    t->nBuckets = nBuckets;
    t->shiftHigh = shiftHigh;
    t->shiftMid = shiftMid;
    t->entries = array;
    // With entrySize 0 there is no entry array, and n influences only the number of buckets. The
    // adders of those kinds take their records from problemAlloc and do not test capacity.
    t->capacity = entrySize > 0 ? entries : 0;
    t->count = 0;
    return KAVRC_SUCCESSFUL;
}

int createOwnElast(planProblem *problem, int32_t n) {
    packedTable *t = &problem->ownElastTable;
    // A second creation keeps the existing table and its values, unlike the other packed kinds,
    // which start again empty.
    if (t->buckets) return KAVRC_SUCCESSFUL;
    int32_t entries = n > 0 ? n : 0;
    int32_t nLevels = problem->nSupportLevels > 0 ? problem->nSupportLevels : 0;
    // The work is done on a copy because the value block is still to come. If that allocation
    // fails, the real table stays uncreated rather than holding entries without values.
    packedTable fresh = *t;
    int rc = createPacked(problem, &fresh, n, 0, problem->nItems, problem->nLocations,
                         (int64_t)sizeof(ownElastEntry));
    if (rc != KAVRC_SUCCESSFUL) return rc;
    double *values =
        (double *)tableBlock(problem, (int64_t)entries * nLevels * (int64_t)sizeof(double));
    if (!values) return KAVRC_OUTOFMEMORY;
    ownElastEntry *array = (ownElastEntry *)fresh.entries;
    // Each entry owns a fixed stretch of nLevels doubles; with 3 levels, entry 2 starts at element
    // 6. The stride is fixed here, so nSupportLevels must have its final value before creation.
    for (int32_t i = 0; i < entries; i++) array[i].values = values + (int64_t)i * nLevels;
    fresh.valueBlock = values;
    *t = fresh;
    return KAVRC_SUCCESSFUL;
}

} // namespace

// Picks shifts and a bucket count that give each key its own bucket if memory allows. With 2000
// pairs of 100 items and 20 locations, the low part gets 5 bits and the size is 20 + 100 * 32 =
// 3220. The largest key, 99 * 32 + 19 = 3187, still fits, so no two pairs collide.
int32_t tableSizing(planProblem *problem, int32_t n, int32_t rangeHigh, int32_t rangeMid,
                    int32_t rangeLow, int32_t bucketBytes, int32_t *shiftHigh,
                    int32_t *shiftMid) {
    int64_t prime = firstPrimeAtLeast(problem, n);
    int32_t bitsMid = bitsFor(problem, rangeMid);
    int32_t bitsLow = bitsFor(problem, rangeLow);
    // The first limit holds the bucket array to 1048576 bytes, which is 131072 buckets of 8 bytes.
    int64_t limit = 1048576 / (bucketBytes > 0 ? bucketBytes : 8);
    // The second limit grows with the number of entries. It is held to the 32-bit maximum so that
    // the cast on return loses nothing.
    int64_t cap = 2 * prime < 2147483647 ? 2 * prime : 2147483647;
    int64_t size;
    int32_t sHigh, sMid;
    // Each round takes one bit from both parts, trading distinct keys for fewer buckets. With
    // 1000000 pairs of 10000 items and 1000 locations, the cap is 2 * 1048573 = 2097146. Low
    // widths of 10, 9 and 8 bits give sizes above it; 7 bits give 1000 + 10000 * 128 = 1281000,
    // which is accepted.
    for (;;) {
        sMid = bitsLow > 0 ? bitsLow : 0;
        sHigh = (bitsMid > 0 ? bitsMid : 0) + sMid;
        size = (int64_t)rangeLow + shifted(rangeHigh, sHigh) + shifted(rangeMid, sMid);
        if (size > 0 && size <= limit) break;
        // Read before the widths are lowered, so the loop gives up only after a round has really
        // tried both shifts at zero. Ranges that add up to zero or less also end here and get the
        // prime, which keeps the bucket count positive.
        bool stuck = bitsMid <= 0 && bitsLow <= 0; // the shifts cannot shrink further
        bitsMid--;
        bitsLow--;
        if (size > 0 && size <= cap) break;
        if (stuck) {
            // Unshifted keys still exceed the cap: any positive count serves
            // the chains, so take the cap rather than loop for ever.
            size = size > 0 ? cap : prime;
            break;
        }
    }
    *shiftHigh = sHigh;
    *shiftMid = sMid;
    return (int32_t)size;
}

// The ranges are read from the problem at the moment of the call, so nItems, nLocations, nWeeks,
// nModelGroups and nAttributes must be known before the kinds that use them are created.
int createTable(planProblem *problem, int kind, int32_t n) {
    switch (kind) {
    case TABLE_ITEM_MAP:
    case TABLE_LOC_MAP:
    case TABLE_ITEMGROUP_MAP:
    case TABLE_LOCGROUP_MAP:
    case TABLE_CANDGROUP_MAP:
        return createIdMap(problem, mapOfKind(problem, kind), n);
    case TABLE_WEEK:
        return KAVRC_SUCCESSFUL; // the week's position needs no storage
    case TABLE_IL:
        return createPacked(problem, &problem->ilTable, n, 0, problem->nItems,
                            problem->nLocations, (int64_t)sizeof(ilNode));
    case TABLE_OWN_ELAST:
        return createOwnElast(problem, n);
    case TABLE_ILT:
        return createPacked(problem, &problem->iltTable, n, problem->nWeeks, problem->nItems,
                            problem->nLocations, (int64_t)sizeof(iltNode));
    case TABLE_CROSS_ELAST:
        return createPacked(problem, &problem->crossElastTable, n, problem->nModelGroups,
                            problem->nAttributes, problem->nItems, 0);
    case TABLE_VALUE_MEMBERS:
        // The low range is a fixed 20, which bitsFor turns into 5 bits before any shrinking. A
        // value index of 32 or more runs into the attribute's bits; that only lengthens chains, as
        // valueMembersFind compares all three parts.
        return createPacked(problem, &problem->valueMemberTable, n, problem->nModelGroups,
                            problem->nAttributes, 20, 0);
    default:
        return KAVRC_RUNTIMEERROR;
    }
}

// ---------------------------------------------------------------------------
// Identifier maps
// ---------------------------------------------------------------------------

static int32_t idBucket(const idMap *map, int32_t identifier) {
    // The sign is removed in 64 bits because the smallest 32-bit integer has no positive 32-bit
    // counterpart. Ids 7 and -7 share a bucket and are told apart by the id comparison.
    int64_t magnitude = identifier < 0 ? -(int64_t)identifier : (int64_t)identifier;
    return (int32_t)(magnitude % map->nBuckets);
}

// KAVRC_DATAERROR covers both a repeated id and a full map, so the caller cannot tell them apart
// by the code. The index stored for a repeated id stays the first one.
int idMapAdd(planProblem *problem, int kind, int32_t identifier, int32_t index) {
    idMap *map = mapOfKind(problem, kind);
    if (!map) return KAVRC_SUCCESSFUL;
    if (!map->buckets || map->nBuckets <= 0) {
        hostLog(kTableMissing, kind);
        return KAVRC_RUNTIMEERROR;
    }
    int32_t b = idBucket(map, identifier);
    for (idMapEntry *e = map->buckets[b]; e; e = e->next)
        if (e->id == identifier) return KAVRC_DATAERROR;
    // Two limits apply: the count the problem states now, which may have changed since creation,
    // and the entries really allocated. The second keeps the write below inside the array.
    if (map->count >= problemCount(problem, kind) || map->count >= map->capacity)
        return KAVRC_DATAERROR;
    idMapEntry *e = &map->entries[map->count++];
    e->id = identifier;
    e->index = index;
    chainAtHead(map->buckets[b], e);
    return KAVRC_SUCCESSFUL;
}

int32_t idMapFind(planProblem *problem, int kind, int32_t identifier) {
    // Weeks are computed, not stored: with startWeek 10 and endWeek 14, week 12 gives 2, and weeks
    // 9 and 15 give -1.
    if (kind == TABLE_WEEK) {
        if (identifier < problem->startWeek || identifier > problem->endWeek) return -1;
        return (int32_t)((int64_t)identifier - problem->startWeek);
    }
    idMap *map = mapOfKind(problem, kind);
    // A map that was not created answers like an unknown id, without a log line; only idMapAdd
    // reports the missing map.
    if (!map || !map->buckets || map->nBuckets <= 0) return -1;
    for (idMapEntry *e = map->buckets[idBucket(map, identifier)]; e; e = e->next)
        if (e->id == identifier) return e->index;
    return -1;
}

// ---------------------------------------------------------------------------
// Item-location and item-location-week tables
// ---------------------------------------------------------------------------

ilNode *ilFind(planProblem *problem, int32_t item, int32_t location) {
    packedTable *t = &problem->ilTable;
    // Before creation every pair simply counts as not existing. The high part of the key is 0
    // here, and ilAdd and dropIlPair must pack the pair the same way to reach the same chain.
    if (!hasBuckets(t)) return nullptr;
    for (ilNode *e = (ilNode *)t->buckets[packedBucket(t, 0, item, location)]; e; e = e->next)
        if (e->itemIdx == item && e->locIdx == location) return e;
    return nullptr;
}

int ilAdd(planProblem *problem, int32_t item, int32_t location, double curPrice,
          double refPrice, double cost, double baseFcst, double inventory, double vat) {
    packedTable *t = &problem->ilTable;
    if (!hasBuckets(t)) {
        hostLog(kTableMissing, (int)TABLE_IL);
        return KAVRC_RUNTIMEERROR;
    }
    int32_t b = packedBucket(t, 0, item, location);
    // The duplicate test precedes the capacity test, so a repeated pair in a full table is a data
    // error and not a logged runtime error.
    for (ilNode *e = (ilNode *)t->buckets[b]; e; e = e->next)
        if (e->itemIdx == item && e->locIdx == location) return KAVRC_DATAERROR;
    if (t->count >= t->capacity) {
        hostLog(kTableFull, (int)TABLE_IL);
        return KAVRC_RUNTIMEERROR;
    }
    // The count doubles as the next free position. The array does not grow or move, so node
    // pointers handed out earlier remain valid as records are added.
    ilNode *node = (ilNode *)t->entries + t->count++;
    memset(node, 0, sizeof *node);
    node->itemIdx = item;
    node->locIdx = location;
    node->curPrice = curPrice;
    // Zero would be a possible price and a valid group index, so these fields get -1 explicitly
    // after the zero fill to say that nothing is set yet.
    node->planPrice = -1.0;
    node->planPriceKind = PLAN_PRICE_NONE;
    node->refPrice = refPrice;
    node->price = curPrice;
    node->cost = cost;
    node->inventory = inventory;
    node->baseFcst = baseFcst;
    node->vat = vat;
    node->modelGroupIdx = -1;
    // Only an inventory within the tolerance around zero marks a stock-out: 0 gives 1, while 0.5
    // and -1 both give 0.
    node->stockOut = (inventory > -kEps && inventory <= kEps) ? 1 : 0;
    chainAtHead(t->buckets[b], node);
    return KAVRC_SUCCESSFUL;
}

// Unlinks the pair from its chain only. The record keeps its place in the entry array and count is
// not lowered, so no capacity is regained, and the pair's week records stay in iltTable. A pair
// that is not found also counts as success.
int dropIlPair(planProblem *problem, int32_t item, int32_t location) {
    packedTable *t = &problem->ilTable;
    if (!hasBuckets(t)) return KAVRC_SUCCESSFUL;
    // Walking the links rather than the nodes lets one assignment remove a node at the head of the
    // bucket as well as one further down.
    ilNode **link = (ilNode **)&t->buckets[packedBucket(t, 0, item, location)];
    for (; *link; link = &(*link)->next) {
        if ((*link)->itemIdx == item && (*link)->locIdx == location) {
            *link = (*link)->next;
            break;
        }
    }
    return KAVRC_SUCCESSFUL;
}

// Kind 21 packs the location as the high part and the week as the low part,
// with the ranges of weeks, items and locations in that order.
iltNode *iltFind(planProblem *problem, int32_t item, int32_t location, int32_t week) {
    packedTable *t = &problem->iltTable;
    if (!hasBuckets(t)) return nullptr;
    for (iltNode *e = (iltNode *)t->buckets[packedBucket(t, location, item, week)]; e;
         e = e->next)
        if (e->itemIdx == item && e->locIdx == location && e->weekIdx == week) return e;
    return nullptr;
}

// The pair is not looked up in ilTable, so a week record can be stored for a pair that ilFind does
// not know. Demand and cost fields start at zero.
int iltAdd(planProblem *problem, int32_t item, int32_t location, int32_t week,
           double baseFcst, double priceFactor) {
    packedTable *t = &problem->iltTable;
    if (!hasBuckets(t)) {
        hostLog(kTableMissing, (int)TABLE_ILT);
        return KAVRC_RUNTIMEERROR;
    }
    int32_t b = packedBucket(t, location, item, week);
    for (iltNode *e = (iltNode *)t->buckets[b]; e; e = e->next)
        if (e->itemIdx == item && e->locIdx == location && e->weekIdx == week)
            return KAVRC_DATAERROR;
    if (t->count >= t->capacity) {
        hostLog(kTableFull, (int)TABLE_ILT);
        return KAVRC_RUNTIMEERROR;
    }
    iltNode *node = (iltNode *)t->entries + t->count++;
    memset(node, 0, sizeof *node);
    node->itemIdx = item;
    node->locIdx = location;
    node->weekIdx = week;
    node->baseFcst = baseFcst;
    node->priceFactor = priceFactor;
    chainAtHead(t->buckets[b], node);
    return KAVRC_SUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Elasticity tables and attribute-value members
// ---------------------------------------------------------------------------

ownElastEntry *ownElastFind(planProblem *problem, int32_t item, int32_t location) {
    packedTable *t = &problem->ownElastTable;
    // An uncreated table yields null, the same answer as a pair without elasticities.
    if (t->count < 0 || !hasBuckets(t)) return nullptr;
    for (ownElastEntry *e = (ownElastEntry *)t->buckets[packedBucket(t, 0, item, location)];
         e; e = e->next)
        if (e->itemIdx == item && e->locIdx == location) return e;
    return nullptr;
}

// Sets one support level at a time. The first value for a pair takes a new entry, and later
// columns, or a repeated one, overwrite in place. Columns not yet set read as zero from the
// zero-filled value block.
int setOwnElast(planProblem *problem, int32_t item, int32_t location, int32_t column,
                double value) {
    packedTable *t = &problem->ownElastTable;
    if (t->count < 0 || !hasBuckets(t)) {
        hostLog(kOwnElastEarly);
        return KAVRC_RUNTIMEERROR;
    }
    // The value stretches of neighbouring entries touch: with 3 levels, column 3 of one entry
    // would be column 0 of the next. The column is therefore checked before anything is written.
    if (column < 0 || column >= problem->nSupportLevels) {
        hostLog(kBadColumn, (int)column);
        return KAVRC_RUNTIMEERROR;
    }
    int32_t b = packedBucket(t, 0, item, location);
    for (ownElastEntry *e = (ownElastEntry *)t->buckets[b]; e; e = e->next) {
        if (e->itemIdx == item && e->locIdx == location) {
            e->values[column] = value;
            return KAVRC_SUCCESSFUL;
        }
    }
    if (t->count >= t->capacity) {
        hostLog(kTableFull, (int)TABLE_OWN_ELAST);
        return KAVRC_RUNTIMEERROR;
    }
    // This entry must not be cleared as ilAdd clears its node, because createOwnElast has already
    // put the values pointer into it.
    ownElastEntry *e = (ownElastEntry *)t->entries + t->count++;
    e->itemIdx = item;
    e->locIdx = location;
    e->values[column] = value;
    chainAtHead(t->buckets[b], e);
    return KAVRC_SUCCESSFUL;
}

crossElastEntry *crossElastFind(planProblem *problem, int32_t group, int32_t attribute,
                                int32_t item) {
    packedTable *t = &problem->crossElastTable;
    if (!hasBuckets(t)) return nullptr;
    for (crossElastEntry *e =
             (crossElastEntry *)t->buckets[packedBucket(t, group, attribute, item)];
         e; e = e->next)
        if (e->modelGroupIdx == group && e->attrIdx == attribute && e->itemIdx == item)
            return e;
    return nullptr;
}

// The key is group, attribute and item. modelType is stored when the entry is made; a later call
// for the same key changes only the value and ignores the modelType it was given.
int setCrossElast(planProblem *problem, int32_t group, int32_t attribute, int32_t item,
                  int32_t modelType, int32_t column, double value) {
    packedTable *t = &problem->crossElastTable;
    if (!hasBuckets(t)) {
        hostLog(kTableMissing, (int)TABLE_CROSS_ELAST);
        return KAVRC_RUNTIMEERROR;
    }
    if (column < 0 || column >= problem->nSupportLevels) {
        hostLog(kBadColumn, (int)column);
        return KAVRC_RUNTIMEERROR;
    }
    int32_t b = packedBucket(t, group, attribute, item);
    for (crossElastEntry *e = (crossElastEntry *)t->buckets[b]; e; e = e->next) {
        if (e->modelGroupIdx == group && e->attrIdx == attribute && e->itemIdx == item) {
            e->values[column] = value;
            return KAVRC_SUCCESSFUL;
        }
    }
    crossElastEntry *e = (crossElastEntry *)problemAlloc(problem, sizeof(crossElastEntry));
    if (!e) return KAVRC_OUTOFMEMORY;
    int64_t valueBytes = (int64_t)problem->nSupportLevels * (int64_t)sizeof(double);
    double *values = (double *)problemAlloc(problem, valueBytes);
    // The entry is not chained yet, so a failure here leaves no entry without values for
    // crossElastFind to return.
    if (!values) return KAVRC_OUTOFMEMORY;
    memset(values, 0, (size_t)valueBytes);
    memset(e, 0, sizeof *e);
    e->modelGroupIdx = group;
    e->attrIdx = attribute;
    e->itemIdx = item;
    e->modelType = modelType;
    e->values = values;
    e->values[column] = value;
    chainAtHead(t->buckets[b], e);
    t->count++;
    return KAVRC_SUCCESSFUL;
}

valueMembers *valueMembersFind(planProblem *problem, int32_t group, int32_t attribute,
                               int32_t value) {
    packedTable *t = &problem->valueMemberTable;
    if (!hasBuckets(t)) return nullptr;
    for (valueMembers *e = (valueMembers *)t->buckets[packedBucket(t, group, attribute, value)];
         e; e = e->next)
        if (e->modelGroupIdx == group && e->attrIdx == attribute && e->valueIdx == value)
            return e;
    return nullptr;
}

int addValueMember(planProblem *problem, int32_t group, int32_t attribute, int32_t value,
                   int32_t item) {
    packedTable *t = &problem->valueMemberTable;
    if (!hasBuckets(t)) {
        hostLog(kTableMissing, (int)TABLE_VALUE_MEMBERS);
        return KAVRC_RUNTIMEERROR;
    }
    int32_t b = packedBucket(t, group, attribute, value);
    valueMembers *entry = nullptr;
    for (valueMembers *e = (valueMembers *)t->buckets[b]; e; e = e->next) {
        if (e->modelGroupIdx == group && e->attrIdx == attribute && e->valueIdx == value) {
            entry = e;
            break;
        }
    }
    // An item may appear once per group, attribute and value. The test walks the whole list, so
    // the cost of an add grows with the number of members.
    if (entry && findInList(entry->items, item)) return KAVRC_DATAERROR;
    if (!entry) {
        entry = (valueMembers *)problemAlloc(problem, sizeof(valueMembers));
        if (!entry) return KAVRC_OUTOFMEMORY;
        memset(entry, 0, sizeof *entry);
        entry->modelGroupIdx = group;
        entry->attrIdx = attribute;
        entry->valueIdx = value;
        // The first member is allocated before the entry is chained, so an entry that can be found
        // has at least one item.
        intNode *node = (intNode *)problemAlloc(problem, sizeof(intNode));
        if (!node) return KAVRC_OUTOFMEMORY;
        node->value = item;
        node->next = nullptr;
        entry->items = node;
        chainAtHead(t->buckets[b], entry);
        t->count++;
        return KAVRC_SUCCESSFUL;
    }
    intNode *node = (intNode *)problemAlloc(problem, sizeof(intNode));
    if (!node) return KAVRC_OUTOFMEMORY;
    node->value = item;
    // Later members go in front, so adding items 4, 7 and 9 leaves the list as 9, 7, 4. Code that
    // walks it must not expect the order of adding.
    chainAtHead(entry->items, node);
    return KAVRC_SUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Lookups by name
// ---------------------------------------------------------------------------

// The wanted name as a 40-character field: copied up to its end (a NUL) or
// 40 characters, padded with blanks, the 40th character a NUL.
static void nameField(char field[40], const char *name) {
    // The name TV becomes two letters, 37 blanks and the NUL. A null name gives an all-blank
    // field, and characters from the 40th on are dropped, so longer names that differ only there
    // are treated as equal.
    int i = 0;
    if (name)
        for (; i < 40 && name[i] != '\0'; i++) field[i] = name[i];
    for (; i < 40; i++) field[i] = ' ';
    field[39] = '\0';
}

// Names are compared over their 39 significant characters.
static bool sameName(const char *field, const char *tableName) {
    // The null test matters for valueNames, whose elements are pointers; the other callers pass
    // arrays held inside their records.
    return tableName && compareBlankPadded(field, 39, tableName, 39) == 0;
}

// A linear search in index order, so the lowest index wins if a name occurs twice.
int32_t findAttribute(planProblem *problem, const char *name) {
    char field[40];
    nameField(field, name);
    for (int32_t a = 0; a < problem->nAttributes; a++)
        if (sameName(field, problem->attributes[a].name)) return a;
    return -1;
}

int32_t findAttributeValue(planProblem *problem, int32_t attribute, const char *name) {
    // The range test lets a caller pass the result of findAttribute straight in: its -1 for an
    // unknown attribute comes back as -1.
    if (attribute < 0 || attribute >= problem->nAttributes || !problem->attributes) return -1;
    const attrDef *attr = &problem->attributes[attribute];
    char field[40];
    nameField(field, name);
    for (int32_t v = 0; v < attr->nValues; v++)
        if (sameName(field, attr->valueNames[v])) return v;
    return -1;
}

// A result other than -1 lies between 0 and nSupportLevels - 1, the range that setOwnElast and
// setCrossElast accept as a column.
int32_t findSupportLevel(planProblem *problem, const char *name) {
    char field[40];
    nameField(field, name);
    for (int32_t l = 0; l < problem->nSupportLevels; l++)
        if (sameName(field, problem->supportLevels[l].name)) return l;
    return -1;
}

// A null start is an empty list and gives null. The node returned is still part of the list, not a
// copy.
intNode *findInList(intNode *node, int32_t value) {
    for (; node; node = node->next)
        if (node->value == value) return node;
    return nullptr;
}
