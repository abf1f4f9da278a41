// Keyed tables: identifier maps, packed-key tables, sizing and name lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/readers.h"
#include "store/tables.h"
#include "support/testhost.h"

using kavtest::TestHost;

namespace {

// The bucket of a packed key as the tables compute it.
int32_t bucketOf(const packedTable &t, int64_t high, int64_t mid, int64_t low) {
    // The casts to uint64_t come before the shifts, so large or negative parts wrap instead of
    // overflowing a signed type. A two-part key passes 0 as high. With shiftMid 3 and 325 buckets,
    // mid 2 and low 1 give (2 << 3) + 1 = 17, bucket 17.
    uint64_t key = ((uint64_t)high << t.shiftHigh) + ((uint64_t)mid << t.shiftMid) + (uint64_t)low;
    return (int32_t)(key % (uint64_t)t.nBuckets);
}

// Tells whether this very node hangs in the given chain. It compares addresses, so another node
// with equal fields does not count. The cast lets one helper serve every packed table, and Node
// must therefore be the type the table really stores.
template <typename Node>
bool inChain(const packedTable &t, int32_t bucket, const Node *node) {
    for (const Node *e = (const Node *)t.buckets[bucket]; e; e = e->next)
        if (e == node) return true;
    return false;
}

// Fills a name field the way the lookups expect it: left-aligned, padded with blanks and
// terminated in the last byte. The copy leaves out the terminator of text so that the blanks
// follow the name directly. A text of more than 40 characters would be written past the field.
void setName(char field[40], const char *text) {
    std::memset(field, ' ', 40);
    std::memcpy(field, text, std::strlen(text));
    field[39] = '\0';
}

} // namespace

// --- identifier maps ------------------------------------------------------------

TEST(IdMap, BucketCountFromThePrimesCappedAt131072) {
    // Each pair is the requested count and the expected buckets. A count equal to a prime gets
    // that prime, and one more moves to the next: 251 stays at 251, 252 goes to 509. 200000 ends
    // at the cap, which is a power of two and not a prime.
    const std::pair<int32_t, int32_t> cases[] = {
        {0, 251}, {1, 251}, {251, 251}, {252, 509}, {509, 509}, {510, 1021}, {200000, 131072},
    };
    for (const auto &[n, buckets] : cases) {
        // A fresh host for each row keeps the map of the previous row from influencing this one.
        TestHost host;
        planProblem *p = host.problem();
        p->nItems = n;
        ASSERT_EQ(createTable(p, TABLE_ITEM_MAP, n), 0) << n;
        EXPECT_EQ(p->itemMap.nBuckets, buckets) << n;
        EXPECT_EQ(p->itemMap.count, 0) << n;
    }
}

TEST(IdMap, AddAndFindEveryKind) {
    TestHost host;
    planProblem *p = host.problem();
    // The capacity of a map is the problem's own count for its kind, so all five counts must be 3
    // for the three adds below to fit.
    p->nItems = p->nLocations = p->nItemGroups = p->nLocGroups = p->nCandGroups = 3;
    const int kinds[] = {TABLE_ITEM_MAP, TABLE_LOC_MAP, TABLE_ITEMGROUP_MAP, TABLE_LOCGROUP_MAP,
                         TABLE_CANDGROUP_MAP};
    for (int kind : kinds) {
        ASSERT_EQ(createTable(p, kind, 3), 0);
        // 251 and 502 share a bucket with 0 in a map of 251 buckets.
        EXPECT_EQ(idMapAdd(p, kind, 0, 2), 0);
        EXPECT_EQ(idMapAdd(p, kind, 251, 0), 0);
        // Adding kind makes the third id differ from map to map. That is what lets the check after
        // the loop notice an entry that leaked from one map into another.
        EXPECT_EQ(idMapAdd(p, kind, 502 + kind, 1), 0);
        EXPECT_EQ(idMapFind(p, kind, 0), 2) << kind;
        EXPECT_EQ(idMapFind(p, kind, 251), 0) << kind;
        EXPECT_EQ(idMapFind(p, kind, 502 + kind), 1) << kind;
        // 502 was never added, but it falls into bucket 0, where 0 and 251 already sit. The search
        // has to walk a filled chain and still report -1, so sharing a bucket must not pass for a
        // match.
        EXPECT_EQ(idMapFind(p, kind, 502), -1) << kind;
    }
    // The maps are separate.
    EXPECT_EQ(idMapFind(p, TABLE_ITEM_MAP, 502 + TABLE_LOC_MAP), -1);
}

TEST(IdMap, NegativeIdHashesByMagnitudeAndKeepsItsSign) {
    TestHost host;
    planProblem *p = host.problem();
    p->nItems = 2;
    ASSERT_EQ(createTable(p, TABLE_ITEM_MAP, 2), 0);
    ASSERT_EQ(idMapAdd(p, TABLE_ITEM_MAP, -7, 0), 0);
    EXPECT_EQ(p->itemMap.entries[0].id, -7);
    // The bucket comes from the magnitude: 7 % 251 = 7. A remainder taken from -7 itself would be
    // negative and could not index the bucket array.
    ASSERT_NE(p->itemMap.buckets[7], nullptr);
    EXPECT_EQ(p->itemMap.buckets[7]->id, -7);
    EXPECT_EQ(idMapFind(p, TABLE_ITEM_MAP, -7), 0);
    // Only -7 is stored so far, in the bucket where 7 would be. The miss shows that the comparison
    // uses the signed id and not the magnitude that chose the bucket.
    EXPECT_EQ(idMapFind(p, TABLE_ITEM_MAP, 7), -1);
    // 7 is a different id in the same bucket.
    EXPECT_EQ(idMapAdd(p, TABLE_ITEM_MAP, 7, 1), 0);
    EXPECT_EQ(idMapFind(p, TABLE_ITEM_MAP, 7), 1);
    EXPECT_EQ(idMapFind(p, TABLE_ITEM_MAP, -7), 0);
    // The most negative id has no positive counterpart and must not overflow.
    p->nLocations = 1;
    ASSERT_EQ(createTable(p, TABLE_LOC_MAP, 1), 0);
    // The magnitude is 2147483648, one more than an int32_t can hold, so negating the id in 32
    // bits would overflow.
    EXPECT_EQ(idMapAdd(p, TABLE_LOC_MAP, INT32_MIN, 0), 0);
    EXPECT_EQ(idMapFind(p, TABLE_LOC_MAP, INT32_MIN), 0);
}

TEST(IdMap, DuplicateAndFullMapReturn3) {
    TestHost host;
    planProblem *p = host.problem();
    p->nItems = 2;
    ASSERT_EQ(createTable(p, TABLE_ITEM_MAP, 2), 0);
    EXPECT_EQ(idMapAdd(p, TABLE_ITEM_MAP, 12, 0), 0);
    // One slot is still free here, so the 3 comes from the repeated id and not from the capacity.
    // The refused add must leave the count at 1.
    EXPECT_EQ(idMapAdd(p, TABLE_ITEM_MAP, 12, 1), 3);
    EXPECT_EQ(p->itemMap.count, 1);
    EXPECT_EQ(idMapAdd(p, TABLE_ITEM_MAP, 13, 1), 0);
    EXPECT_EQ(idMapAdd(p, TABLE_ITEM_MAP, 14, 2), 3); // new, but the map is full
    EXPECT_EQ(idMapFind(p, TABLE_ITEM_MAP, 14), -1);
    // The capacity is the problem's count as it stands.
    p->nItems = 1;
    p->nLocations = 1;
    ASSERT_EQ(createTable(p, TABLE_LOC_MAP, 5), 0);
    EXPECT_EQ(idMapAdd(p, TABLE_LOC_MAP, 1, 0), 0);
    // The map was created for 5 entries, yet the second add is refused because nLocations is 1.
    // Whoever fills a map has to set the problem's count first.
    EXPECT_EQ(idMapAdd(p, TABLE_LOC_MAP, 2, 1), 3);
}

TEST(IdMap, FindsWithoutATableAndOtherKinds) {
    TestHost host;
    planProblem *p = host.problem();
    // Maps never created: item groups or location groups not given, no
    // candidate products.
    for (int kind : {TABLE_ITEM_MAP, TABLE_LOC_MAP, TABLE_ITEMGROUP_MAP, TABLE_LOCGROUP_MAP,
                     TABLE_CANDGROUP_MAP})
        EXPECT_EQ(idMapFind(p, kind, 1), -1) << kind;
    // Kinds without an identifier map.
    EXPECT_EQ(idMapAdd(p, TABLE_IL, 1, 0), 0);
    EXPECT_EQ(idMapFind(p, TABLE_IL, 1), -1);
}

TEST(IdMap, WeekIsItsPositionInTheHorizon) {
    TestHost host;
    planProblem *p = host.problem();
    p->startWeek = 10;
    p->endWeek = 14;
    // The index is week - startWeek, with both ends of the horizon included: 12 - 10 = 2 and 14 -
    // 10 = 4. Weeks 9 and 15 lie just outside and give -1. No table is created for this kind; the
    // two horizon fields are enough.
    const std::pair<int32_t, int32_t> cases[] = {{9, -1}, {10, 0}, {12, 2}, {14, 4}, {15, -1},
                                                 {-10, -1}, {INT32_MAX, -1}};
    for (const auto &[week, index] : cases) EXPECT_EQ(idMapFind(p, TABLE_WEEK, week), index) << week;
}

TEST(CreateTable, UnknownKindCreatesNothing) {
    TestHost host;
    planProblem *p = host.problem();
    // An unknown kind answers 5, the same code the add functions return when a table is absent or
    // has no room.
    for (int kind : {0, 7, 13, 24}) EXPECT_EQ(createTable(p, kind, 10), 5) << kind;
    EXPECT_EQ(createTable(p, TABLE_WEEK, 10), 0);
}

// --- sizing of packed keys ---------------------------------------------------------

TEST(TableSizing, ShiftsFromTheMasksAndSizeBeyondEveryKey) {
    // One row holds the entry count, the three key ranges and the results expected from them. The
    // low range decides shiftMid, and the low and mid ranges together decide shiftHigh, so 7 + 4
    // bits in the first row put the high part at 11.
    struct Case {
        int32_t n, high, mid, low;
        int32_t buckets, shiftHigh, shiftMid;
    };
    const Case cases[] = {
        // 100 items need 7 bits, 10 locations 4: size 10 + (100 << 4).
        {1000, 0, 100, 10, 1610, 11, 4},
        // 13 weeks, 40 items, 5 locations: 5 + (13 << 9) + (40 << 3).
        {2600, 13, 40, 5, 6981, 9, 3},
        // A range of 0 takes one bit.
        {10, 0, 0, 0, 251, 0, 0},
        // Items 3 (2 bits) over locations 0 (1 bit).
        {10, 0, 3, 0, 6, 3, 1},
    };
    for (const Case &c : cases) {
        TestHost host;
        planProblem *p = host.problem();
        // Starting from -1 makes a shift that tableSizing leaves unset fail the comparison, since
        // -1 is never an expected value.
        int32_t sh = -1, sm = -1;
        int32_t size = tableSizing(p, c.n, c.high, c.mid, c.low, 8, &sh, &sm);
        // In this table 251 only marks the row whose ranges are all 0. It is not compared with the
        // size, which merely has to be positive there, because a table with no buckets would make
        // the modulo of a key divide by zero.
        if (c.buckets == 251) {
            // All ranges 0: every size is 0 and the shifts shrink to nothing.
            EXPECT_GT(size, 0);
            EXPECT_EQ(sh, 0);
            EXPECT_EQ(sm, 0);
            continue;
        }
        EXPECT_EQ(size, c.buckets) << c.n;
        EXPECT_EQ(sh, c.shiftHigh) << c.n;
        EXPECT_EQ(sm, c.shiftMid) << c.n;
    }
}

TEST(TableSizing, ShrinksAboveTheByteLimitAndStopsAtTheCap) {
    TestHost host;
    planProblem *p = host.problem();
    int32_t sh, sm;
    // 1000 items and 1000 locations: 10 bits each gives 1000 + (1000 << 10),
    // above 131072 buckets but within twice the prime for 10^6 entries.
    int32_t size = tableSizing(p, 1000000, 0, 1000, 1000, 8, &sh, &sm);
    // That is 1025000 buckets. Going above 131072 is accepted here because the other limit, which
    // grows with the entry count, still holds.
    EXPECT_EQ(size, 1000 + (1000 << 10));
    EXPECT_EQ(sm, 10);
    EXPECT_EQ(sh, 20);
    // For 1000 entries (cap 2042) the bits shrink until the size fits
    // 131072 buckets: 7 bits.
    size = tableSizing(p, 1000, 0, 1000, 1000, 8, &sh, &sm);
    // With 8 bits the size would be 1000 + (1000 << 8) = 257000, still too large, while 7 bits
    // give 129000. That is far above the cap of 2042, so meeting one of the two limits is enough
    // to end the shrinking. Seven bits cannot tell 1000 values apart, which means different keys
    // may share a bucket.
    EXPECT_EQ(size, 1000 + (1000 << 7));
    EXPECT_EQ(sm, 7);
    EXPECT_EQ(sh, 14);
    // Ranges whose sum alone exceeds the cap still give a usable size.
    size = tableSizing(p, 1, 100000, 100000, 100000, 8, &sh, &sm);
    // The ranges add up to 300000 even with no shift left, so shrinking the bits cannot help. The
    // size is then held to twice the smallest prime, 2 * 251 = 502.
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 502);
}

TEST(PackedTables, KindsUseTheirRanges) {
    TestHost host;
    planProblem *p = host.problem();
    p->nItems = 40;
    p->nLocations = 5;
    p->nWeeks = 13;
    p->nModelGroups = 3;
    p->nAttributes = 2;
    p->nSupportLevels = 2;
    ASSERT_EQ(createTable(p, TABLE_IL, 200), 0);
    // 5 + 320 = 325 buckets. The ranges of the problem set this number, not the 200 entries asked
    // for.
    EXPECT_EQ(p->ilTable.nBuckets, 5 + (40 << 3));
    EXPECT_EQ(p->ilTable.shiftMid, 3);
    EXPECT_EQ(p->ilTable.count, 0);
    ASSERT_EQ(createTable(p, TABLE_ILT, 2600), 0);
    // Sizing takes weeks as the high range, items as the middle and locations as the low one: 5 +
    // 6656 + 320 = 6981.
    EXPECT_EQ(p->iltTable.nBuckets, 5 + (13 << 9) + (40 << 3));
    EXPECT_EQ(p->iltTable.shiftHigh, 9);
    EXPECT_EQ(p->iltTable.shiftMid, 3);
    ASSERT_EQ(createTable(p, TABLE_CROSS_ELAST, 10), 0);
    // groups 3 (high), attributes 2 (mid: 2 bits), items 40 (low: 6 bits)
    EXPECT_EQ(p->crossElastTable.shiftMid, 6);
    EXPECT_EQ(p->crossElastTable.shiftHigh, 8);
    // 40 + 768 + 128 = 936 buckets. The high shift of 8 is the 6 bits of the items plus the 2 bits
    // of the attributes.
    EXPECT_EQ(p->crossElastTable.nBuckets, 40 + (3 << 8) + (2 << 6));
    ASSERT_EQ(createTable(p, TABLE_VALUE_MEMBERS, 10), 0);
    // the value range is 20: 5 bits
    EXPECT_EQ(p->valueMemberTable.shiftMid, 5);
    EXPECT_EQ(p->valueMemberTable.shiftHigh, 7);
    EXPECT_EQ(p->valueMemberTable.nBuckets, 20 + (3 << 7) + (2 << 5));
}

// --- item-location and item-location-week tables --------------------------------

TEST(IlTable, NewNodeInitialValues) {
    TestHost host;
    planProblem *p = host.problem();
    p->nItems = 4;
    p->nLocations = 3;
    ASSERT_EQ(createTable(p, TABLE_IL, 4), 0);
    // After item and location the arguments are current price, reference price, cost, base
    // forecast, inventory and VAT rate. Each value differs from the others here, so two swapped
    // arguments would show up in the checks below.
    ASSERT_EQ(ilAdd(p, 2, 1, 9.5, 11.0, 4.25, 3.0, 0.0, 0.175), 0);
    ASSERT_EQ(ilAdd(p, 3, 2, 5.0, 6.0, 1.0, 0.0, -1.0, 0.0), 0);
    ilNode *a = ilFind(p, 2, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->itemIdx, 2);
    EXPECT_EQ(a->locIdx, 1);
    EXPECT_EQ(a->curPrice, 9.5);
    // The working price starts as the current price, while planPrice starts at -1 because 0 could
    // be read as a real price.
    EXPECT_EQ(a->price, 9.5);
    EXPECT_EQ(a->planPrice, -1.0);
    EXPECT_EQ(a->planPriceKind, 0);
    EXPECT_EQ(a->refPrice, 11.0);
    EXPECT_EQ(a->cost, 4.25);
    EXPECT_EQ(a->baseFcst, 3.0);
    EXPECT_EQ(a->inventory, 0.0);
    EXPECT_EQ(a->vat, 0.175);
    // -1 stands for no model group, since 0 is a valid index.
    EXPECT_EQ(a->modelGroupIdx, -1);
    EXPECT_EQ(a->modelType, 0);
    EXPECT_EQ(a->discount, 0.0);
    EXPECT_EQ(a->decisionFlag, 0);
    EXPECT_EQ(a->salesAvg, 0.0);
    EXPECT_EQ(a->miscAdjIndex, 0.0);
    EXPECT_EQ(a->stockOut, 1); // inventory 0
    ilNode *b = ilFind(p, 3, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->stockOut, 0); // inventory not given
    EXPECT_EQ(p->ilTable.count, 2);
    // Three locations take 2 bits, so the key is (2 << 2) + 1 = 9. The pair has no high part.
    EXPECT_TRUE(inChain(p->ilTable, bucketOf(p->ilTable, 0, 2, 1), a));
}

TEST(IlTable, StockOutBoundaries) {
    // A pair counts as out of stock when its inventory lies above -1e-7 and not above 1e-7. The
    // upper end belongs to the range and the lower end does not. Clearly negative values mean that
    // no inventory was given, so they do not set the flag.
    const std::pair<double, int32_t> cases[] = {
        {1e-7, 1}, {-0.5e-7, 1}, {-1e-7, 0}, {2e-7, 0}, {5.0, 0}, {-3.0, 0}};
    for (const auto &[inventory, stockOut] : cases) {
        TestHost host;
        planProblem *p = host.problem();
        p->nItems = p->nLocations = 1;
        ASSERT_EQ(createTable(p, TABLE_IL, 1), 0);
        ASSERT_EQ(ilAdd(p, 0, 0, 1.0, 1.0, 0.0, 0.0, inventory, 0.0), 0);
        EXPECT_EQ(ilFind(p, 0, 0)->stockOut, stockOut) << inventory;
    }
}

TEST(IlTable, DuplicatePairKeepsTheFirstAndDropUnlinksOnlyThePair) {
    TestHost host;
    planProblem *p = host.problem();
    p->nItems = 1000;
    p->nLocations = 2;
    ASSERT_EQ(createTable(p, TABLE_IL, 8), 0);
    ASSERT_EQ(ilAdd(p, 0, 0, 1.0, 1.0, 0.0, 0.0, -1.0, 0.0), 0);
    // The second add reports 3 and changes nothing: the price stays 1.0 and no slot is used.
    EXPECT_EQ(ilAdd(p, 0, 0, 2.0, 2.0, 0.0, 0.0, -1.0, 0.0), 3);
    EXPECT_EQ(ilFind(p, 0, 0)->curPrice, 1.0);
    EXPECT_EQ(p->ilTable.count, 1);

    // Three pairs in one chain (keys beyond the item range share buckets
    // with keys inside it): drop the middle one.
    const packedTable &t = p->ilTable;
    std::vector<std::pair<int32_t, int32_t>> same;
    // With 1000 items and 2 locations there are 2 + (1000 << 2) = 4002 buckets, and the pair (5,
    // 1) has key 21. The keys 8025 and 16029 leave the same remainder, which makes (2006, 1) and
    // (4007, 1) the other two pairs. The search limit of 20000 items is well beyond them.
    int32_t target = bucketOf(t, 0, 5, 1);
    for (int32_t i = 0; i < 20000 && same.size() < 3; i++)
        for (int32_t l = 0; l < 2 && same.size() < 3; l++)
            if (bucketOf(t, 0, i, l) == target) same.push_back({i, l});
    ASSERT_EQ(same.size(), 3u) << "the fixture needs three keys in one bucket";
    for (auto [i, l] : same) ASSERT_EQ(ilAdd(p, i, l, 1.0, 1.0, 0.0, 0.0, -1.0, 0.0), 0);
    // The pointer is taken before the drop because the pair can no longer be looked up afterwards,
    // and the check on the remaining record needs it.
    ilNode *middle = ilFind(p, same[1].first, same[1].second);
    EXPECT_EQ(dropIlPair(p, same[1].first, same[1].second), 0);
    EXPECT_EQ(ilFind(p, same[1].first, same[1].second), nullptr);
    // Both neighbours must still be reachable. An unlink that failed to join the two sides of the
    // chain would lose one of them.
    EXPECT_NE(ilFind(p, same[0].first, same[0].second), nullptr);
    EXPECT_NE(ilFind(p, same[2].first, same[2].second), nullptr);
    EXPECT_EQ(middle->itemIdx, same[1].first); // the record stays in the array
    EXPECT_EQ(dropIlPair(p, 999, 1), 0);       // absent pair: nothing happens
}

TEST(IlTable, WithoutTableOrBeyondCapacity) {
    TestHost host;
    planProblem *p = host.problem();
    EXPECT_EQ(ilFind(p, 0, 0), nullptr);
    EXPECT_EQ(iltFind(p, 0, 0, 0), nullptr);
    EXPECT_EQ(dropIlPair(p, 0, 0), 0);
    // Searching or dropping without a table is harmless, but adding is an error and returns 5.
    EXPECT_EQ(ilAdd(p, 0, 0, 1.0, 1.0, 0.0, 0.0, -1.0, 0.0), 5);
    p->nItems = 3;
    p->nLocations = 1;
    // Unlike the identifier maps, this table takes its capacity from the count given here: 2
    // entries, although 3 items at 1 location would make 3 pairs.
    ASSERT_EQ(createTable(p, TABLE_IL, 2), 0);
    EXPECT_EQ(ilAdd(p, 0, 0, 1.0, 1.0, 0.0, 0.0, -1.0, 0.0), 0);
    EXPECT_EQ(ilAdd(p, 1, 0, 1.0, 1.0, 0.0, 0.0, -1.0, 0.0), 0);
    // A third node does not fit the entry array: refused, nothing written.
    EXPECT_EQ(ilAdd(p, 2, 0, 1.0, 1.0, 0.0, 0.0, -1.0, 0.0), 5);
    EXPECT_EQ(ilFind(p, 2, 0), nullptr);
    EXPECT_EQ(p->ilTable.count, 2);
}

TEST(IltTable, HashPutsLocationHighAndWeekLow) {
    TestHost host;
    planProblem *p = host.problem();
    p->nItems = 40;
    p->nLocations = 5;
    p->nWeeks = 13;
    ASSERT_EQ(createTable(p, TABLE_ILT, 100), 0);
    // The order is item, location, week, base forecast and price factor. The three indexes differ,
    // so a mixed-up order cannot pass unnoticed.
    ASSERT_EQ(iltAdd(p, 7, 3, 11, 42.0, 0.7), 0);
    iltNode *n = iltFind(p, 7, 3, 11);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->itemIdx, 7);
    EXPECT_EQ(n->locIdx, 3);
    EXPECT_EQ(n->weekIdx, 11);
    EXPECT_EQ(n->baseFcst, 42.0);
    EXPECT_EQ(n->priceFactor, 0.7);
    // Demand starts at 0 and not at the base forecast, so code that reads it needs an evaluation
    // to have run first.
    EXPECT_EQ(n->demand, 0.0);
    EXPECT_EQ(n->prevDemand, 0.0);
    EXPECT_EQ(n->weekCost, 0.0);
    EXPECT_EQ(n->assignBits, 0);
    EXPECT_EQ(n->supportBits, 0);
    // (location << shiftHigh) + (item << shiftMid) + week
    EXPECT_TRUE(inChain(p->iltTable, bucketOf(p->iltTable, 3, 7, 11), n));
    EXPECT_EQ(iltFind(p, 3, 7, 11), nullptr);
    EXPECT_EQ(iltFind(p, 7, 3, 10), nullptr);
    EXPECT_EQ(iltAdd(p, 7, 3, 11, 1.0, 1.0), 3);
    EXPECT_EQ(iltFind(p, 7, 3, 11)->baseFcst, 42.0);
    EXPECT_EQ(p->iltTable.count, 1);
}

// --- elasticity tables ------------------------------------------------------------------

TEST(OwnElast, BeforeTheTableExists) {
    TestHost host;
    planProblem *p = host.problem();
    EXPECT_EQ(setOwnElast(p, 0, 0, 0, 1.5), 5);
    // Comparing the whole list requires exactly one message with exactly this wording.
    EXPECT_EQ(host.errors(), (std::vector<std::string>{
                                 "ERROR: Add own elasticity node to hash table before the hash "
                                 "table is created."}));
    EXPECT_EQ(ownElastFind(p, 0, 0), nullptr);
}

TEST(OwnElast, SetsColumnsOfOneEntryPerPair) {
    TestHost host;
    planProblem *p = host.problem();
    p->nItems = 3;
    p->nLocations = 2;
    p->nSupportLevels = 3;
    // Room for 2 pairs with 3 support levels each, which makes 6 values in the shared block.
    ASSERT_EQ(createTable(p, TABLE_OWN_ELAST, 2), 0);
    EXPECT_EQ(setOwnElast(p, 2, 1, 0, -1.5), 0);
    EXPECT_EQ(setOwnElast(p, 2, 1, 2, 0.25), 0);
    EXPECT_EQ(setOwnElast(p, 0, 1, 1, 3.0), 0);
    // Setting a level again replaces its value and takes no new entry, so the count below is 2
    // after four calls.
    EXPECT_EQ(setOwnElast(p, 2, 1, 0, -2.5), 0); // overwrites
    EXPECT_EQ(p->ownElastTable.count, 2);
    ownElastEntry *e = ownElastFind(p, 2, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->values[0], -2.5);
    // Level 1 was never set for this pair and reads as 0.
    EXPECT_EQ(e->values[1], 0.0);
    EXPECT_EQ(e->values[2], 0.25);
    ownElastEntry *f = ownElastFind(p, 0, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->values[1], 3.0);
    // The value arrays are consecutive slices of one block.
    EXPECT_EQ(e->values, p->ownElastTable.valueBlock);
    // The second pair starts 3 values into the block, one slice per entry in the order in which
    // the pairs were first added.
    EXPECT_EQ(f->values, p->ownElastTable.valueBlock + 3);
    EXPECT_EQ(ownElastFind(p, 1, 2), nullptr);
    // A third pair does not fit; a column outside the levels is refused.
    EXPECT_EQ(setOwnElast(p, 1, 0, 0, 1.0), 5);
    // Valid levels are 0 to 2. Level 3 of this pair would land on the first value of the next
    // pair's slice, so it must be refused.
    EXPECT_EQ(setOwnElast(p, 2, 1, 3, 1.0), 5);
    // Created once: a second call keeps the entries.
    EXPECT_EQ(createTable(p, TABLE_OWN_ELAST, 10), 0);
    EXPECT_EQ(ownElastFind(p, 2, 1), e);
}

TEST(CrossElast, OneEntryPerKeyKeepsItsModelType) {
    TestHost host;
    planProblem *p = host.problem();
    p->nItems = 10;
    p->nModelGroups = 4;
    p->nAttributes = 3;
    p->nSupportLevels = 2;
    ASSERT_EQ(createTable(p, TABLE_CROSS_ELAST, 5), 0);
    EXPECT_EQ(setCrossElast(p, 3, 2, 9, 1, 0, 0.5), 0);
    // Same key with another model type: the value goes into level 1 of the existing entry, and the
    // type 2 is ignored because the first call fixed it at 1.
    EXPECT_EQ(setCrossElast(p, 3, 2, 9, 2, 1, 0.75), 0);
    // Swapping the first two parts makes a different key and a separate entry.
    EXPECT_EQ(setCrossElast(p, 2, 3, 9, 2, 1, 0.1), 0);
    crossElastEntry *e = crossElastFind(p, 3, 2, 9);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->modelType, 1);
    EXPECT_EQ(e->values[0], 0.5);
    EXPECT_EQ(e->values[1], 0.75);
    crossElastEntry *f = crossElastFind(p, 2, 3, 9);
    ASSERT_NE(f, nullptr);
    EXPECT_NE(f, e);
    EXPECT_EQ(f->values[0], 0.0);
    EXPECT_EQ(crossElastFind(p, 3, 9, 2), nullptr);
    // Items take 4 bits and attributes 2, so the key is (3 << 6) + (2 << 4) + 9 = 233.
    EXPECT_TRUE(inChain(p->crossElastTable, bucketOf(p->crossElastTable, 3, 2, 9), e));
}

TEST(ValueMembers, ListsItemsOncePerKey) {
    TestHost host;
    planProblem *p = host.problem();
    p->nItems = 10;
    p->nModelGroups = 2;
    p->nAttributes = 2;
    ASSERT_EQ(createTable(p, TABLE_VALUE_MEMBERS, 5), 0);
    EXPECT_EQ(addValueMember(p, 1, 0, 4, 7), 0);
    EXPECT_EQ(addValueMember(p, 1, 0, 4, 2), 0);
    EXPECT_EQ(addValueMember(p, 1, 0, 4, 7), 3);
    // Item 7 is already listed under attribute 0, but duplicates are only refused within one key.
    EXPECT_EQ(addValueMember(p, 1, 1, 4, 7), 0);
    valueMembers *m = valueMembersFind(p, 1, 0, 4);
    ASSERT_NE(m, nullptr);
    std::vector<int32_t> items;
    for (intNode *n = m->items; n; n = n->next) items.push_back(n->value);
    EXPECT_EQ(items, (std::vector<int32_t>{2, 7})); // newest first
    // findInList returns the node that holds the value, here the second of the list, and null when
    // there is none.
    EXPECT_EQ(findInList(m->items, 7), m->items->next);
    EXPECT_EQ(findInList(m->items, 3), nullptr);
    EXPECT_EQ(findInList(nullptr, 3), nullptr);
    EXPECT_NE(valueMembersFind(p, 1, 1, 4), nullptr);
    EXPECT_EQ(valueMembersFind(p, 0, 1, 4), nullptr);
}

// --- lookups by name --------------------------------------------------------------------

TEST(NameLookup, SupportLevelsAttributesAndValues) {
    TestHost host;
    planProblem *p = host.problem();
    supportLevel levels[3];
    setName(levels[0].name, "PRICE");
    setName(levels[1].name, "DISPLAY");
    setName(levels[2].name, "DISPLAY");
    // The problem only points at the arrays of this test, so the later change to levels[2] is
    // visible to the lookups at once.
    p->supportLevels = levels;
    p->nSupportLevels = 3;
    EXPECT_EQ(findSupportLevel(p, "DISPLAY"), 1); // the first equal one
    // Trailing blanks do not matter, since the stored names are padded with them. Leading blanks,
    // case and shortened names do, as the next checks show.
    EXPECT_EQ(findSupportLevel(p, "PRICE   "), 0);
    EXPECT_EQ(findSupportLevel(p, " PRICE"), -1); // not left-aligned here
    EXPECT_EQ(findSupportLevel(p, "price"), -1);  // case matters
    EXPECT_EQ(findSupportLevel(p, "PRIC"), -1);

    // Names of 40 characters: only 39 count.
    std::string long39(39, 'A');
    setName(levels[2].name, long39.c_str());
    // The 40th character, the B, is cut off before the comparison, so the longer name still finds
    // level 2.
    EXPECT_EQ(findSupportLevel(p, (long39 + "B").c_str()), 2);

    char valueA[40], valueB[40];
    setName(valueA, "A");
    setName(valueB, "B");
    char *values[2] = {valueA, valueB};
    attrDef attrs[2];
    setName(attrs[0].name, "BRAND");
    attrs[0].nValues = 2;
    attrs[0].valueNames = values;
    setName(attrs[1].name, "SIZE");
    attrs[1].nValues = 0;
    attrs[1].valueNames = nullptr;
    p->attributes = attrs;
    p->nAttributes = 2;
    EXPECT_EQ(findAttribute(p, "SIZE"), 1);
    EXPECT_EQ(findAttribute(p, "COLOUR"), -1);
    EXPECT_EQ(findAttributeValue(p, 0, "B"), 1);
    EXPECT_EQ(findAttributeValue(p, 0, "C"), -1);
    // An attribute without values has a null list, and its count of 0 must keep the lookup from
    // reading it.
    EXPECT_EQ(findAttributeValue(p, 1, "A"), -1);
    // Index 2 is one past the last attribute. It and -1 both answer -1, so the result of a failed
    // findAttribute can be passed on directly.
    EXPECT_EQ(findAttributeValue(p, 2, "A"), -1);
    EXPECT_EQ(findAttributeValue(p, -1, "A"), -1);
}
