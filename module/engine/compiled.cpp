// The compiled evaluation: building the flat arrays, the evaluation of a set
// of pairs, the sums, and the main and candidate states.
//
// Every computation below repeats, operation for operation, what the
// evaluation through the keyed tables does (engine/evaluate.cpp); where a
// value is taken out of a loop, it is the very value the loop would compute.
#include "engine/compiled.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "engine/parallel.h"
#include "engine/pricing.h"
#include "engine/search.h"
#include "engine/support.h"
#include "store/codes.h"
#include "store/ids.h"
#include "store/services.h"
#include "store/slots.h"
#include "store/tables.h"

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Target positions between two stored partial sums of a rule's scope.
constexpr int32_t kTargetStride = 16;
// Problems of at least this many rows evaluate the main state on the run's
// threads, on at most kMaxEvalThreads of them.
constexpr int32_t kParallelRows = 200000;
// Also the size of the per-thread scratch pointer arrays in evaluateAllMain, so the thread count
// there is held below it no matter how many threads the run has.
constexpr int32_t kMaxEvalThreads = 64;

// Candidates summed together in one pass over the rows they share.
constexpr int32_t kLanes = kCandLanes;
// The lane bodies take four candidates per vector: two vectors with AVX2 make the eight of kLanes,
// and one vector without it makes four, which is where candGroupSums splits a larger group.
// Another lane count needs both of those changed along with it.
static_assert(kLanes == 8, "the lane sums hold eight candidates");

// The problem as flat arrays, filled by buildEngine and shared by the main state and the candidate
// states. Evaluations read it, with a few exceptions: the price effects kept in rowPlanFactor,
// which main evaluations write, and the units and bounds, which are built on first use. Its blocks
// come from the arena and are not given back one by one.
struct evalLayout {
    int32_t nItems, nLocs, nWeeks, nLevels, priceIdx;
    int32_t nPairs, nRows, nGroups, nCandGroups, nTargets;
    int32_t vehicleType;
    bool share, inventory, vat, costByTime, unitVolume;
    bool crossCompiled;     // cross terms built (COMPACTCROSSEFFECT was 1)
    bool historyDependent;  // a demand carries over between evaluations
    const pairIndex *index;

    // Pairs, in index order.
    int32_t *pairCand;      // candidate group of the item, -1
    // Kept apart from pairShare because a pair can belong to a model group whose share arrays are
    // missing. The cross terms and the adjustment sums written back go by this field, while the
    // share step goes by pairShare.
    int32_t *pairGroup;     // model group, -1
    int32_t *pairShare;     // model group when it has its share arrays, -1
    int32_t *pairModelType;
    uint8_t *pairOrig;
    uint8_t *pairInitStock;
    uint8_t *pairPriceOn;   // own model: a price effect applies
    double *pairPrice, *pairRef, *pairRatio, *pairVat, *pairCost, *pairInventory;
    double *pairSales, *pairMisc, *pairUnitVol, *pairPriceElast;
    const double **pairElast;
    int32_t *pairLocPos;    // position of the pair in (location, item) order

    // Rows, by pair in week order.
    double *rowBase, *rowPf, *rowKappa; // rowKappa only with costs by week
    int32_t *rowAssign, *rowSupport;    // only when some week has an assignment
    double *rowExpAssign;
    int32_t *rowActive;                 // only when promotions carry support
    double *rowExpActive;
    uint8_t *rowActiveOn;
    // The plan-mode price effects of the weeks of pairs that no decision
    // reaches, kept by the first evaluation of the main state that computes
    // them (pairFactorReady); gone with the prices they were computed at.
    double *rowPlanFactor;
    // Set by evalPair once all weeks of the pair have been computed, and cleared by
    // bindEvalPrices. While it is set, ownDemand takes the effect from rowPlanFactor without
    // calling pow or exp.
    uint8_t *pairFactorReady;

    // Cross effects (only when built), and the target pairs that read a pair.
    crossTerms *cross;
    // Readers of pair v are readers[readerStart[v]] up to readers[readerStart[v + 1]]. This is
    // factorPair turned round: it answers whose demand must be computed again when the decision
    // state of v changes.
    int32_t *readerStart, *readers;
    int32_t maxFactors;

    // Units for the own-elasticity model [0] and the cross-effect model [1].
    evalUnits units[2];
    bool unitsReady[2];

    // Share groups: the pairs of each model group in (location, item) order.
    int32_t *groupPairStart, *groupPairs;

    // Target rules: the pairs of each rule's scope in summation order, its
    // item members (original items) with the position of their first pair.
    int32_t *tseqStart, *tseq;
    // tmemberPos holds one entry more per rule than tmemberItem, the end of the rule's last
    // member. Member m of rule t therefore starts at tmemberPos[m + t] and ends at tmemberPos[m +
    // 1 + t].
    int32_t *tmemberStart, *tmemberItem, *tmemberPos;
    int32_t *tckStart;      // stored partial sums of each rule, in pairs of doubles

    // Pairs of items with a candidate group, in index order (vendor tiers),
    // and the pairs of each candidate group.
    int32_t nCandPairs;
    int32_t *candPairs;
    int32_t *candPosOf;     // per pair: position among them, -1
    int32_t *candGroupStart, *candGroupPairs;
    // Upper bounds of what a change of one candidate group recomputes, per
    // model [cross]: pairs, rows and share groups.
    int32_t *boundPairs[2], *boundRows[2], *boundGroups[2];
};

// The one complete evaluation kept between calls: state per pair, demand per row, and the running
// totals from which later sums can resume. A main evaluation changes it in place. Candidate states
// lie over it and read it for whatever they did not change, so it must stay still while candidates
// are prepared and summed.
struct evalMain {
    int32_t *flag;
    double *disc;
    uint8_t *stock;
    int32_t *capWeek;       // the week a pair ran out of stock, -1
    double *demand, *prev, *pre;
    // Lets mainEvaluate skip the copy of pre into prev when an earlier evaluation already made
    // them equal and shareStep has kept the recomputed rows in step since.
    bool prevIsPre;         // prev equals pre in every row of a share group

    bool valid;             // holds an evaluation in plan mode
    bool baseMode;
    int32_t crossOn;
    int32_t *keyFlag, *keyPoint; // per candidate group: its decision as evaluated
    int32_t tier;
    double kpi[5];
    double violation;
    // Entry p holds the five totals as they stood before pair p, and the last entry holds the
    // totals of all pairs. A sum that changes from pair p on can start there and still add the
    // same terms in the same order as a full sum, so the floating-point result is the same.
    double *ckE;            // (nPairs + 1) x 5 running totals before each pair
    double *ckU;            // nCandPairs + 1 running units before each candidate pair
    double *ckSmaller, *ckProduct; // rule sums before every kTargetStride positions
    double *totSmaller, *totProduct; // nTargets x (T, R)
    bool ckSmallerValid, ckProductValid;
    // Work space of the evaluations of the main state.
    uint8_t *mark, *itemMark, *unitMark;
    int32_t *list, *unitList;
    double *cum, *crossScratch;
};

// A candidate plan as a thin layer over the main state. The pairs it recomputes get a slot with
// their own decision, stock and rows, and slotOf leads from pair to slot. A pair at -1 is read
// from the main state. Between candidates the index and mark arrays are back at -1 and 0, which
// clearChanges sees to.
struct candState {
    int32_t capPairs, capRows, capGroups;
    int32_t *slotOf;        // per pair, -1
    int32_t *gslotOf;       // per model group, -1
    uint8_t *itemMark;      // per item
    int32_t nSlots;
    int32_t *slotPair, *slotRow, *flag, *capWeek;
    double *disc;
    uint8_t *stock;
    double *demand;
    int32_t nGSlots;
    int32_t *gslotGroup, *gActive;
    double *gMisc, *gArrays;   // per group slot: nWeeks x (3 + nLevels)
    int32_t *sorted;        // slots by pair
    int32_t *unitList;
    int32_t nUnitList;
    uint8_t *unitMark;      // per unit
    double *crossRows;      // maxFactors x nLevels
    double *cum;            // capPairs running demands of the inventory cap
    double *totals;         // nTargets x (T, R) of the violation
    // A prepared candidate: its pairs evaluated, its vendor tier, and the
    // first pair its totals must be summed again from.
    int32_t nListed;
    int32_t tier;
    int32_t p0;
    uint8_t *laneMark;      // per pair: listed by some candidate of the group (the group's first state)
};

namespace {

// ---------------------------------------------------------------------------
// Memory
// ---------------------------------------------------------------------------

// A zero-filled block of the problem pool; nothing is marked when it cannot
// be had.
// The compiled evaluation's memory: blocks carved from chunks of the
// problem pool (a block of its own for large requests), zero-filled, kept
// until the run ends; nothing is marked when memory runs out.
constexpr int64_t kArenaChunk = 256 * 1024;

// Requests of 64 KiB and more get a block of their own, smaller ones are cut from the current
// chunk. When a request does not fit in what is left, a new chunk is started and the rest of the
// old one stays unused. There is no way to give back a single block, so work space belongs in temp
// instead.
void *arenaBlock(planProblem *problem, int64_t bytes) {
    evalEngine *engine = problem->engine;
    // Rounds up to a multiple of 16, so that the next block cut from the chunk is aligned for
    // doubles and pointers too: 20 bytes become (20 + 15) & ~15 = 32.
    bytes = (bytes + 15) & ~(int64_t)15;
    if (bytes >= kArenaChunk / 4)
        return hostAlloc(problem->problemPool, (size_t)bytes, KAV_ALLOC_ZERO);
    // The chunk was zeroed when it was taken and no part of it is handed out twice, so blocks need
    // no clearing here. The builders rely on that for their counters.
    if (!engine->chunk || engine->chunkFill + bytes > kArenaChunk) {
        uint8_t *chunk = (uint8_t *)hostAlloc(problem->problemPool, (size_t)kArenaChunk, KAV_ALLOC_ZERO);
        if (!chunk) return nullptr;
        engine->chunk = chunk;
        engine->chunkFill = 0;
    }
    void *at = engine->chunk + engine->chunkFill;
    engine->chunkFill += bytes;
    return at;
}

// A request for zero elements still takes room for one, so a null result means that memory ran out
// and not that the array is empty. The builders test their arrays on that basis.
template <typename T> T *block(planProblem *problem, int64_t n) {
    return (T *)arenaBlock(problem, (n > 0 ? n : 1) * (int64_t)sizeof(T));
}

// A zero-filled work block for the time of one step of the building; given
// back with tempFree.
template <typename T> T *temp(planProblem *problem, int64_t n) {
    // As in block, an empty request takes one element, so that null can be read as failure.
    int64_t bytes = (n > 0 ? n : 1) * (int64_t)sizeof(T);
    return (T *)hostAlloc(problem->workPool, (size_t)bytes, KAV_ALLOC_ZERO);
}
inline void tempFree(planProblem *problem, void *p) { hostFree(problem->workPool, p); }

double supportSum(const evalLayout *L, const double *e, int32_t bits) {
    return supportSumOver(L->nLevels, L->priceIdx, e, bits);
}

int32_t activeSupportOf(planProblem *problem, const int32_t *locMask, int32_t assign, int32_t k,
                        int32_t w) {
    return activeSupportSet(problem, assign, k, w, locMask[k]);
}

// Equality of bits is stricter than ==: 0.0 and -0.0 count as different, and a NaN equals its own
// copy. Where it reports equality, a kept result is exactly the one that would be computed again.
inline uint64_t bitsOf(double x) { return std::bit_cast<uint64_t>(x); }

// The price effect of ratio rr: r^e (LOG-LOG) or exp((r - 1) e); the last
// ratio and its factor are kept, since most weeks of a pair share them.
struct priceMemo {
    uint64_t rr;
    double factor;
    bool valid;
};

// The memo records neither e nor the model, so one memo must not be carried from one pair to
// another. With rr = 0.8 and e = -2 the log-log form gives 0.8^-2 = 1.5625 and the other form
// exp(0.4), about 1.4918.
inline double priceEffect(double rr, double e, bool logLog, priceMemo *memo) {
    if (memo->valid && memo->rr == bitsOf(rr)) return memo->factor;
    double f = logLog ? std::pow(rr, e) : std::exp((rr - 1.0) * e);
    memo->rr = bitsOf(rr);
    memo->factor = f;
    memo->valid = true;
    return f;
}

// ---------------------------------------------------------------------------
// Evaluation context: where a pair's state and rows are read and written
// ---------------------------------------------------------------------------

struct evalCtx {
    // Names the layers an evaluation works on. With C set, reads go to the candidate's slot first
    // and fall back to M, and writes are meant for listed pairs. With C null, reads and writes
    // both go to M.
    planProblem *problem;
    const evalLayout *L;
    evalMain *M;
    candState *C;           // NULL: the main state is evaluated in place
    bool plan;
    bool cross;
    int keepSaved;
    int32_t threads = 1;    // for a main state evaluated in full
};

// Gives -1 both for a main evaluation and for a pair the candidate has not listed. The accessors
// below treat the two alike and use the main state.
inline int32_t slotOf(const evalCtx *x, int32_t p) { return x->C ? x->C->slotOf[p] : -1; }

inline int32_t flagOf(const evalCtx *x, int32_t p) {
    int32_t s = slotOf(x, p);
    return s >= 0 ? x->C->flag[s] : x->M->flag[p];
}
inline double discOf(const evalCtx *x, int32_t p) {
    int32_t s = slotOf(x, p);
    return s >= 0 ? x->C->disc[s] : x->M->disc[p];
}
inline uint8_t stockOf(const evalCtx *x, int32_t p) {
    int32_t s = slotOf(x, p);
    return s >= 0 ? x->C->stock[s] : x->M->stock[p];
}
// For a candidate the pair must already have a slot, since without one the write would land in the
// main state that other workers are reading. evaluateChanges keeps to this: it evaluates listed
// pairs and units, and closeChanges has listed all pairs of those units.
inline void setStock(evalCtx *x, int32_t p, uint8_t v, int32_t week) {
    int32_t s = slotOf(x, p);
    if (s >= 0) {
        x->C->stock[s] = v;
        x->C->capWeek[s] = week;
    } else {
        x->M->stock[p] = v;
        x->M->capWeek[p] = week;
    }
}
// Points at the pair's first row, not at row 0 of the problem. A row number r from the index has
// to be used as r - rowStart[p], which works for a candidate's slot and for the main state alike.
inline double *rowsOf(const evalCtx *x, int32_t p) {
    int32_t s = slotOf(x, p);
    return s >= 0 ? x->C->demand + x->C->slotRow[s] : x->M->demand + x->L->index->rowStart[p];
}
inline const double *rowsOf(const evalMain *M, const candState *C, const evalLayout *L,
                            int32_t p) {
    int32_t s = C ? C->slotOf[p] : -1;
    return s >= 0 ? C->demand + C->slotRow[s] : M->demand + L->index->rowStart[p];
}

// The share arrays of model group g: the group record's own in place, or a
// candidate's copies.
struct groupArrays {
    double *memberDemand, *supportDemand, *groupDemand, *shareRatio;
    double *misc;
    int32_t *active;
};

// For a candidate, group g must have a slot from addGroupSlot, or the offset would be computed
// from -1. The pointers are good until the slots are cleared, and for the main state they lead
// straight into the model group's record.
groupArrays arraysOf(const evalCtx *x, int32_t g) {
    groupArrays a;
    if (x->C) {
        int32_t s = x->C->gslotOf[g];
        const int32_t nW = x->L->nWeeks;
        // A slot is one run of nWeeks x (3 + nLevels) doubles: member demand, group demand, share
        // ratio, then the support levels. With 4 weeks and 2 levels a slot takes 20, so slot 1
        // starts at 20, its share ratios at 28 and its support levels at 32.
        double *base = x->C->gArrays + (int64_t)s * nW * (3 + x->L->nLevels);
        a.memberDemand = base;
        a.groupDemand = base + nW;
        a.shareRatio = base + 2 * nW;
        a.supportDemand = base + 3 * nW;
        a.misc = &x->C->gMisc[s];
        a.active = &x->C->gActive[s];
    } else {
        modelGroup *group = &x->problem->modelGroups[g];
        a.memberDemand = group->memberDemand;
        a.supportDemand = group->supportDemand;
        a.groupDemand = group->groupDemand;
        a.shareRatio = group->shareRatio;
        a.misc = &group->miscAdjSum;
        a.active = &group->activeCount;
    }
    return a;
}

// ---------------------------------------------------------------------------
// Decisions
// ---------------------------------------------------------------------------

// The part of the decision vector that sets the pairs of candidate group g:
// the group's decision as an integer and the first chosen grid point (-1).
void groupKey(const planProblem *problem, const double *decision, int32_t g, int32_t *flag,
              int32_t *point) {
    const int32_t vt = problem->vehicleType;
    const bool supports = vt == VEHICLE_SUPPORTONLY || vt == VEHICLE_PRICEANDSUPPORT;
    *flag = supports ? truncId(decision[g]) : 0;
    *point = -1;
    // The grid points are looked at for a decision of exactly 1.0 and a vehicle that moves prices.
    // In all other cases the point stays -1, and whatever the vector holds in the grid part for
    // this group has no influence on the key.
    if (decision[g] == 1.0 && vt != VEHICLE_SUPPORTONLY && problem->gridStart &&
        problem->candRules) {
        for (int32_t q = problem->gridStart[g]; q < problem->gridStart[g + 1]; ++q) {
            if (decision[problem->nCandGroups + q] == 1.0) {
                *point = q;
                // The first chosen point counts. Two vectors that differ in later points of the
                // same group get the same key and are treated as the same plan for it.
                break;
            }
        }
        // A promoted group without a chosen point keeps a key of its own.
        if (*point < 0) *point = -2;
    }
}

// The decision state of pair p under group key (flag, point).
void pairState(const planProblem *problem, const evalLayout *L, int32_t p, int32_t keyFlag,
               int32_t keyPoint, int32_t *flag, double *disc) {
    *flag = keyFlag;
    // Both -1 and -2 leave the discount at zero. The two keys differ so that the change between
    // them is noticed, although the discount they produce is the same.
    double discount = 0.0;
    if (keyPoint >= 0) {
        double point = problem->gridPoints[keyPoint];
        double price = L->pairPrice[p];
        // Turns the grid point into a fraction of the price. For a price of 10, a percent point of
        // 0.2, a new price of 8 (1 - 8/10) and an amount off of 2 (2/10) come to a discount of
        // 0.2, apart from rounding.
        switch (problem->candRules[L->pairCand[p]].prValType) {
        case PRVAL_PERCENT: discount = point; break;
        case PRVAL_PRICE: discount = 1.0 - point / price; break;
        case PRVAL_AMOUNT: discount = point / price; break;
        default: discount = 0.0; break;
        }
    }
    *disc = discount;
}

// ---------------------------------------------------------------------------
// Demand of one week of one pair
// ---------------------------------------------------------------------------

// The own-elasticity model for row r of pair p.
inline double ownDemand(const evalCtx *x, int32_t p, int32_t r, int32_t flag, double disc,
                        priceMemo *memo) {
    const evalLayout *L = x->L;
    // A pair without an entry of own elasticities sells its base forecast, whatever the plan says
    // about support or price.
    if (!L->pairElast[p]) return L->rowBase[r];
    double demand = L->rowBase[r];
    if (x->plan) {
        // The initial assignment counts while the pair is not decided (flag 0), and the support of
        // the promotion replaces it once it is. The two factors therefore exclude each other for a
        // row.
        if (L->rowAssign && L->rowAssign[r] > 0 && flag == 0) demand = demand * L->rowExpAssign[r];
        if (flag != 0 && L->rowActiveOn && L->rowActiveOn[r]) demand = demand * L->rowExpActive[r];
    }
    if (L->pairPriceOn[p]) {
        // rowPlanFactor was computed with a discount of zero, which is right here because the flag
        // is set for pairs without a candidate group and those get disc 0.0 in plan mode.
        if (x->plan && L->pairFactorReady[p]) return demand * L->rowPlanFactor[r];
        double rr = L->pairRatio[p];
        // The week's own price factor and the plan's discount do not add up: the lower of the two
        // applies. With a ratio of 0.9, a factor of 1.0 and a discount of 0.2, rr becomes 0.9 x
        // 0.8 = 0.72.
        if (x->plan) rr = rr * smaller(L->rowPf[r], 1.0 - disc);
        const double f =
            priceEffect(rr, L->pairPriceElast[p], L->pairModelType[p] == MODEL_LOGLOG, memo);
        // Stored by main evaluations alone, because the array belongs to the shared layout and
        // candidates run side by side. Threads of one main evaluation do not collide here, since a
        // pair's rows are computed by one thread.
        if (x->plan && !x->C && L->pairCand[p] < 0) L->rowPlanFactor[r] = f;
        demand = demand * f;
    }
    return demand;
}

// The cross-effect rows of target pair p for the current stock-outs.
const double *crossRows(const evalCtx *x, int32_t p, double *scratch) {
    const evalLayout *L = x->L;
    const crossTerms *ct = &L->cross[p];
    // Set when the inventory cap is off and the rows cannot change. Otherwise they depend on which
    // members are in stock at this moment and are built anew in the caller's scratch, which the
    // next call overwrites.
    if (ct->fixedRows) return ct->fixedRows;
    const int32_t nL = L->nLevels;
    memset(scratch, 0, (size_t)ct->nFactors * nL * sizeof(double));
    for (int32_t a = 0; a < ct->nAttrs; ++a) {
        const crossAttrTerm *at = &ct->attrs[a];
        double total = 0.0;
        for (int32_t m = 0; m < at->nMembers; ++m)
            if (!stockOf(x, at->memberPair[m])) total += L->pairSales[at->memberPair[m]];
        // With no sales left among the members in stock there is nothing to share the attribute's
        // effect by, so it is dropped, which also keeps the division below away from zero.
        if (!(total > kEps)) continue;
        for (int32_t m = 0; m < at->nMembers; ++m) {
            int32_t q = at->memberPair[m];
            // A member that is in stock but missing from the group's item list has counted in the
            // total, yet it has no row to write to. The effect is split by sales: for values[l] =
            // 2 and members selling 30 and 10, their rows get 30 x 2 / 40 = 1.5 and 0.5.
            if (stockOf(x, q) || at->memberPos[m] < 0) continue;
            double *row = scratch + (int64_t)at->memberPos[m] * nL;
            for (int32_t l = 0; l < nL; ++l)
                if (std::fabs(at->values[l]) >= kEps) row[l] += L->pairSales[q] * at->values[l] / total;
        }
    }
    // The target's own row is overwritten, not added to: its own elasticities replace anything
    // gathered there. This has to come after the attribute loop.
    if (ct->own && ct->ownPos >= 0)
        memcpy(scratch + (int64_t)ct->ownPos * nL, ct->own, (size_t)nL * sizeof(double));
    return scratch;
}

// The compact cross-effect model for week w of target pair p.
double crossDemand(const evalCtx *x, int32_t p, int32_t r, int32_t w, const double *rows) {
    const evalLayout *L = x->L;
    // Multiplies the target's forecast by one set of factors for each item of its model group at
    // the same location, the target itself among them. It reads the decisions and stock-outs of
    // those pairs but not their demand, so the order in which pairs are computed within a week
    // does not matter.
    const crossTerms *ct = &L->cross[p];
    const int32_t nL = L->nLevels;
    const int32_t pi = L->priceIdx;
    const bool logLog = L->pairModelType[p] == MODEL_LOGLOG;
    double demand = L->rowBase[r];
    for (int32_t j = 0; j < ct->nFactors; ++j) {
        int32_t v = ct->factorPair[j];
        if (v < 0) continue;
        // With the cap on, a pair that ran out in an earlier week stops influencing the others
        // from then on. With the cap off, the stock-out at the start is the one that holds
        // throughout.
        if (L->inventory ? stockOf(x, v) : L->pairInitStock[v]) continue;
        // The factor pair's row of the same week carries its price factor and support. A pair with
        // no record for that week contributes nothing.
        int32_t u = indexRowOf(L->index, L->nWeeks, v, w);
        if (u < 0) continue;
        const double *m = rows + (int64_t)j * nL;
        int32_t flag = flagOf(x, v);
        if (x->plan && L->rowAssign && L->rowAssign[u] > 0 && flag == 0)
            demand = demand * std::exp(supportSum(L, m, L->rowSupport[u]));
        if (x->plan && flag != 0) {
            // rowActive is null when no decision can bring support, and the sum is then taken over
            // an empty set of levels. Sums within kEps of zero are skipped, the same test as
            // buildRows makes for rowActiveOn.
            double s = supportSum(L, m, L->rowActive ? L->rowActive[u] : 0);
            if (std::fabs(s) > kEps) demand = demand * std::exp(s);
        }
        if (pi != -1 && std::fabs(m[pi]) > kEps) {
            double rr = L->pairRatio[v];
            if (x->plan) rr = rr * smaller(L->rowPf[u], 1.0 - discOf(x, v));
            if (logLog)
                demand = demand * std::pow(rr, m[pi]);
            else
                demand = demand * std::exp((rr - 1.0) * m[pi]);
        }
    }
    (void)r;
    return demand;
}

// ---------------------------------------------------------------------------
// Units: the weeks of a set of pairs that are evaluated together
// ---------------------------------------------------------------------------

// The share step of group g in week w over its pairs.
void shareStep(evalCtx *x, int32_t g, int32_t w) {
    // Adds up the demand the members have in week w, works out what the group as a whole should
    // sell, and scales the members to it. It expects the demand of week w of all its members to be
    // in place, and it must run once per evaluation and week, because it overwrites the rows it
    // reads.
    const evalLayout *L = x->L;
    const int32_t nW = L->nWeeks, nL = L->nLevels, pi = L->priceIdx;
    const pairIndex *index = L->index;
    groupArrays a = arraysOf(x, g);
    a.memberDemand[w] = 0.0;
    for (int32_t l = 0; l < nL; ++l) a.supportDemand[(int64_t)l * nW + w] = 0.0;
    const int32_t *pairs = L->groupPairs + L->groupPairStart[g];
    const int32_t nPairs = L->groupPairStart[g + 1] - L->groupPairStart[g];
    for (int32_t n = 0; n < nPairs; ++n) {
        int32_t p = pairs[n];
        int32_t r = indexRowOf(index, nW, p, w);
        if (r < 0) continue;
        // Pairs that are out of stock are not skipped. One that ran out during the evaluation has
        // zeros from then on, but one that was out from the start still has the demand left in its
        // rows, and the scaling at the end of this step changes it again. That is why such
        // problems are marked as history dependent.
        const double demand = rowsOf(x, p)[r - index->rowStart[p]];
        a.memberDemand[w] += demand;
        int32_t flag = flagOf(x, p);
        double disc = discOf(x, p);
        if (pi >= 0) {
            if (x->plan)
                a.supportDemand[(int64_t)pi * nW + w] +=
                    demand * L->pairPrice[p] * smaller(L->rowPf[r], 1.0 - disc) / L->pairRef[p];
            else
                a.supportDemand[(int64_t)pi * nW + w] += demand * L->pairPrice[p] / L->pairRef[p];
        }
        // In base mode no support counts, so the levels other than price stay at the zero they
        // were set to above.
        if (!x->plan) continue;
        int32_t bits = 0;
        int32_t assign = L->rowAssign ? L->rowAssign[r] : 0;
        if (assign > 0 && flag == 0)
            bits = L->rowSupport[r];
        else if (flag != 0)
            bits = L->rowActive ? L->rowActive[r] : 0;
        for (int32_t l = 0; l < nL; ++l)
            if (l != pi && hasLevel(bits, l)) a.supportDemand[(int64_t)l * nW + w] += demand;
    }

    const modelGroup *group = &x->problem->modelGroups[g];
    const double d = a.memberDemand[w];
    // A group that sells next to nothing gets a ratio of zero, which sets its members to zero
    // below and avoids dividing by d.
    if (d <= kEps) {
        a.groupDemand[w] = 0.0;
        a.shareRatio[w] = 0.0;
    } else {
        double base = *a.misc;
        // With miscAdjFlg the adjustment is the average over the members still active: a sum of 6
        // over 3 members gives 2. Without the flag the plain sum is used. A group with no active
        // member gets 0 and not a division by zero.
        if (group->miscAdjFlg != 0) base = *a.active != 0 ? *a.misc / *a.active : 0.0;
        double demand;
        if (pi < 0) {
            demand = base * group->timeShare[w];
        } else {
            // The demand-weighted mean of the members' prices relative to their reference prices.
            // If the members all sell at their reference price, rho is 1 and the price effect f is
            // 1 in both model types.
            double rho = a.supportDemand[(int64_t)pi * nW + w] / d;
            double f = group->modelType == MODEL_LOGLOG ? std::pow(rho, group->shareElast[pi])
                                             : std::exp((rho - 1.0) * group->shareElast[pi]);
            demand = base * group->timeShare[w] * f;
        }
        double s = 0.0;
        for (int32_t l = 0; l < nL; ++l) {
            if (l == pi) continue;
            double level = a.supportDemand[(int64_t)l * nW + w];
            if (level > 0.0) s += group->shareElast[l] * level / d;
        }
        if (std::fabs(s) > kEps) demand = demand * std::exp(s);
        a.groupDemand[w] = demand;
        // Members keep their proportions: with demands of 30 and 10 and a group demand of 20, the
        // ratio is 20 / 40 = 0.5 and the members end at 15 and 5.
        a.shareRatio[w] = demand / d;
    }

    const double ratio = a.shareRatio[w];
    for (int32_t n = 0; n < nPairs; ++n) {
        int32_t p = pairs[n];
        int32_t r = indexRowOf(index, nW, p, w);
        if (r < 0) continue;
        double *q = &rowsOf(x, p)[r - index->rowStart[p]];
        if (!x->C) {
            // Keeps the demand from before the scaling, which is what becomes the saved demand
            // when keepSaved asks for replacement. Candidates leave both arrays alone; batchEnd
            // runs the last plan through the main state, and that sets them.
            x->M->pre[r] = *q;
            if (x->keepSaved == SAVED_DEMAND_REPLACE) x->M->prev[r] = *q;
        }
        *q = *q * ratio;
        // Turns the scaled volume into units, after the ratio has been applied. The inventory cap
        // and the totals work on the result.
        if (L->unitVolume) *q = *q / L->pairUnitVol[p];
    }
}

// The inventory cap of pair p in week w; cum is its running demand.
void capWeek(evalCtx *x, int32_t p, int32_t w, double *cum) {
    const evalLayout *L = x->L;
    const pairIndex *index = L->index;
    // Three cases end here or go on. Inventory within kEps of zero means out of stock from the
    // start, so stockOf already holds. Inventory below that means no cap. A positive amount is
    // checked against the running demand.
    if (stockOf(x, p) || !(L->pairInventory[p] > kEps)) return;
    const int32_t r0 = index->rowStart[p];
    double *rows = rowsOf(x, p);
    int32_t r = indexRowOf(index, L->nWeeks, p, w);
    if (r >= 0) *cum += rows[r - r0];
    double total = *cum;
    if (!(total > L->pairInventory[p])) return;
    // Cuts the week back to what was left: with an inventory of 100, 80 sold before and 30 wanted
    // now, the total is 110 and the row becomes 30 - 10 = 20. Demand that exactly uses up the
    // inventory does not count as running out; the next week with demand then does.
    if (r >= 0) rows[r - r0] = rows[r - r0] - (total - L->pairInventory[p]);
    setStock(x, p, 1, w);
    // The group loses this pair's share of the adjustment from the next week on. The share step of
    // week w has already run and keeps the old sum.
    if (L->share && L->pairShare[p] >= 0) {
        groupArrays a = arraysOf(x, L->pairShare[p]);
        *a.misc -= L->pairMisc[p];
        *a.active -= 1;
    }
    // The rows still hold values of an earlier evaluation. They have to be zeroed because the unit
    // loop no longer computes weeks for this pair, while the share step and the totals go on
    // reading them.
    for (int32_t u = (r >= 0 ? r + 1 : r0); u < index->rowStart[p + 1]; ++u)
        if (index->rowWeek[u] > w) rows[u - r0] = 0.0;
}

// The weeks of one pair alone (no share step; the cap only on its own rows).
void evalPair(evalCtx *x, int32_t p, double *scratch) {
    // Used when pairs do not depend on each other's demand or stock, which buildUnits expresses by
    // nUnits = 0. It touches the pair's own rows and state, so a main evaluation may run it for
    // different pairs on different threads.
    const evalLayout *L = x->L;
    const pairIndex *index = L->index;
    setStock(x, p, L->pairInitStock[p], -1);
    // A pair without stock keeps whatever demand its rows hold; it is neither computed nor zeroed.
    // A candidate therefore needs the main state's rows copied into its slot, as addPair does.
    if (L->pairInitStock[p]) return;
    const int32_t r0 = index->rowStart[p], r1 = index->rowStart[p + 1];
    double *rows = rowsOf(x, p);
    const int32_t flag = flagOf(x, p);
    const double disc = discOf(x, p);
    // Starts empty for the pair, because its elasticity and model type are not part of what the
    // memo compares.
    priceMemo memo = {0, 0.0, false};
    if (!L->inventory) {
        if (x->cross) {
            // Fetched once for all weeks: without the inventory cap no stock-out changes on the
            // way, so the rows of the terms stay the same.
            const double *m = crossRows(x, p, scratch);
            for (int32_t r = r0; r < r1; ++r)
                rows[r - r0] = crossDemand(x, p, r, index->rowWeek[r], m);
        } else if (x->plan && L->pairFactorReady[p]) {
            // A pair no decision reaches, its price effects kept: the demand
            // is the forecast, the support of its initial assignments and
            // the price effect, multiplied in that order.
            const double *base = L->rowBase + r0, *f = L->rowPlanFactor + r0;
            // The plain loops below leave out the tests that ownDemand makes for each row. They
            // have to multiply in the same order as ownDemand, or the last bits of the demand
            // would depend on which path was taken.
            const int32_t n = r1 - r0;
            if (!L->rowAssign) {
                for (int32_t k = 0; k < n; ++k) rows[k] = base[k] * f[k];
            } else {
                const int32_t *assign = L->rowAssign + r0;
                const double *expAssign = L->rowExpAssign + r0;
                for (int32_t k = 0; k < n; ++k) {
                    double demand = base[k];
                    if (assign[k] > 0) demand = demand * expAssign[k];
                    rows[k] = demand * f[k];
                }
            }
        } else {
            for (int32_t r = r0; r < r1; ++r) rows[r - r0] = ownDemand(x, p, r, flag, disc, &memo);
            // Every week's price effect of a pair without decision is kept.
            if (x->plan && !x->C && L->pairCand[p] < 0 && L->pairPriceOn[p] && L->pairElast[p])
                L->pairFactorReady[p] = 1;
        }
        return;
    }
    // With a cap the weeks have to run in order, since the cap of one week depends on the demand
    // of all weeks before it.
    double cum = 0.0;
    int32_t r = r0;
    for (int32_t w = 0; w < L->nWeeks; ++w) {
        if (stockOf(x, p)) break;
        // The rows are in week order but weeks may be missing, so r moves on when its week has
        // been reached. The cap check still runs for the empty weeks, where it adds nothing.
        if (r < r1 && index->rowWeek[r] == w) {
            rows[r - r0] = x->cross ? crossDemand(x, p, r, w, crossRows(x, p, scratch))
                                    : ownDemand(x, p, r, flag, disc, &memo);
            ++r;
        }
        capWeek(x, p, w, &cum);
    }
}

// The weeks of a unit of several pairs, week by week.
void evalUnit(evalCtx *x, const evalUnits *U, int32_t u, double *cum, double *scratch) {
    // Computes pairs that depend on each other, one week at a time for all of them: first their
    // demand, then the share step of the groups, then the cap. cum needs room for the pairs of the
    // unit, and scratch for the cross rows of one target.
    const evalLayout *L = x->L;
    const pairIndex *index = L->index;
    const int32_t *pairs = U->unitPairs + U->unitStart[u];
    const int32_t n = U->unitStart[u + 1] - U->unitStart[u];
    const int32_t *groups = U->unitGroups + U->groupStart[u];
    const int32_t nG = U->groupStart[u + 1] - U->groupStart[u];
    // All stock-outs have to be reset before the first week is computed, since a pair's cross
    // effects read the stock state of other pairs in the unit.
    for (int32_t k = 0; k < n; ++k) {
        setStock(x, pairs[k], L->pairInitStock[pairs[k]], -1);
        cum[k] = 0.0;
    }
    // Cleared here and filled again in week 0, so that capWeek can take pairs out as they run out.
    // For a main evaluation these fields are those of the model group's record itself.
    for (int32_t k = 0; k < nG; ++k) {
        groupArrays a = arraysOf(x, groups[k]);
        *a.misc = 0.0;
        *a.active = 0;
    }
    for (int32_t w = 0; w < L->nWeeks; ++w) {
        for (int32_t k = 0; k < n; ++k) {
            int32_t p = pairs[k];
            if (stockOf(x, p)) continue;
            // Sums the active members once, in the first week. It comes after the stock test, so
            // pairs without stock at the start are left out, and in the unit's pair order, which
            // fixes how the sum rounds.
            if (w == 0 && L->pairShare[p] >= 0) {
                groupArrays a = arraysOf(x, L->pairShare[p]);
                *a.misc += L->pairMisc[p];
                *a.active += 1;
            }
            int32_t r = indexRowOf(index, L->nWeeks, p, w);
            if (r < 0) continue;
            double *rows = rowsOf(x, p);
            if (x->cross) {
                rows[r - index->rowStart[p]] = crossDemand(x, p, r, w, crossRows(x, p, scratch));
            } else {
                // A new memo for each row: the loop goes from pair to pair within a week, and one
                // pair's price effect must not be taken for another's.
                priceMemo memo = {0, 0.0, false};
                rows[r - index->rowStart[p]] = ownDemand(x, p, r, flagOf(x, p), discOf(x, p), &memo);
            }
        }
        if (L->share)
            for (int32_t k = 0; k < nG; ++k) shareStep(x, groups[k], w);
        // The cap comes last so that it sees the scaled demand in units. A stock-out found now
        // influences the other pairs from the next week on, because their demand of this week is
        // already computed.
        if (L->inventory)
            for (int32_t k = 0; k < n; ++k) capWeek(x, pairs[k], w, &cum[k]);
    }
}

// ---------------------------------------------------------------------------
// Sums
// ---------------------------------------------------------------------------

struct kpiAcc {
    // This order is also the order of the five doubles in ckE and of the first index in the lane
    // sums; loadAcc, storeAcc and kpiLanesBody have to agree on it.
    double units, revenue, revExVat, margin, cost;
};

inline void loadAcc(kpiAcc *a, const double *ck) {
    a->units = ck[0];
    a->revenue = ck[1];
    a->revExVat = ck[2];
    a->margin = ck[3];
    a->cost = ck[4];
}
inline void storeAcc(const kpiAcc *a, double *ck) {
    ck[0] = a->units;
    ck[1] = a->revenue;
    ck[2] = a->revExVat;
    ck[3] = a->margin;
    ck[4] = a->cost;
}


// The terms of one pair's weeks added to acc: specialised on the settings
// so that the loop holds only the arithmetic of the totals.
template <bool PLAN, bool VAT, bool BYTIME, bool DEALT>
inline void pairKpiTerms(kpiAcc &acc, const double *rows, const double *pf, const double *kappaRow,
                         int32_t n, double price, double disc, double cost, double onePlusVat,
                         const vendorTier *deal, double *prev) {
    // The discount is the same in all weeks of the pair, so the factor is formed once; the price
    // still differs by week through pf.
    const double omd = 1.0 - disc;
    // The totals in locals: the rows are doubles too, and a store through
    // acc would have to be read back after every row.
    double units = acc.units, revenue = acc.revenue, revExVat = acc.revExVat,
           margin = acc.margin, costs = acc.cost;
    for (int32_t r = 0; r < n; ++r) {
        double kappa = BYTIME ? kappaRow[r] : cost;
        // The deal changes the unit cost and nothing else, so a change of tier moves cost and
        // margin but leaves units and revenue as they were.
        if (DEALT) kappa = dealUnitCost(kappa, deal);
        const double q = rows[r];
        units += q;
        costs += kappa * q;
        double P;
        if (!PLAN) {
            // In base mode the summing pass also saves the demand as the previous demand. It
            // happens for the pairs summed here, the original items, and for the main state, as a
            // candidate passes a null prev.
            if (prev) prev[r] = q;
            P = price;
        } else {
            P = price * smaller(pf[r], omd);
        }
        revenue += q * P;
        if (VAT) {
            // With P = 12, a VAT of 0.2, a unit cost of 6 and q = 10, the margin grows by (12 /
            // 1.2 - 6) x 10 = 40 and the revenue without VAT by 120 / 1.2 = 100. When VAT is off,
            // the revenue without VAT is not added to and stays at zero.
            margin += (P / onePlusVat - kappa) * q;
            revExVat += q * P / onePlusVat;
        } else {
            margin += (P - kappa) * q;
        }
    }
    acc.units = units;
    acc.revenue = revenue;
    acc.revExVat = revExVat;
    acc.margin = margin;
    acc.cost = costs;
}

template <bool PLAN, bool VAT, bool BYTIME>
kpiAcc sumKpisT(const evalCtx *x, int32_t p0, kpiAcc acc, const vendorTier *deal, double *ck) {
    const evalLayout *L = x->L;
    const int32_t *rowStart = L->index->rowStart;
    // Null for a candidate, since several of them may be summing at once and prev belongs to the
    // main state.
    double *prev = x->C ? nullptr : x->M->prev;
    for (int32_t p = p0; p < L->nPairs; ++p) {
        // Stored before the test for original items, so that all pairs have an entry and a later
        // sum may resume at any of them, also at one that adds nothing itself.
        if (ck) storeAcc(&acc, ck + (int64_t)p * 5);
        if (!L->pairOrig[p]) continue;
        const int32_t r0 = rowStart[p], n = rowStart[p + 1] - r0;
        const double *rows = rowsOf(x->M, x->C, L, p);
        const double *kappaRow = BYTIME ? L->rowKappa + r0 : nullptr;
        double *prevRow = prev ? prev + r0 : nullptr;
        const double price = L->pairPrice[p], disc = discOf(x, p);
        const double onePlusVat = 1.0 + L->pairVat[p], cost = L->pairCost[p];
        // The deal applies to items with a candidate group, whether or not this plan promotes
        // them. That is why a new tier makes the totals change from the first candidate pair on.
        if (deal && L->pairCand[p] >= 0)
            pairKpiTerms<PLAN, VAT, BYTIME, true>(acc, rows, L->rowPf + r0, kappaRow, n, price, disc,
                                                  cost, onePlusVat, deal, prevRow);
        else
            pairKpiTerms<PLAN, VAT, BYTIME, false>(acc, rows, L->rowPf + r0, kappaRow, n, price,
                                                   disc, cost, onePlusVat, deal, prevRow);
    }
    // The entry after the last pair holds the finished totals. finishSums takes them from there
    // when no pair has changed.
    if (ck) storeAcc(&acc, ck + (int64_t)L->nPairs * 5);
    return acc;
}

// The five totals of the original items from pair p0 on, starting from acc;
// with ck, the running totals before every pair are stored.
kpiAcc sumKpisFrom(const evalCtx *x, int32_t p0, kpiAcc acc, int32_t tier, double *ck) {
    const evalLayout *L = x->L;
    const vendorTier *deal = tier >= 0 ? &x->problem->vendorTiers[tier] : nullptr;
    // Packs the three settings into one number so that the row loop is compiled without them: plan
    // mode counts 4, VAT 2, weekly cost 1. Plan mode with VAT and a fixed cost is 6.
    const int key = (x->plan ? 4 : 0) | (L->vat ? 2 : 0) | (L->costByTime ? 1 : 0);
    switch (key) {
    case 0: return sumKpisT<false, false, false>(x, p0, acc, deal, ck);
    case 1: return sumKpisT<false, false, true>(x, p0, acc, deal, ck);
    case 2: return sumKpisT<false, true, false>(x, p0, acc, deal, ck);
    case 3: return sumKpisT<false, true, true>(x, p0, acc, deal, ck);
    case 4: return sumKpisT<true, false, false>(x, p0, acc, deal, ck);
    case 5: return sumKpisT<true, false, true>(x, p0, acc, deal, ck);
    case 6: return sumKpisT<true, true, false>(x, p0, acc, deal, ck);
    default: return sumKpisT<true, true, true>(x, p0, acc, deal, ck);
    }
}

// The units of the items with a candidate group from position c0 of the
// candidate pairs on, starting from sum; with ck, the running sums are stored.
double sumTierUnitsFrom(const evalCtx *x, int32_t c0, double sum, double *ck) {
    // Works in positions of candPairs, not in pair numbers; c0 comes from candPosOf. Unlike the
    // KPI sums it does not leave out items that are not original.
    const evalLayout *L = x->L;
    const pairIndex *index = L->index;
    for (int32_t c = c0; c < L->nCandPairs; ++c) {
        if (ck) ck[c] = sum;
        const int32_t p = L->candPairs[c];
        const int32_t n = index->rowStart[p + 1] - index->rowStart[p];
        const double *rows = rowsOf(x->M, x->C, L, p);
        for (int32_t r = 0; r < n; ++r) sum += rows[r];
    }
    if (ck) ck[L->nCandPairs] = sum;
    return sum;
}

// Gives the highest tier whose boundary the units reach, or -1 for no deal. With boundaries of
// 100, 500 and 1000, 600 units give tier 1. The search starts at the top, so it takes boundaries
// that rise with the tier for granted; at most ten tiers are looked at.
int32_t tierFor(const planProblem *problem, double units) {
    if (problem->tieredVendDeal < 1) return -1;
    int32_t nTiers = problem->tieredVendDeal < 10 ? problem->tieredVendDeal : 10;
    for (int32_t tier = nTiers - 1; tier >= 0; --tier)
        if ((double)problem->vendorTiers[tier].boundary <= units) return tier;
    return -1;
}

// The terms of one pair's weeks added to a rule's sums (T, R), specialised
// on the price rule, the KPI and the settings. K: 1 revenue, 2 margin, 3
// margin percent, 4 units (any other code sums as the margin).
template <bool SMALLER, int K, bool VAT, bool BYTIME>
inline void pairRuleTerms(double &sumT, double &sumR, const double *rows, const double *pf,
                          const double *kappaRow, int32_t n, double price, double disc,
                          double cost, double onePlusVat) {
    const double omd = 1.0 - disc;
    double T = sumT, R = sumR; // locals, as in pairKpiTerms
    for (int32_t r = 0; r < n; ++r) {
        const double q = rows[r];
        // The two price rules differ when both a week factor and a discount apply. For a price of
        // 10, a factor of 0.9 and a discount of 0.2, the violation uses 10 x 0.8 = 8, the target
        // output 10 x 0.9 x 0.8 = 7.2.
        const double P = SMALLER ? price * smaller(pf[r], omd) : price * pf[r] * omd;
        const double kappa = BYTIME ? kappaRow[r] : cost;
        if (K == KPI_RULE_UNITS)
            T += q;
        else if (K == KPI_RULE_REVENUE)
            T += q * P;
        else if (VAT)
            T += (P / onePlusVat - kappa) * q;
        else
            T += (P - kappa) * q;
        // R is the revenue the margin is measured against and is needed for the percent rule
        // alone. For the other rules it stays at the value it started from.
        if (K == KPI_RULE_MARGINPERCENT) R += VAT ? q * P / onePlusVat : q * P;
    }
    sumT = T;
    sumR = R;
}

template <bool SMALLER, int K, bool VAT, bool BYTIME>
void sumTargetT(const evalCtx *x, int32_t t, int32_t pos0, double *T, double *R, double *ck) {
    // Resuming at pos0 works because ck holds the sums before that position. pos0 has to be a
    // multiple of kTargetStride for that, and the caller has to pass the matching T and R.
    const evalLayout *L = x->L;
    const int32_t *rowStart = L->index->rowStart;
    const int32_t *seq = L->tseq + L->tseqStart[t];
    const int32_t n = L->tseqStart[t + 1] - L->tseqStart[t];
    double sumT = *T, sumR = *R;
    for (int32_t pos = pos0; pos < n; ++pos) {
        // Storing at every sixteenth position keeps the arrays small, at the price of summing up
        // to fifteen unchanged pairs again when a later sum resumes.
        if (ck && pos % kTargetStride == 0) {
            ck[2 * (pos / kTargetStride)] = sumT;
            ck[2 * (pos / kTargetStride) + 1] = sumR;
        }
        const int32_t p = seq[pos];
        const int32_t r0 = rowStart[p];
        pairRuleTerms<SMALLER, K, VAT, BYTIME>(
            sumT, sumR, rowsOf(x->M, x->C, L, p), L->rowPf + r0,
            BYTIME ? L->rowKappa + r0 : nullptr, rowStart[p + 1] - r0, L->pairPrice[p],
            discOf(x, p), L->pairCost[p], 1.0 + L->pairVat[p]);
    }
    // The loop stops before position n, so a scope whose length is a multiple of the stride gets
    // its last entry here: with n = 32 the loop stores entries 0 and 1 and this stores entry 2.
    if (ck && n % kTargetStride == 0) {
        ck[2 * (n / kTargetStride)] = sumT;
        ck[2 * (n / kTargetStride) + 1] = sumR;
    }
    *T = sumT;
    *R = sumR;
}

template <bool SMALLER, int K>
void sumTargetK(const evalCtx *x, int32_t t, int32_t pos0, double *T, double *R, double *ck) {
    const int key = (x->L->vat ? 2 : 0) | (x->L->costByTime ? 1 : 0);
    switch (key) {
    case 0: return sumTargetT<SMALLER, K, false, false>(x, t, pos0, T, R, ck);
    case 1: return sumTargetT<SMALLER, K, false, true>(x, t, pos0, T, R, ck);
    case 2: return sumTargetT<SMALLER, K, true, false>(x, t, pos0, T, R, ck);
    default: return sumTargetT<SMALLER, K, true, true>(x, t, pos0, T, R, ck);
    }
}

template <bool SMALLER>
void sumTargetRule(const evalCtx *x, int32_t t, int32_t pos0, double *T, double *R, double *ck) {
    switch (x->problem->targets[t].kpi) {
    case KPI_RULE_REVENUE: return sumTargetK<SMALLER, KPI_RULE_REVENUE>(x, t, pos0, T, R, ck);
    case KPI_RULE_MARGINPERCENT:
        return sumTargetK<SMALLER, KPI_RULE_MARGINPERCENT>(x, t, pos0, T, R, ck);
    case KPI_RULE_UNITS: return sumTargetK<SMALLER, KPI_RULE_UNITS>(x, t, pos0, T, R, ck);
    default: return sumTargetK<SMALLER, KPI_RULE_MARGIN>(x, t, pos0, T, R, ck);
    }
}

// The sums (T, R) of rule t over its scope from position pos0 on, starting
// from (*T, *R); with ck, the sums before every kTargetStride-th position are
// stored. rule: PRICE_SMALLER (violation) or PRICE_PRODUCT (target output).
void sumTargetFrom(const evalCtx *x, int32_t t, int rule, int32_t pos0, double *T, double *R,
                   double *ck) {
    if (rule == PRICE_SMALLER)
        sumTargetRule<true>(x, t, pos0, T, R, ck);
    else
        sumTargetRule<false>(x, t, pos0, T, R, ck);
}

// The target violation from the rules' totals (T, R) in rule order.
double violationOf(const planProblem *problem, const double *totals) {
    // addRuleViolation gets the running value by pointer, so the rules are worked through in index
    // order for the main state and for candidates alike.
    double violation = 0.0;
    for (int32_t t = 0; t < problem->nTargets; ++t)
        addRuleViolation(&problem->targets[t], totals[2 * t], totals[2 * t + 1], &violation);
    return violation;
}

// ---------------------------------------------------------------------------
// Building the layout
// ---------------------------------------------------------------------------

// Union-find over pairs, for the units.
int32_t findRoot(int32_t *parent, int32_t p) {
    // Each step also hangs p one level higher, to its grandparent, which keeps the chains short
    // without a second pass.
    while (parent[p] != p) {
        parent[p] = parent[parent[p]];
        p = parent[p];
    }
    return p;
}

void unite(int32_t *parent, int32_t a, int32_t b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    // The smaller pair number becomes the root, so a root does not depend on the order in which
    // the pairs were joined.
    if (a != b) parent[a < b ? b : a] = a < b ? a : b;
}

// Units of the model with (cross 1) or without the cross effects.
bool buildUnits(planProblem *problem, evalLayout *L, int32_t cross) {
    evalUnits *U = &L->units[cross];
    const pairIndex *index = L->index;
    const int32_t nP = L->nPairs;
    // With cross effects and a cap together, a pair running out of stock changes the demand of
    // others at its location from the next week on. They then have to go through the weeks side by
    // side, so a whole location becomes one unit.
    const bool byLocation = cross && L->inventory;
    if (!L->share && !byLocation) {
        // A count of zero units means that pairs are evaluated singly. The unit arrays stay null
        // in this case, so callers must test nUnits before they look at unitOf or unitStart.
        U->nUnits = 0; // every pair is a unit of its own
        U->maxRows = 0;
        for (int32_t p = 0; p < nP; ++p) {
            int32_t n = index->rowStart[p + 1] - index->rowStart[p];
            if (n > U->maxRows) U->maxRows = n;
        }
        L->unitsReady[cross] = true;
        return true;
    }
    int32_t *parent = temp<int32_t>(problem, nP);
    U->unitOf = block<int32_t>(problem, nP);
    U->unitStart = block<int32_t>(problem, (int64_t)nP + 1);
    U->unitPairs = block<int32_t>(problem, nP);
    U->groupStart = block<int32_t>(problem, (int64_t)nP + 1);
    U->unitGroups = block<int32_t>(problem, L->nGroups);
    if (!parent || !U->unitOf || !U->unitStart || !U->unitPairs || !U->groupStart ||
        !U->unitGroups) {
        tempFree(problem, parent);
        return false;
    }
    for (int32_t p = 0; p < nP; ++p) parent[p] = p;
    // Members of a share group are scaled by a common ratio and belong together. Groups without
    // their share arrays have pairShare -1 and join nothing.
    if (L->share)
        for (int32_t g = 0; g < L->nGroups; ++g)
            for (int32_t n = L->groupPairStart[g] + 1; n < L->groupPairStart[g + 1]; ++n)
                if (L->pairShare[L->groupPairs[n]] >= 0)
                    unite(parent, L->groupPairs[L->groupPairStart[g]], L->groupPairs[n]);
    if (byLocation)
        for (int32_t k = 0; k < L->nLocs; ++k)
            for (int32_t n = index->locStart[k] + 1; n < index->locStart[k + 1]; ++n)
                unite(parent, index->locOrder[index->locStart[k]], index->locOrder[n]);
    // Units numbered by their first pair in (location, item) order; their
    // pairs listed in that order.
    int32_t nUnits = 0;
    for (int32_t p = 0; p < nP; ++p) U->unitOf[p] = -1;
    // The counts are collected one place to the right in unitStart itself, which arrives
    // zero-filled. Adding up then turns them into starts: units of 2, 3 and 1 pairs give 0, 2, 3,
    // 1 and after that 0, 2, 5, 6.
    int32_t *count = U->unitStart;
    for (int32_t n = 0; n < nP; ++n) {
        int32_t p = index->locOrder[n];
        int32_t root = findRoot(parent, p);
        // The number is kept at the root until the other pairs of the unit come by. Since the walk
        // follows locOrder, the numbering follows the first pair in that order.
        if (U->unitOf[root] < 0) U->unitOf[root] = nUnits++;
        U->unitOf[p] = U->unitOf[root];
    }
    for (int32_t p = 0; p < nP; ++p) count[U->unitOf[p] + 1]++;
    for (int32_t u = 0; u < nUnits; ++u) count[u + 1] += count[u];
    tempFree(problem, parent);
    int32_t *fill = temp<int32_t>(problem, nUnits);
    if (!fill) return false;
    for (int32_t n = 0; n < nP; ++n) {
        int32_t p = index->locOrder[n];
        int32_t u = U->unitOf[p];
        U->unitPairs[U->unitStart[u] + fill[u]++] = p;
    }
    // Share groups of each unit, in index order.
    memset(fill, 0, (size_t)nUnits * sizeof(int32_t));
    int32_t *unitOfGroup = temp<int32_t>(problem, L->nGroups);
    if (!unitOfGroup) {
        tempFree(problem, fill);
        return false;
    }
    for (int32_t g = 0; g < L->nGroups; ++g) {
        unitOfGroup[g] = -1;
        for (int32_t n = L->groupPairStart[g]; n < L->groupPairStart[g + 1]; ++n) {
            int32_t p = L->groupPairs[n];
            if (L->pairShare[p] >= 0) {
                // One member is enough to find the unit, because the joining above has put all
                // members of a share group into the same one.
                unitOfGroup[g] = U->unitOf[p];
                break;
            }
        }
        if (unitOfGroup[g] >= 0) U->groupStart[unitOfGroup[g] + 1]++;
    }
    for (int32_t u = 0; u < nUnits; ++u) U->groupStart[u + 1] += U->groupStart[u];
    for (int32_t g = 0; g < L->nGroups; ++g)
        if (unitOfGroup[g] >= 0) {
            int32_t u = unitOfGroup[g];
            U->unitGroups[U->groupStart[u] + fill[u]++] = g;
        }
    tempFree(problem, unitOfGroup);
    tempFree(problem, fill);
    U->nUnits = nUnits;
    U->maxRows = 0;
    for (int32_t u = 0; u < nUnits; ++u) {
        int32_t rows = 0;
        for (int32_t n = U->unitStart[u]; n < U->unitStart[u + 1]; ++n) {
            int32_t p = U->unitPairs[n];
            rows += index->rowStart[p + 1] - index->rowStart[p];
        }
        if (rows > U->maxRows) U->maxRows = rows;
    }
    L->unitsReady[cross] = true;
    return true;
}

// The cross-effect terms of every target pair.
bool buildCross(planProblem *problem, evalLayout *L) {
    // For each target pair, lists the pairs at its location that influence it (its factors, one
    // for each entry of its model group's item list) and, by attribute, the pairs that share the
    // elasticities. crossRows and crossDemand work from these lists alone and need no table
    // lookups.
    const pairIndex *index = L->index;
    const int32_t nP = L->nPairs, nL = L->nLevels;
    L->cross = block<crossTerms>(problem, nP);
    // Maps an item to its place in the list of the group at hand, and is set back to -1 after each
    // pair. It is cleared by walking the list again, which is cheaper than wiping all items.
    int32_t *posInList = temp<int32_t>(problem, L->nItems);
    if (!L->cross || !posInList) return false;
    for (int32_t i = 0; i < L->nItems; ++i) posInList[i] = -1;
    int64_t nReaders = 0;
    L->maxFactors = 0;
    for (int32_t p = 0; p < nP; ++p) {
        crossTerms *ct = &L->cross[p];
        ct->ownPos = -1;
        const int32_t i = index->pairItem[p], k = index->pairLoc[p];
        const int32_t g = L->pairGroup[p];
        // Such a pair keeps zero factors, and crossDemand then returns its base forecast
        // unchanged.
        if (g < 0 || !problem->crossMatrix) continue;
        const modelGroup *group = &problem->modelGroups[g];
        int32_t n = 0;
        for (const intNode *v = group->itemList; v; v = v->next) ++n;
        ct->nFactors = n;
        ct->factorPair = block<int32_t>(problem, n);
        if (!ct->factorPair) return false;
        n = 0;
        for (const intNode *v = group->itemList; v; v = v->next, ++n) {
            int32_t item = v->value;
            bool inRange = item >= 0 && item < L->nItems;
            ct->factorPair[n] = inRange ? indexPairOf(index, item, k) : -1;
            // If an item occurs twice in the list, its first place is the one that receives the
            // elasticities. The later place keeps a row of zeros, which changes nothing in
            // crossDemand.
            if (inRange && posInList[item] < 0) posInList[item] = n;
            if (ct->factorPair[n] >= 0) ++nReaders;
        }
        if (n > L->maxFactors) L->maxFactors = n;
        ct->ownPos = posInList[i];
        const ownElastEntry *own = ownElastFind(problem, i, k);
        ct->own = own ? own->values : nullptr;
        int32_t nAttrs = 0;
        for (const attrPair *a = problem->items[i].attrList; a; a = a->next) ++nAttrs;
        // Sized for all attributes of the item; nAttrs counts those for which both members and
        // elasticities were found, and the entries after it are not used.
        ct->attrs = block<crossAttrTerm>(problem, nAttrs);
        if (!ct->attrs) return false;
        for (const attrPair *a = problem->items[i].attrList; a; a = a->next) {
            const valueMembers *members = valueMembersFind(problem, g, a->attrIdx, a->valueIdx);
            const crossElastEntry *entry = crossElastFind(problem, g, a->attrIdx, i);
            if (!members || !entry || !members->items) continue;
            crossAttrTerm *at = &ct->attrs[ct->nAttrs++];
            at->values = entry->values;
            int32_t m = 0;
            for (const intNode *j = members->items; j; j = j->next) ++m;
            at->memberPair = block<int32_t>(problem, m);
            at->memberPos = block<int32_t>(problem, m);
            if (!at->memberPair || !at->memberPos) return false;
            for (const intNode *j = members->items; j; j = j->next) {
                // The target itself is left out of the members, because its own effect comes from
                // the own elasticities in ct->own. Items outside the valid range are left out as
                // well, and so are items without a pair at this location just below.
                if (j->value == i || j->value < 0 || j->value >= L->nItems) continue;
                int32_t q = indexPairOf(index, j->value, k);
                if (q < 0) continue;
                at->memberPair[at->nMembers] = q;
                at->memberPos[at->nMembers] = posInList[j->value];
                at->nMembers++;
            }
        }
        for (const intNode *v = group->itemList; v; v = v->next)
            if (v->value >= 0 && v->value < L->nItems) posInList[v->value] = -1;
    }
    tempFree(problem, posInList);

    // Who reads whom: every target pair reads the states of its factors.
    L->readerStart = block<int32_t>(problem, (int64_t)nP + 1);
    L->readers = block<int32_t>(problem, nReaders);
    if (!L->readerStart || !L->readers) return false;
    // Counts into the place after each pair, then adds up, as buildUnits does for its units. A
    // target whose list names a factor twice is entered twice, which is harmless since addPair
    // ignores a pair already listed.
    for (int32_t p = 0; p < nP; ++p)
        for (int32_t j = 0; j < L->cross[p].nFactors; ++j)
            if (L->cross[p].factorPair[j] >= 0) L->readerStart[L->cross[p].factorPair[j] + 1]++;
    for (int32_t p = 0; p < nP; ++p) L->readerStart[p + 1] += L->readerStart[p];
    int32_t *fill = temp<int32_t>(problem, nP);
    if (!fill) return false;
    for (int32_t p = 0; p < nP; ++p)
        for (int32_t j = 0; j < L->cross[p].nFactors; ++j) {
            int32_t v = L->cross[p].factorPair[j];
            if (v >= 0) L->readers[L->readerStart[v] + fill[v]++] = p;
        }
    tempFree(problem, fill);

    // Without the inventory cap no pair changes its stock-out during an
    // evaluation, so every target's rows are fixed.
    if (!L->inventory) {
        // The same steps as in crossRows, with the stock-outs at the start in place of the current
        // ones. Both have to add in the same order for the demand to come out the same with
        // either.
        for (int32_t p = 0; p < nP; ++p) {
            crossTerms *ct = &L->cross[p];
            if (ct->nFactors == 0) continue;
            double *rows = block<double>(problem, (int64_t)ct->nFactors * nL);
            if (!rows) return false;
            // Stock-outs as every evaluation starts them.
            for (int32_t a = 0; a < ct->nAttrs; ++a) {
                const crossAttrTerm *at = &ct->attrs[a];
                double total = 0.0;
                for (int32_t m = 0; m < at->nMembers; ++m)
                    if (!L->pairInitStock[at->memberPair[m]]) total += L->pairSales[at->memberPair[m]];
                if (!(total > kEps)) continue;
                for (int32_t m = 0; m < at->nMembers; ++m) {
                    int32_t q = at->memberPair[m];
                    if (L->pairInitStock[q] || at->memberPos[m] < 0) continue;
                    double *row = rows + (int64_t)at->memberPos[m] * nL;
                    for (int32_t l = 0; l < nL; ++l)
                        if (std::fabs(at->values[l]) >= kEps)
                            row[l] += L->pairSales[q] * at->values[l] / total;
                }
            }
            if (ct->own && ct->ownPos >= 0)
                memcpy(rows + (int64_t)ct->ownPos * nL, ct->own, (size_t)nL * sizeof(double));
            ct->fixedRows = rows;
        }
    }
    return true;
}

// The scope of every target rule as a list of pairs in summation order.
bool buildTargets(planProblem *problem, evalLayout *L) {
    const pairIndex *index = L->index;
    const int32_t nT = problem->nTargets > 0 ? problem->nTargets : 0;
    L->tseqStart = block<int32_t>(problem, (int64_t)nT + 1);
    L->tmemberStart = block<int32_t>(problem, (int64_t)nT + 1);
    L->tckStart = block<int32_t>(problem, (int64_t)nT + 1);
    if (!L->tseqStart || !L->tmemberStart || !L->tckStart) return false;
    // Two passes over the rules: the first counts so that the arrays can be taken at their exact
    // size, the second fills them by the same tests. A condition changed in one has to be changed
    // in the other.
    int64_t nSeq = 0, nMembers = 0;
    for (int32_t t = 0; t < nT; ++t) {
        const kpiTarget *rule = &problem->targets[t];
        const groupRec *ig = &problem->itemGroups[rule->itemGroupIdx];
        const groupRec *lg = &problem->locGroups[rule->locGroupIdx];
        for (int32_t a = 0; a < ig->nMembers; ++a) {
            int32_t i = ig->members[a];
            if (problem->items[i].isOrig == 0) continue;
            ++nMembers;
            for (int32_t b = 0; b < lg->nMembers; ++b)
                if (indexPairOf(index, i, lg->members[b]) >= 0) ++nSeq;
        }
    }
    // Positions and starts are kept as 32-bit numbers, so a scope list beyond that range is
    // refused and the caller handles it like missing memory.
    if (nSeq > INT32_MAX || nMembers > INT32_MAX) return false;
    L->tseq = block<int32_t>(problem, nSeq);
    L->tmemberItem = block<int32_t>(problem, nMembers);
    L->tmemberPos = block<int32_t>(problem, nMembers + nT);
    if (!L->tseq || !L->tmemberItem || !L->tmemberPos) return false;
    int32_t s = 0, m = 0, ck = 0;
    for (int32_t t = 0; t < nT; ++t) {
        const kpiTarget *rule = &problem->targets[t];
        const groupRec *ig = &problem->itemGroups[rule->itemGroupIdx];
        const groupRec *lg = &problem->locGroups[rule->locGroupIdx];
        L->tseqStart[t] = s;
        L->tmemberStart[t] = m;
        L->tckStart[t] = ck;
        int32_t first = s;
        for (int32_t a = 0; a < ig->nMembers; ++a) {
            int32_t i = ig->members[a];
            if (problem->items[i].isOrig == 0) continue;
            L->tmemberItem[m] = i;
            // Positions are relative to the start of the rule's scope. A member without pairs gets
            // the same position as the next one and so covers an empty range.
            L->tmemberPos[m + t] = s - first;
            ++m;
            for (int32_t b = 0; b < lg->nMembers; ++b) {
                int32_t p = indexPairOf(index, i, lg->members[b]);
                if (p >= 0) L->tseq[s++] = p;
            }
        }
        L->tmemberPos[m + t] = s - first; // end of the last member
        // Room for the sums before positions 0, 16, 32 and so on, two doubles each: a scope of 40
        // pairs takes 2 x (40 / 16 + 1) = 6. An empty scope still takes one entry.
        ck += 2 * ((s - first) / kTargetStride + 1);
    }
    L->tseqStart[nT] = s;
    L->tmemberStart[nT] = m;
    L->tckStart[nT] = ck;
    L->nTargets = nT;
    return true;
}

// The rule sums of the main state, sized for the rules of the layout.
bool buildTargetSums(planProblem *problem, const evalLayout *L, evalMain *M) {
    // Also called by currentLayout when the rules appear after the engine was built. The new
    // arrays hold no sums yet, hence both flags are false and the next sums run from the start.
    M->ckSmaller = block<double>(problem, L->tckStart[L->nTargets]);
    M->ckProduct = block<double>(problem, L->tckStart[L->nTargets]);
    M->totSmaller = block<double>(problem, 2 * (int64_t)L->nTargets);
    M->totProduct = block<double>(problem, 2 * (int64_t)L->nTargets);
    M->ckSmallerValid = M->ckProductValid = false;
    return M->ckSmaller && M->ckProduct && M->totSmaller && M->totProduct;
}

// Row values that no decision changes.
bool buildRows(planProblem *problem, evalLayout *L) {
    const pairIndex *index = L->index;
    const int32_t nR = L->nRows;
    L->rowBase = block<double>(problem, nR);
    L->rowPf = block<double>(problem, nR);
    L->rowPlanFactor = block<double>(problem, nR);
    L->pairFactorReady = block<uint8_t>(problem, L->nPairs);
    if (!L->rowBase || !L->rowPf || !L->rowPlanFactor || !L->pairFactorReady) return false;
    if (L->costByTime && !(L->rowKappa = block<double>(problem, nR))) return false;
    // With no assignment in any week the three arrays stay null, and the evaluation tests the
    // pointer once in place of the rows.
    bool anyAssign = false;
    for (int32_t r = 0; r < nR; ++r) {
        const iltNode *t = index->rowNode[r];
        L->rowBase[r] = t->baseFcst;
        L->rowPf[r] = t->priceFactor;
        if (L->costByTime) L->rowKappa[r] = t->weekCost;
        if (t->assignBits > 0) anyAssign = true;
    }
    if (anyAssign) {
        L->rowAssign = block<int32_t>(problem, nR);
        L->rowSupport = block<int32_t>(problem, nR);
        L->rowExpAssign = block<double>(problem, nR);
        if (!L->rowAssign || !L->rowSupport || !L->rowExpAssign) return false;
        for (int32_t p = 0; p < L->nPairs; ++p)
            for (int32_t r = index->rowStart[p]; r < index->rowStart[p + 1]; ++r) {
                const iltNode *t = index->rowNode[r];
                L->rowAssign[r] = t->assignBits;
                L->rowSupport[r] = t->supportBits;
                if (t->assignBits > 0 && L->pairElast[p])
                    L->rowExpAssign[r] = std::exp(supportSum(L, L->pairElast[p], t->supportBits));
            }
    }
    // The support a promotion brings, for the pairs of candidate groups.
    bool anyDecided = false;
    for (int32_t p = 0; p < L->nPairs && !anyDecided; ++p) anyDecided = L->pairCand[p] >= 0;
    // Without a vehicle that carries support, or without any item open to decision, the arrays for
    // promoted support stay null, and ownDemand and crossDemand treat that as no support.
    if ((L->vehicleType == VEHICLE_SUPPORTONLY || L->vehicleType == VEHICLE_PRICEANDSUPPORT) &&
        anyDecided) {
        L->rowActive = block<int32_t>(problem, nR);
        L->rowExpActive = block<double>(problem, nR);
        L->rowActiveOn = block<uint8_t>(problem, nR);
        int32_t *locMask = temp<int32_t>(problem, L->nLocs);
        if (!L->rowActive || !L->rowExpActive || !L->rowActiveOn || !locMask) {
            tempFree(problem, locMask);
            return false;
        }
        // The mask can be worked out per location when the vehicles differ by location and not by
        // week. In the other cases it stays zero.
        if (problem->vehByWeek == 0 && problem->vehByLocation != 0)
            for (int32_t k = 0; k < L->nLocs; ++k)
                locMask[k] = vehicleSupportMask(problem,
                                                weekCats(problem, 0) & problem->locations[k].vehCatBits);
        for (int32_t p = 0; p < L->nPairs; ++p) {
            if (L->pairCand[p] < 0) continue;
            const int32_t k = index->pairLoc[p];
            for (int32_t r = index->rowStart[p]; r < index->rowStart[p + 1]; ++r) {
                const iltNode *t = index->rowNode[r];
                int32_t bits = activeSupportOf(problem, locMask, t->assignBits, k, index->rowWeek[r]);
                L->rowActive[r] = bits;
                if (L->pairElast[p]) {
                    double s = supportSum(L, L->pairElast[p], bits);
                    // Decides once whether the support is worth a factor. rowExpActive stays at
                    // zero where it is not, so it must not be read without testing this mark
                    // first.
                    L->rowActiveOn[r] = std::fabs(s) > kEps;
                    if (L->rowActiveOn[r]) L->rowExpActive[r] = std::exp(s);
                }
            }
        }
        tempFree(problem, locMask);
    }
    return true;
}

bool buildPairs(planProblem *problem, evalLayout *L) {
    const pairIndex *index = L->index;
    const int32_t nP = L->nPairs;
    L->pairCand = block<int32_t>(problem, nP);
    L->pairGroup = block<int32_t>(problem, nP);
    L->pairShare = block<int32_t>(problem, nP);
    L->pairModelType = block<int32_t>(problem, nP);
    L->pairOrig = block<uint8_t>(problem, nP);
    L->pairInitStock = block<uint8_t>(problem, nP);
    L->pairPriceOn = block<uint8_t>(problem, nP);
    L->pairPrice = block<double>(problem, nP);
    L->pairRef = block<double>(problem, nP);
    L->pairRatio = block<double>(problem, nP);
    L->pairVat = block<double>(problem, nP);
    L->pairCost = block<double>(problem, nP);
    L->pairInventory = block<double>(problem, nP);
    L->pairSales = block<double>(problem, nP);
    L->pairMisc = block<double>(problem, nP);
    L->pairUnitVol = block<double>(problem, nP);
    L->pairPriceElast = block<double>(problem, nP);
    L->pairElast = block<const double *>(problem, nP);
    L->pairLocPos = block<int32_t>(problem, nP);
    if (!L->pairCand || !L->pairGroup || !L->pairShare || !L->pairModelType || !L->pairOrig ||
        !L->pairInitStock || !L->pairPriceOn || !L->pairPrice || !L->pairRef || !L->pairRatio ||
        !L->pairVat || !L->pairCost || !L->pairInventory || !L->pairSales || !L->pairMisc ||
        !L->pairUnitVol || !L->pairPriceElast || !L->pairElast || !L->pairLocPos)
        return false;
    // The inverse of locOrder: from a pair to its place in the walk by location.
    for (int32_t n = 0; n < nP; ++n) L->pairLocPos[index->locOrder[n]] = n;
    for (int32_t p = 0; p < nP; ++p) {
        const ilNode *node = index->pairNode[p];
        const itemRec *item = &problem->items[index->pairItem[p]];
        L->pairCand[p] = item->candGroupIdx;
        int32_t g = node->modelGroupIdx;
        // Out-of-range group numbers become -1 here, so that the rest of the code can index
        // modelGroups after testing for a negative value.
        L->pairGroup[p] = (g >= 0 && g < problem->nModelGroups) ? g : -1;
        L->pairShare[p] = -1;
        if (L->share && L->pairGroup[p] >= 0) {
            const modelGroup *group = &problem->modelGroups[g];
            if (group->memberDemand && group->supportDemand && group->groupDemand &&
                group->shareRatio && group->timeShare)
                L->pairShare[p] = g;
        }
        L->pairModelType[p] = node->modelType;
        L->pairOrig[p] = item->isOrig != 0;
        // An inventory of zero, give or take kEps, means nothing to sell. Amounts below -kEps are
        // not taken as empty, and capWeek applies no limit to them.
        L->pairInitStock[p] = (node->inventory > -kEps && node->inventory <= kEps) ? 1 : 0;
        L->pairPrice[p] = node->price;
        L->pairRef[p] = node->refPrice;
        L->pairRatio[p] = node->price / node->refPrice;
        L->pairVat[p] = node->vat;
        L->pairCost[p] = node->cost;
        L->pairInventory[p] = node->inventory;
        L->pairSales[p] = node->salesAvg;
        L->pairMisc[p] = node->miscAdjIndex;
        L->pairUnitVol[p] = item->unitVolume;
        const ownElastEntry *entry = ownElastFind(problem, node->itemIdx, node->locIdx);
        L->pairElast[p] = entry ? entry->values : nullptr;
        const int32_t pi = L->priceIdx;
        // A price elasticity within kEps of zero is treated as none, which saves the ratio and its
        // power for all weeks of the pair.
        L->pairPriceOn[p] = entry && pi >= 0 && std::fabs(entry->values[pi]) > kEps;
        L->pairPriceElast[p] = L->pairPriceOn[p] ? entry->values[pi] : 0.0;
    }
    // The pairs of every model group in (location, item) order.
    L->groupPairStart = block<int32_t>(problem, (int64_t)L->nGroups + 1);
    L->groupPairs = block<int32_t>(problem, nP);
    int32_t *fill = temp<int32_t>(problem, L->nGroups);
    if (!L->groupPairStart || !L->groupPairs || !fill) return false;
    for (int32_t p = 0; p < nP; ++p)
        if (L->pairGroup[p] >= 0) L->groupPairStart[L->pairGroup[p] + 1]++;
    for (int32_t g = 0; g < L->nGroups; ++g) L->groupPairStart[g + 1] += L->groupPairStart[g];
    // Filled in the order of locOrder, not by pair number, because the share step adds the
    // members' demand in this order and the rounding of the sums depends on it.
    for (int32_t n = 0; n < nP; ++n) {
        int32_t p = index->locOrder[n];
        int32_t g = L->pairGroup[p];
        if (g >= 0) L->groupPairs[L->groupPairStart[g] + fill[g]++] = p;
    }
    tempFree(problem, fill);
    // Pairs of the items with a candidate group.
    L->nCandPairs = 0;
    for (int32_t p = 0; p < nP; ++p)
        if (L->pairCand[p] >= 0) L->nCandPairs++;
    L->candPairs = block<int32_t>(problem, L->nCandPairs);
    L->candPosOf = block<int32_t>(problem, nP);
    if (!L->candPairs || !L->candPosOf) return false;
    // candPairs rises with the pair number, so its first entry is the lowest pair a vendor tier
    // can affect. finishSums and candPrepare use it that way.
    for (int32_t p = 0, c = 0; p < nP; ++p) {
        L->candPosOf[p] = -1;
        if (L->pairCand[p] >= 0) {
            L->candPosOf[p] = c;
            L->candPairs[c++] = p;
        }
    }
    const int32_t nC = L->nCandGroups > 0 ? L->nCandGroups : 0;
    L->candGroupStart = block<int32_t>(problem, (int64_t)nC + 1);
    L->candGroupPairs = block<int32_t>(problem, L->nCandPairs);
    int32_t *cfill = temp<int32_t>(problem, nC);
    if (!L->candGroupStart || !L->candGroupPairs || !cfill) return false;
    for (int32_t p = 0; p < nP; ++p)
        if (L->pairCand[p] >= 0 && L->pairCand[p] < nC) L->candGroupStart[L->pairCand[p] + 1]++;
    for (int32_t g = 0; g < nC; ++g) L->candGroupStart[g + 1] += L->candGroupStart[g];
    for (int32_t p = 0; p < nP; ++p) {
        int32_t g = L->pairCand[p];
        if (g >= 0 && g < nC) L->candGroupPairs[L->candGroupStart[g] + cfill[g]++] = p;
    }
    tempFree(problem, cfill);
    return true;
}

bool buildMain(planProblem *problem, evalLayout *L, evalMain *M) {
    const pairIndex *index = L->index;
    const int32_t nP = L->nPairs, nR = L->nRows;
    M->flag = block<int32_t>(problem, nP);
    M->disc = block<double>(problem, nP);
    M->stock = block<uint8_t>(problem, nP);
    M->capWeek = block<int32_t>(problem, nP);
    M->demand = block<double>(problem, nR);
    M->prev = block<double>(problem, nR);
    M->keyFlag = block<int32_t>(problem, L->nCandGroups);
    M->keyPoint = block<int32_t>(problem, L->nCandGroups);
    M->ckE = block<double>(problem, ((int64_t)nP + 1) * 5);
    M->ckU = block<double>(problem, (int64_t)L->nCandPairs + 1);
    if (!M->flag || !M->disc || !M->stock || !M->capWeek || !M->demand || !M->prev ||
        !M->keyFlag || !M->keyPoint || !M->ckE || !M->ckU || !buildTargetSums(problem, L, M))
        return false;
    // Demand before scaling exists only where there is a share step, so the array is left null
    // otherwise and must not be read unless L->share holds.
    if (L->share && !(M->pre = block<double>(problem, nR))) return false;
    M->mark = block<uint8_t>(problem, nP);
    M->itemMark = block<uint8_t>(problem, L->nItems);
    M->unitMark = block<uint8_t>(problem, nP);
    M->list = block<int32_t>(problem, nP);
    M->unitList = block<int32_t>(problem, nP);
    M->cum = block<double>(problem, nP);
    // Needs maxFactors, so the cross terms have to be built before the main state.
    M->crossScratch = block<double>(problem, (int64_t)L->maxFactors * L->nLevels);
    if (!M->mark || !M->itemMark || !M->unitMark || !M->list || !M->unitList || !M->cum ||
        !M->crossScratch)
        return false;
    // Starts from what the records hold. The demand matters for pairs that are out of stock from
    // the start, whose rows are not computed, and the flags matter when a base evaluation writes
    // the records back before any plan was evaluated.
    for (int32_t p = 0; p < nP; ++p) {
        const ilNode *node = index->pairNode[p];
        M->flag[p] = node->decisionFlag;
        M->disc[p] = node->discount;
        M->stock[p] = (uint8_t)(node->stockOut != 0);
        M->capWeek[p] = -1;
    }
    for (int32_t r = 0; r < nR; ++r) {
        M->demand[r] = index->rowNode[r]->demand;
        M->prev[r] = index->rowNode[r]->prevDemand;
    }
    M->valid = false;
    M->prevIsPre = false;
    return true;
}

// The settings the layout was built for.
bool sameSettings(const planProblem *problem, const evalLayout *L) {
    // Compares against the problem in the same way as buildEngine derived the values. A setting
    // that the layout depends on has to be entered in both places, or a stale layout would stay in
    // use.
    return L->share == (problem->shareModel == 1) && L->inventory == (problem->inventoryFlag == 1) &&
           L->vat == (problem->useVat == 1) && L->costByTime == (problem->costByTime == 1) &&
           L->unitVolume == (problem->unitVolumeFlag == 1 && problem->shareModel == 1) &&
           L->vehicleType == problem->vehicleType && L->nWeeks == problem->nWeeks &&
           L->priceIdx == problem->priceSupportIdx && L->nLevels == problem->nSupportLevels &&
           L->nCandGroups == problem->nCandGroups &&
           L->nItems == problem->nItems && L->nLocs == problem->nLocations &&
           L->nGroups == problem->nModelGroups;
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// The pairs an evaluation recomputes
// ---------------------------------------------------------------------------

// The set of recomputed pairs of an evaluation: marks of the main state, or
// the slots of a candidate state (whose rows and states start as the main
// state's).
struct changeSet {
    // Callers go through a fixed sequence: changedPairs, closeChanges, evaluateChanges, the sums,
    // clearChanges. The sums still need the lists, and the marks must be gone before the next set
    // is opened on the same state.
    evalCtx *x;
    int32_t n;          // pairs listed
    int32_t nUnits;
    bool overflow;      // a candidate state ran out of room
};

int32_t *listOf(changeSet *s) { return s->x->C ? s->x->C->slotPair : s->x->M->list; }
int32_t *unitListOf(changeSet *s) { return s->x->C ? s->x->C->unitList : s->x->M->unitList; }
uint8_t *unitMarkOf(changeSet *s) { return s->x->C ? s->x->C->unitMark : s->x->M->unitMark; }

bool listed(const changeSet *s, int32_t p) {
    return s->x->C ? s->x->C->slotOf[p] >= 0 : s->x->M->mark[p] != 0;
}

// Lists pair p; a candidate gives it a slot with the main state's values.
bool addPair(changeSet *s, int32_t p) {
    // Pairs already listed are accepted without a second entry, so callers may offer the same pair
    // from several directions. false means that a candidate ran out of room.
    if (listed(s, p)) return true;
    evalCtx *x = s->x;
    const evalLayout *L = x->L;
    if (!x->C) {
        x->M->mark[p] = 1;
        x->M->list[s->n++] = p;
        x->M->itemMark[L->index->pairItem[p]] = 1;
        return true;
    }
    candState *C = x->C;
    const int32_t r0 = L->index->rowStart[p], nRows = L->index->rowStart[p + 1] - r0;
    // Rows of the slots lie one after the other, so the free place is the end of the last slot:
    // one that starts at 12 and has 4 rows leaves 16.
    int32_t rowFill = C->nSlots > 0 ? C->slotRow[C->nSlots - 1] +
                                          (L->index->rowStart[C->slotPair[C->nSlots - 1] + 1] -
                                           L->index->rowStart[C->slotPair[C->nSlots - 1]])
                                    : 0;
    // Nothing has been written for this pair yet, so clearChanges can undo the slots taken so far.
    // The batch evaluates such a plan on the main state afterwards.
    if (C->nSlots >= C->capPairs || rowFill + nRows > C->capRows) {
        s->overflow = true;
        return false;
    }
    int32_t slot = C->nSlots++;
    C->slotOf[p] = slot;
    C->slotPair[slot] = p;
    C->slotRow[slot] = rowFill;
    C->flag[slot] = x->M->flag[p];
    C->disc[slot] = x->M->disc[p];
    C->stock[slot] = x->M->stock[p];
    C->capWeek[slot] = x->M->capWeek[p];
    // Most of these rows will be computed anew, but those of a pair that is out of stock from the
    // start will not, and the share step and the sums read them from here.
    memcpy(C->demand + rowFill, x->M->demand + r0, (size_t)nRows * sizeof(double));
    C->itemMark[L->index->pairItem[p]] = 1;
    s->n++;
    return true;
}

bool addGroupSlot(changeSet *s, int32_t g) {
    candState *C = s->x->C;
    // The main state uses the arrays in the group records and needs no slot. For a candidate the
    // slot's arrays are not copied, as evalUnit resets the adjustment sums and shareStep writes
    // each week before reading it.
    if (!C || C->gslotOf[g] >= 0) return true;
    if (C->nGSlots >= C->capGroups) {
        s->overflow = true;
        return false;
    }
    C->gslotOf[g] = C->nGSlots;
    C->gslotGroup[C->nGSlots++] = g;
    return true;
}

// Sets the new state of pair p; it is listed when the state changes.
bool setPairState(changeSet *s, int32_t p, int32_t flag, double disc) {
    evalCtx *x = s->x;
    int32_t slot = x->C ? x->C->slotOf[p] : -1;
    int32_t oldFlag = slot >= 0 ? x->C->flag[slot] : x->M->flag[p];
    double oldDisc = slot >= 0 ? x->C->disc[slot] : x->M->disc[p];
    // Different keys can lead to the same state, for example two grid points that give this pair
    // the same discount. Such a pair is not listed and costs nothing.
    if (oldFlag == flag && bitsOf(oldDisc) == bitsOf(disc)) return true;
    if (!x->C) {
        x->M->flag[p] = flag;
        x->M->disc[p] = disc;
        return addPair(s, p);
    }
    // The slot has to exist before the new state is written: addPair fills it with the main
    // state's values, which would otherwise replace what was set.
    if (!addPair(s, p)) return false;
    slot = x->C->slotOf[p];
    x->C->flag[slot] = flag;
    x->C->disc[slot] = disc;
    return true;
}

// Pairs whose decision state differs between the decision vector and the
// main state's keys; a main evaluation takes the new keys.
bool changedPairs(changeSet *s, const double *decision) {
    evalCtx *x = s->x;
    const evalLayout *L = x->L;
    evalMain *M = x->M;
    // Compares per candidate group and goes down to pairs only where the key differs. The less a
    // plan differs from the one in the main state, the less there is to do.
    for (int32_t g = 0; g < L->nCandGroups; ++g) {
        int32_t flag, point;
        groupKey(x->problem, decision, g, &flag, &point);
        if (flag == M->keyFlag[g] && point == M->keyPoint[g]) continue;
        // A candidate must leave the keys alone: they describe the main state, and other workers
        // compare their own plans with them at the same time.
        if (!x->C) {
            M->keyFlag[g] = flag;
            M->keyPoint[g] = point;
        }
        for (int32_t n = L->candGroupStart[g]; n < L->candGroupStart[g + 1]; ++n) {
            int32_t p = L->candGroupPairs[n];
            int32_t f;
            double d;
            pairState(x->problem, L, p, flag, point, &f, &d);
            if (!setPairState(s, p, f, d)) return false;
        }
    }
    return true;
}

// Adds what the listed pairs' changes reach: the target pairs that read
// their states (cross effects) and every pair of their units.
bool closeChanges(changeSet *s) {
    evalCtx *x = s->x;
    const evalLayout *L = x->L;
    if (x->cross) {
        // The count is fixed before readers are added. Cross effects read the decision and the
        // stock of a factor, not its demand, so a pair that is merely a reader passes nothing on
        // here. What travels through stock-outs is covered by the units below.
        const int32_t n0 = s->n;
        for (int32_t k = 0; k < n0; ++k) {
            int32_t p = listOf(s)[k];
            for (int32_t r = L->readerStart[p]; r < L->readerStart[p + 1]; ++r)
                if (!addPair(s, L->readers[r])) return false;
        }
    }
    const evalUnits *U = &L->units[x->cross ? 1 : 0];
    if (U->nUnits == 0) return true;
    uint8_t *unitMark = unitMarkOf(s);
    // The list grows while this loop runs, and the added pairs are visited too. They belong to
    // units that are already marked, so they add nothing further and the loop ends.
    for (int32_t k = 0; k < s->n; ++k) {
        int32_t u = U->unitOf[listOf(s)[k]];
        if (unitMark[u]) continue;
        unitMark[u] = 1;
        unitListOf(s)[s->nUnits++] = u;
        for (int32_t n = U->unitStart[u]; n < U->unitStart[u + 1]; ++n)
            if (!addPair(s, U->unitPairs[n])) return false;
        for (int32_t n = U->groupStart[u]; n < U->groupStart[u + 1]; ++n)
            if (!addGroupSlot(s, U->unitGroups[n])) return false;
    }
    return true;
}

void evaluateChanges(changeSet *s) {
    evalCtx *x = s->x;
    const evalUnits *U = &x->L->units[x->cross ? 1 : 0];
    double *cum = x->C ? x->C->cum : x->M->cum;
    double *scratch = x->C ? x->C->crossRows : x->M->crossScratch;
    if (U->nUnits == 0) {
        // Without units the listed pairs are independent and any order will do. With units it is
        // the units that are evaluated, each once, with all their pairs.
        for (int32_t k = 0; k < s->n; ++k) evalPair(x, listOf(s)[k], scratch);
        return;
    }
    for (int32_t k = 0; k < s->nUnits; ++k) evalUnit(x, U, unitListOf(s)[k], cum, scratch);
}

void clearChanges(changeSet *s) {
    evalCtx *x = s->x;
    const evalLayout *L = x->L;
    uint8_t *unitMark = unitMarkOf(s);
    // Resets the entries that were used and not the whole arrays, so clearing costs as much as the
    // change was large. The lists must therefore be complete when this is called, also after a
    // failed closeChanges.
    for (int32_t k = 0; k < s->nUnits; ++k) unitMark[unitListOf(s)[k]] = 0;
    if (x->C) {
        candState *C = x->C;
        for (int32_t k = 0; k < C->nSlots; ++k) {
            C->slotOf[C->slotPair[k]] = -1;
            C->itemMark[L->index->pairItem[C->slotPair[k]]] = 0;
        }
        for (int32_t k = 0; k < C->nGSlots; ++k) C->gslotOf[C->gslotGroup[k]] = -1;
        C->nSlots = 0;
        C->nGSlots = 0;
    } else {
        for (int32_t k = 0; k < s->n; ++k) {
            x->M->mark[x->M->list[k]] = 0;
            x->M->itemMark[L->index->pairItem[x->M->list[k]]] = 0;
        }
    }
    s->n = 0;
    s->nUnits = 0;
}

// The first position of rule t's scope that holds a listed pair, or -1.
int32_t firstChangedPosition(const changeSet *s, int32_t t) {
    const evalLayout *L = s->x->L;
    const uint8_t *itemMark = s->x->C ? s->x->C->itemMark : s->x->M->itemMark;
    const int32_t *seq = L->tseq + L->tseqStart[t];
    // Item marks let whole members be skipped without looking at their pairs. A marked item may
    // still have none of its listed pairs in this rule's locations, in which case the search goes
    // on to the next member.
    for (int32_t m = L->tmemberStart[t]; m < L->tmemberStart[t + 1]; ++m) {
        if (!itemMark[L->tmemberItem[m]]) continue;
        for (int32_t pos = L->tmemberPos[m + t]; pos < L->tmemberPos[m + 1 + t]; ++pos)
            if (listed(s, seq[pos])) return pos;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Evaluations
// ---------------------------------------------------------------------------

const evalUnits *unitsFor(planProblem *problem, evalLayout *L, bool cross) {
    int32_t c = cross ? 1 : 0;
    // Built at most once per model and then kept. Null means that memory ran out while building.
    if (!L->unitsReady[c] && !buildUnits(problem, L, c)) return nullptr;
    return &L->units[c];
}

// Sums of the rules a caller needs, after the rows are evaluated: from the
// first changed position (or from the start) of every rule.
void targetSums(changeSet *s, int rule, bool fromStart, double *out) {
    evalCtx *x = s->x;
    const evalLayout *L = x->L;
    evalMain *M = x->M;
    double *ck = rule == PRICE_SMALLER ? M->ckSmaller : M->ckProduct;
    const double *base = rule == PRICE_SMALLER ? M->totSmaller : M->totProduct;
    for (int32_t t = 0; t < L->nTargets; ++t) {
        double *tck = ck + L->tckStart[t];
        double T = 0.0, R = 0.0;
        int32_t pos0 = 0;
        if (!fromStart) {
            // A rule none of whose pairs changed keeps the totals of the main state as they are,
            // without any summing.
            int32_t first = firstChangedPosition(s, t);
            if (first < 0) {
                out[2 * t] = base[2 * t];
                out[2 * t + 1] = base[2 * t + 1];
                continue;
            }
            // Goes back to the last stored position: a first change at 37 gives 32, whose sums are
            // entry 2, at tck[4] and tck[5]. The pairs from 32 to 36 are added again with their
            // unchanged rows.
            pos0 = first / kTargetStride * kTargetStride;
            T = tck[2 * (pos0 / kTargetStride)];
            R = tck[2 * (pos0 / kTargetStride) + 1];
        }
        // A main evaluation stores its sums on the way and so renews the entries from pos0 on. A
        // candidate passes null and leaves them for the others to read.
        sumTargetFrom(x, t, rule, pos0, &T, &R, x->C ? nullptr : tck);
        out[2 * t] = T;
        out[2 * t + 1] = R;
    }
}

// Totals after the rows are evaluated: the vendor tier, the five KPIs and
// the rules' sums, from the first changed pair on (or from the start).
void finishSums(changeSet *s, bool fromStart, int needs, candidateResult *res) {
    // Has to run after the rows are evaluated and before clearChanges, as it reads the list to
    // find where the totals start to differ. The tier comes before the KPIs because it decides the
    // unit costs.
    evalCtx *x = s->x;
    const evalLayout *L = x->L;
    evalMain *M = x->M;
    const bool main = !x->C;
    int32_t p0 = L->nPairs, c0 = L->nCandPairs;
    if (fromStart) {
        p0 = 0;
        c0 = 0;
    } else {
        for (int32_t k = 0; k < s->n; ++k) {
            int32_t p = listOf(s)[k];
            if (p < p0) p0 = p;
            if (L->candPosOf[p] >= 0 && L->candPosOf[p] < c0) c0 = L->candPosOf[p];
        }
    }
    int32_t tier = -1;
    if (x->problem->tieredVendDeal >= 1) {
        // If no candidate pair changed, the units of the main state still hold and are taken from
        // the end of ckU.
        double units = c0 < L->nCandPairs
                           ? sumTierUnitsFrom(x, c0, fromStart ? 0.0 : M->ckU[c0], main ? M->ckU : nullptr)
                           : M->ckU[L->nCandPairs];
        tier = tierFor(x->problem, units);
    }
    // Another tier changes the unit cost of all candidate pairs, also those whose demand stayed
    // the same, so the totals must start at the first of them. Units and revenue are added again
    // on the way and come out as before.
    if (!fromStart && tier != M->tier && L->nCandPairs > 0 && L->candPairs[0] < p0)
        p0 = L->candPairs[0];
    kpiAcc acc = {0.0, 0.0, 0.0, 0.0, 0.0};
    if (p0 < L->nPairs || fromStart) {
        if (!fromStart) loadAcc(&acc, M->ckE + (int64_t)p0 * 5);
        acc = sumKpisFrom(x, p0, acc, tier, main ? M->ckE : nullptr);
    } else {
        loadAcc(&acc, M->ckE + (int64_t)L->nPairs * 5);
    }
    // The main state keeps its totals in M->kpi, from which compiledWriteBack takes them; they are
    // copied into res at the end. A candidate writes straight into its result.
    double *kpi = main ? M->kpi : res->kpi;
    kpi[KPI_UNITS] = acc.units;
    kpi[KPI_REVENUE] = acc.revenue;
    kpi[KPI_REVENUE_EXVAT] = acc.revExVat;
    kpi[KPI_MARGIN] = acc.margin;
    kpi[KPI_COST] = acc.cost;
    if (main) M->tier = tier;

    if (!x->plan) {
        // Base demand has replaced the rows the rule sums were taken from, so neither set may be
        // resumed from any more.
        M->ckSmallerValid = M->ckProductValid = false;
        return;
    }
    if (L->nTargets > 0 && (needs & CAND_VIOLATION)) {
        // The stored sums can be resumed if the last main evaluation produced them. Otherwise the
        // rule is summed from its first position.
        bool full = fromStart || !M->ckSmallerValid;
        double *out = main ? M->totSmaller : x->C->totals;
        targetSums(s, PRICE_SMALLER, full, out);
        if (main) M->ckSmallerValid = true;
        res->violation = violationOf(x->problem, out);
        if (main) M->violation = res->violation;
    } else if (main) {
        // The rows may have changed and the stored sums were not brought along, so they no longer
        // match. Callers that want candidates to resume from them have to pass the same needs to
        // the main evaluation first.
        M->ckSmallerValid = false;
    }
    if (L->nTargets > 0 && (needs & CAND_PRODUCT_TOTALS)) {
        bool full = fromStart || !M->ckProductValid;
        double *out = main ? M->totProduct : res->totals;
        targetSums(s, PRICE_PRODUCT, full, out);
        if (main) {
            M->ckProductValid = true;
            if (res->totals) memcpy(res->totals, out, 2 * (size_t)L->nTargets * sizeof(double));
        }
    } else if (main) {
        M->ckProductValid = false;
    }
    if (res && main) memcpy(res->kpi, M->kpi, sizeof M->kpi);
}

// Every pair and every unit of the main state, in plan or base mode.
void evaluateAllMain(evalCtx *x, const double *decision) {
    const evalLayout *L = x->L;
    evalMain *M = x->M;
    if (x->plan) {
        for (int32_t g = 0; g < L->nCandGroups; ++g)
            groupKey(x->problem, decision, g, &M->keyFlag[g], &M->keyPoint[g]);
        // Pairs outside all candidate groups are set to no promotion and no discount in plan mode,
        // whatever the records said. In base mode the states are left as they are, and the
        // evaluation ignores them.
        for (int32_t p = 0; p < L->nPairs; ++p) {
            int32_t g = L->pairCand[p];
            if (g >= 0 && g < L->nCandGroups) {
                pairState(x->problem, L, p, M->keyFlag[g], M->keyPoint[g], &M->flag[p], &M->disc[p]);
            } else {
                M->flag[p] = 0;
                M->disc[p] = 0.0;
            }
        }
    }
    const evalUnits *U = &L->units[x->cross ? 1 : 0];
    // The pairs (or units) touch nothing of each other: on the run's threads
    // when the problem is large, each with scratch space of its own.
    const int32_t threads = L->nRows >= kParallelRows ? x->threads : 1;
    const int32_t nParts = U->nUnits == 0 ? L->nPairs : U->nUnits;
    struct allWork {
        evalCtx *x;
        const evalUnits *U;
        double *cum[kMaxEvalThreads];
        double *scratch[kMaxEvalThreads];
    } work;
    work.x = x;
    work.U = U;
    // The first thread works with the main state's own scratch. Room for the others is taken here,
    // before they start, and the count of those that got both blocks is the number of threads
    // used.
    int32_t usable = 1;
    work.cum[0] = M->cum;
    work.scratch[0] = M->crossScratch;
    const int64_t cumLen = L->nPairs, scratchLen = (int64_t)L->maxFactors * L->nLevels;
    for (; usable < threads && usable < kMaxEvalThreads; ++usable) {
        // evalPair keeps its running demand in a local, so a single element is enough when pairs
        // are evaluated on their own.
        work.cum[usable] = temp<double>(x->problem, U->nUnits == 0 ? 1 : cumLen);
        work.scratch[usable] = temp<double>(x->problem, scratchLen);
        // Being short of memory costs speed, not correctness: the evaluation goes on with the
        // threads equipped so far, down to one.
        if (!work.cum[usable] || !work.scratch[usable]) {
            tempFree(x->problem, work.cum[usable]);
            tempFree(x->problem, work.scratch[usable]);
            break;
        }
    }
    parallelRanges(nParts, usable, &work, [](void *c, int32_t begin, int32_t end, int32_t w) {
        allWork *a = (allWork *)c;
        if (a->U->nUnits == 0) {
            for (int32_t p = begin; p < end; ++p) evalPair(a->x, p, a->scratch[w]);
        } else {
            for (int32_t u = begin; u < end; ++u) evalUnit(a->x, a->U, u, a->cum[w], a->scratch[w]);
        }
    });
    // Starts at 1 because entry 0 belongs to the main state.
    for (int32_t w = 1; w < usable; ++w) {
        tempFree(x->problem, work.cum[w]);
        tempFree(x->problem, work.scratch[w]);
    }
}

evalLayout *layoutOf(const planProblem *problem) {
    return problem->engine ? problem->engine->layout : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------

static int buildEngine(planProblem *problem, evalEngine *engine);

int compileEvaluation(planProblem *problem) {
    // Success does not promise an engine. It may stay null, and compiledSetSubKPI then returns -1
    // while compiledUsable says false, which sends batches through the tables.
    problem->engine = nullptr;
    // A share group with a model type the evaluation refuses must meet the
    // refusal where the table walk meets it; such problems keep the tables.
    if (problem->shareModel == 1 && problem->priceSupportIdx >= 0)
        for (int32_t g = 0; g < problem->nModelGroups; ++g) {
            const modelGroup *group = &problem->modelGroups[g];
            if (group->memberDemand && group->modelType != MODEL_LOGLOG &&
                group->modelType != MODEL_LOGLINEAR)
                return KAVRC_SUCCESSFUL;
        }
    if (!problem->pairs && buildPairIndex(problem) != KAVRC_SUCCESSFUL) return KAVRC_OUTOFMEMORY;
    evalEngine *engine =
        (evalEngine *)hostAlloc(problem->problemPool, sizeof(evalEngine), KAV_ALLOC_ZERO);
    if (!engine) return KAVRC_OUTOFMEMORY;
    // Attached while it is built (its blocks come from its chunks), and
    // taken off again when anything is missing.
    problem->engine = engine;
    int rc = buildEngine(problem, engine);
    // The blocks taken so far stay in the problem pool. Detaching the engine is what prevents a
    // half-built layout from being used.
    if (rc != KAVRC_SUCCESSFUL) problem->engine = nullptr;
    return rc;
}

static int buildEngine(planProblem *problem, evalEngine *engine) {
    // The order of the steps counts: rows need the pairs' candidate groups and elasticities, units
    // need the group lists, and the main state needs the number of factors and the size of the
    // rule sums.
    evalLayout *L = block<evalLayout>(problem, 1);
    evalMain *M = block<evalMain>(problem, 1);
    if (!L || !M) return KAVRC_OUTOFMEMORY;
    engine->layout = L;
    engine->main = M;
    const pairIndex *index = problem->pairs;
    L->index = index;
    L->nItems = problem->nItems;
    L->nLocs = problem->nLocations;
    L->nWeeks = problem->nWeeks;
    L->nLevels = problem->nSupportLevels;
    L->priceIdx = problem->priceSupportIdx;
    L->nPairs = index->nPairs;
    L->nRows = index->nRows;
    L->nGroups = problem->nModelGroups > 0 ? problem->nModelGroups : 0;
    L->nCandGroups = problem->nCandGroups > 0 ? problem->nCandGroups : 0;
    L->vehicleType = problem->vehicleType;
    L->share = problem->shareModel == 1;
    L->inventory = problem->inventoryFlag == 1;
    L->vat = problem->useVat == 1;
    L->costByTime = problem->costByTime == 1;
    L->unitVolume = problem->unitVolumeFlag == 1 && problem->shareModel == 1;
    if (!buildPairs(problem, L) || !buildRows(problem, L)) return KAVRC_OUTOFMEMORY;
    L->crossCompiled = problem->compactCrossEffect == 1;
    if (L->crossCompiled && !buildCross(problem, L)) return KAVRC_OUTOFMEMORY;
    if (!buildTargets(problem, L)) return KAVRC_OUTOFMEMORY;
    if (!unitsFor(problem, L, false)) return KAVRC_OUTOFMEMORY;
    if (L->crossCompiled && !unitsFor(problem, L, true)) return KAVRC_OUTOFMEMORY;
    if (!buildMain(problem, L, M)) return KAVRC_OUTOFMEMORY;
    // A pair that is out of stock from the start keeps the demand its rows
    // hold; in a share group that demand is rescaled by every evaluation.
    L->historyDependent = false;
    // Only a pair that has rows, belongs to a share group and starts without stock causes this.
    // One such pair is enough for mainEvaluate to run in full each time and for the batch to do
    // without workers.
    if (L->share && L->inventory)
        for (int32_t p = 0; p < L->nPairs && !L->historyDependent; ++p)
            L->historyDependent = L->pairInitStock[p] && L->pairShare[p] >= 0 &&
                                  index->rowStart[p + 1] > index->rowStart[p];
    return KAVRC_SUCCESSFUL;
}

void bindEvalPrices(planProblem *problem) {
    // To be called after the prices in the records have changed. The kept price effects and the
    // evaluation in the main state were made with the old prices, so both are dropped and the next
    // plan is evaluated in full.
    evalLayout *L = layoutOf(problem);
    if (!L) return;
    for (int32_t p = 0; p < L->nPairs; ++p) {
        const ilNode *node = L->index->pairNode[p];
        L->pairPrice[p] = node->price;
        L->pairRatio[p] = node->price / node->refPrice;
        L->pairFactorReady[p] = 0;
    }
    problem->engine->main->valid = false;
}

// The layout when it still describes the problem; a problem whose settings
// changed since (as tests do) goes back to the tables.
static evalLayout *currentLayout(planProblem *problem) {
    evalLayout *L = layoutOf(problem);
    if (!L) return nullptr;
    if (!sameSettings(problem, L) || (problem->compactCrossEffect == 1 && !L->crossCompiled)) {
        // The engine is detached for good, not just passed over for this call: later evaluations
        // of the problem do not come back to it unless it is compiled again.
        problem->engine = nullptr;
        return nullptr;
    }
    // The target rules are read after the first evaluation: their scopes
    // join the layout when they are there.
    if (L->nTargets != (problem->nTargets > 0 ? problem->nTargets : 0) &&
        (!buildTargets(problem, L) || !buildTargetSums(problem, L, problem->engine->main))) {
        problem->engine = nullptr;
        return nullptr;
    }
    return L;
}

bool compiledAllowsWorkers(const planProblem *problem) {
    const evalLayout *L = layoutOf(problem);
    // With carried-over demand the result of a plan depends on the plans evaluated before it, so
    // the plans have to be run one after the other on the main state.
    return L && !L->historyDependent;
}

void mainEvaluate(planProblem *problem, const double *decision, int keepSaved, int needs,
                  candidateResult *res) {
    evalLayout *L = layoutOf(problem);
    evalMain *M = problem->engine->main;
    const bool cross = problem->compactCrossEffect == 1;
    // The cross setting can differ from the last call, so the units of the model in use are made
    // sure of before x.cross selects them.
    unitsFor(problem, L, cross);
    evalCtx x = {problem, L, M, nullptr, true, cross, keepSaved, runThreads()};
    changeSet s = {&x, 0, 0, false};
    // A difference can be applied only to an evaluation of the same kind: valid, in plan mode and
    // with the same cross setting. Anything else starts over, and so does a problem in which
    // demand carries over.
    bool full = !M->valid || M->baseMode || M->crossOn != (cross ? 1 : 0) || L->historyDependent;
    if (full) {
        evaluateAllMain(&x, decision);
    } else {
        // The return values can be ignored for the main state: its lists have room for all pairs,
        // so nothing here runs out of room.
        changedPairs(&s, decision);
        closeChanges(&s);
        evaluateChanges(&s);
    }
    if (L->share) {
        // shareStep updates prev for the rows it recomputes. If earlier evaluations ran without
        // replacement, the other rows have fallen behind, and this copies pre for all share groups
        // once. After that prevIsPre spares the copy until an evaluation without replacement
        // changes rows again.
        if (keepSaved == SAVED_DEMAND_REPLACE) {
            if (full || !M->prevIsPre) {
                for (int32_t p = 0; p < L->nPairs; ++p) {
                    if (L->pairShare[p] < 0) continue;
                    for (int32_t r = L->index->rowStart[p]; r < L->index->rowStart[p + 1]; ++r)
                        M->prev[r] = M->pre[r];
                }
            }
            M->prevIsPre = true;
        } else if (full || s.n > 0) {
            M->prevIsPre = false;
        }
    }
    candidateResult local = {};
    // The totals come before clearChanges because they need the list. A caller without interest in
    // the result gets a local one, whose totals pointer is null, which finishSums allows for in a
    // main evaluation.
    finishSums(&s, full, needs, res ? res : &local);
    clearChanges(&s);
    M->valid = true;
    M->baseMode = false;
    M->crossOn = cross ? 1 : 0;
}

void compiledWriteBack(planProblem *problem) {
    evalLayout *L = layoutOf(problem);
    evalMain *M = problem->engine->main;
    const pairIndex *index = L->index;
    ilNode *nodes = (ilNode *)problem->ilTable.entries;
    // Goes through all entries of the table, also any that are not in the pair index, and sets the
    // stock-out from the inventory. The loop below then puts the evaluated state on the indexed
    // pairs.
    for (int32_t n = 0; nodes && n < problem->ilTable.count; ++n)
        nodes[n].stockOut = (nodes[n].inventory > -kEps && nodes[n].inventory <= kEps) ? 1 : 0;
    for (int32_t p = 0; p < L->nPairs; ++p) {
        ilNode *node = index->pairNode[p];
        node->decisionFlag = M->flag[p];
        node->discount = M->disc[p];
        node->stockOut = M->stock[p];
    }
    // The week records: scattered writes, split over the run's threads.
    struct rowsWork {
        const pairIndex *index;
        const evalMain *M;
    } rows = {index, M};
    parallelRanges(L->nRows, L->nRows >= kParallelRows ? runThreads() : 1, &rows,
                   [](void *c, int32_t begin, int32_t end, int32_t) {
                       const rowsWork *w = (const rowsWork *)c;
                       for (int32_t r = begin; r < end; ++r) {
                           w->index->rowNode[r]->demand = w->M->demand[r];
                           w->index->rowNode[r]->prevDemand = w->M->prev[r];
                       }
                   });
    // The groups' adjustment sums: every active pair at the start, in
    // (location, item) order, less the pairs as they ran out of stock.
    for (int32_t g = 0; g < problem->nModelGroups; ++g) {
        problem->modelGroups[g].miscAdjSum = 0.0;
        problem->modelGroups[g].activeCount = 0;
    }
    // Rebuilt from the capWeek marks and not taken from the share step, so that groups without
    // share arrays get their sums too.
    if (L->nWeeks > 0) {
        for (int32_t n = 0; n < L->nPairs; ++n) {
            int32_t p = index->locOrder[n];
            int32_t g = L->pairGroup[p];
            if (g < 0 || L->pairInitStock[p]) continue;
            problem->modelGroups[g].miscAdjSum += L->pairMisc[p];
            problem->modelGroups[g].activeCount += 1;
        }
        bool anyCap = false;
        for (int32_t p = 0; p < L->nPairs && !anyCap; ++p) anyCap = M->capWeek[p] >= 0;
        // Subtracts week by week, and within a week in location order, since the rounding of the
        // sum depends on that order. anyCap spares the walk over all weeks when nothing ran out.
        for (int32_t w = 0; anyCap && w < L->nWeeks; ++w)
            for (int32_t n = 0; n < L->nPairs; ++n) {
                int32_t p = index->locOrder[n];
                int32_t g = L->pairGroup[p];
                if (g < 0 || M->capWeek[p] != w) continue;
                problem->modelGroups[g].miscAdjSum -= L->pairMisc[p];
                problem->modelGroups[g].activeCount -= 1;
            }
    }
    memcpy(problem->kpiTotals, M->kpi, sizeof M->kpi);
    // One mask for the whole problem, although it is worked out per location: the value left is
    // that of the last location.
    if (problem->vehByWeek == 0 && problem->vehByLocation != 0 && L->nWeeks > 0 && L->nLocs > 0)
        problem->defaultSupportMask = vehicleSupportMask(
            problem, weekCats(problem, 0) & problem->locations[L->nLocs - 1].vehCatBits);
}

int compiledSetSubKPI(planProblem *problem, int baseMode, int keepSaved) {
    evalLayout *L = currentLayout(problem);
    // -1 tells the caller that the compiled evaluation does not apply. The evaluation results in
    // the records have not been touched at that point.
    if (!L) return -1;
    evalMain *M = problem->engine->main;
    if (baseMode == EVAL_MODE_PLAN) {
        // Asks for no rule sums, so those held by the main state are marked as no longer matching.
        mainEvaluate(problem, problem->decision, keepSaved, 0, nullptr);
    } else {
        const bool cross = problem->compactCrossEffect == 1;
        unitsFor(problem, L, cross);
        evalCtx x = {problem, L, M, nullptr, false, cross, keepSaved, runThreads()};
        changeSet s = {&x, 0, 0, false};
        evaluateAllMain(&x, nullptr);
        candidateResult local = {};
        finishSums(&s, true, 0, &local);
        // The rows now hold base demand, so the next plan cannot be evaluated as a difference from
        // them.
        M->valid = false;
        M->baseMode = true;
        M->prevIsPre = false;
    }
    compiledWriteBack(problem);
    return KAVRC_SUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Candidate states
// ---------------------------------------------------------------------------

namespace {

// What a change of each candidate group alone recomputes, for the model
// with or without the cross effects.
bool groupBounds(planProblem *problem, evalLayout *L, int32_t cross) {
    // The bounds depend on the layout alone, not on a plan, so they are worked out once per model.
    // boundPairs is set at the very end and doubles as the sign that all three arrays are filled.
    if (L->boundPairs[cross]) return true;
    const int32_t nC = L->nCandGroups;
    int32_t *bp = block<int32_t>(problem, nC), *br = block<int32_t>(problem, nC),
            *bg = block<int32_t>(problem, nC);
    if (!bp || !br || !bg) return false;
    // Borrows the marks and lists of the main state to find what each group reaches, without
    // evaluating anything. It must therefore not run while a main evaluation is under way or on
    // several threads; the batch calls it before its workers start.
    evalCtx x = {problem, L, problem->engine->main, nullptr, true, cross != 0, 1};
    changeSet s = {&x, 0, 0, false};
    const evalUnits *U = &L->units[cross];
    for (int32_t g = 0; g < nC; ++g) {
        for (int32_t n = L->candGroupStart[g]; n < L->candGroupStart[g + 1]; ++n)
            addPair(&s, L->candGroupPairs[n]);
        closeChanges(&s);
        int64_t rows = 0, groups = 0;
        for (int32_t k = 0; k < s.n; ++k) {
            int32_t p = x.M->list[k];
            rows += L->index->rowStart[p + 1] - L->index->rowStart[p];
        }
        for (int32_t k = 0; k < s.nUnits; ++k) {
            int32_t u = x.M->unitList[k];
            groups += U->groupStart[u + 1] - U->groupStart[u];
        }
        bp[g] = s.n;
        br[g] = (int32_t)rows;
        bg[g] = (int32_t)groups;
        clearChanges(&s);
    }
    L->boundPairs[cross] = bp;
    L->boundRows[cross] = br;
    L->boundGroups[cross] = bg;
    return true;
}

template <typename T> T *carve(uint8_t **at, int64_t n) {
    T *p = (T *)*at;
    // Rounds to a multiple of 8 so that doubles may follow integers or bytes: three 32-bit numbers
    // take 12 bytes and move the position by 16.
    int64_t bytes = ((n > 0 ? n : 1) * (int64_t)sizeof(T) + 7) & ~(int64_t)7;
    *at += bytes;
    return p;
}

// The layout of a candidate state's block; with base NULL only the size.
int64_t layoutCandState(const planProblem *problem, uint8_t *base, int32_t pairs, int32_t rows,
                        int32_t groups, candState *C) {
    const evalLayout *L = layoutOf(problem);
    uint8_t *at = base ? base : (uint8_t *)nullptr;
    uint8_t *start = at;
    candState local;
    // The sizing run and the real one go through the same list of arrays, so the size cannot drift
    // from the layout. An array added here is counted without further changes.
    candState *c = C ? C : &local;
    c->slotOf = carve<int32_t>(&at, L->nPairs);
    c->gslotOf = carve<int32_t>(&at, L->nGroups);
    c->itemMark = carve<uint8_t>(&at, L->nItems);
    c->unitMark = carve<uint8_t>(&at, L->nPairs);
    c->slotPair = carve<int32_t>(&at, pairs);
    c->slotRow = carve<int32_t>(&at, pairs);
    c->flag = carve<int32_t>(&at, pairs);
    c->capWeek = carve<int32_t>(&at, pairs);
    c->disc = carve<double>(&at, pairs);
    c->stock = carve<uint8_t>(&at, pairs);
    c->unitList = carve<int32_t>(&at, pairs);
    c->sorted = carve<int32_t>(&at, pairs);
    c->cum = carve<double>(&at, pairs);
    c->demand = carve<double>(&at, rows);
    c->gslotGroup = carve<int32_t>(&at, groups);
    c->gActive = carve<int32_t>(&at, groups);
    c->gMisc = carve<double>(&at, groups);
    c->gArrays = carve<double>(&at, (int64_t)groups * L->nWeeks * (3 + L->nLevels));
    c->crossRows = carve<double>(&at, (int64_t)L->maxFactors * L->nLevels);
    c->totals = carve<double>(&at, 2 * (int64_t)L->nTargets);
    c->laneMark = carve<uint8_t>(&at, L->nPairs);
    return (int64_t)(at - start);
}

} // namespace

int64_t candStateBytes(const planProblem *problem, int32_t pairs, int32_t rows, int32_t groups) {
    // The block starts with the candState itself, followed by its arrays, so one allocation and
    // one hostFree serve for both.
    return layoutCandState(problem, nullptr, pairs, rows, groups, nullptr) + (int64_t)sizeof(candState);
}

candState *candStateCreate(planProblem *problem, void *blockStart, int64_t bytes, int32_t pairs,
                           int32_t rows, int32_t groups) {
    if (bytes < candStateBytes(problem, pairs, rows, groups)) return nullptr;
    candState *C = (candState *)blockStart;
    memset(C, 0, sizeof *C);
    layoutCandState(problem, (uint8_t *)blockStart + sizeof(candState), pairs, rows, groups, C);
    const evalLayout *L = layoutOf(problem);
    C->capPairs = pairs;
    C->capRows = rows;
    C->capGroups = groups;
    // The block may come unzeroed, so whatever clearChanges expects to be clean is set here. The
    // remaining arrays are written when a slot is taken or during the evaluation, before they are
    // read.
    for (int32_t p = 0; p < L->nPairs; ++p) C->slotOf[p] = -1;
    for (int32_t g = 0; g < L->nGroups; ++g) C->gslotOf[g] = -1;
    memset(C->itemMark, 0, (size_t)L->nItems);
    memset(C->unitMark, 0, (size_t)L->nPairs);
    memset(C->laneMark, 0, (size_t)L->nPairs);
    return C;
}

void candidateNeeds(const planProblem *problem, const double *decision, int32_t *pairs,
                    int32_t *rows, int32_t *groups) {
    evalLayout *L = layoutOf(problem);
    const evalMain *M = problem->engine->main;
    // Compares with the keys of the main state, so the answer fits the plan the main state holds
    // now and has to be asked for again when that changes.
    const int32_t cross = problem->compactCrossEffect == 1 ? 1 : 0;
    *pairs = *rows = *groups = 0;
    if (!groupBounds(const_cast<planProblem *>(problem), L, cross)) {
        *pairs = *rows = *groups = INT32_MAX;
        return;
    }
    int64_t np = 0, nr = 0, ng = 0;
    for (int32_t g = 0; g < L->nCandGroups; ++g) {
        int32_t flag, point;
        groupKey(problem, decision, g, &flag, &point);
        if (flag == M->keyFlag[g] && point == M->keyPoint[g]) continue;
        // Pairs reached by two changed groups are counted twice, so the sums are upper bounds.
        // Groups of 10 and 15 pairs give 25 even if they share a unit. 64-bit sums keep many such
        // counts from overflowing before they are cut back.
        np += L->boundPairs[cross][g];
        nr += L->boundRows[cross][g];
        ng += L->boundGroups[cross][g];
    }
    // No plan can recompute more than the whole problem has.
    if (np > L->nPairs) np = L->nPairs;
    if (nr > L->nRows) nr = L->nRows;
    if (ng > L->nGroups) ng = L->nGroups;
    *pairs = (int32_t)np;
    *rows = (int32_t)nr;
    *groups = (int32_t)ng;
}

namespace {

// The candidates of one group, summed together: every candidate's totals
// take the same terms as its own sum would, in the same order; the rows no
// candidate of the group changed are read once for all of them.
struct laneGroup {
    // mark is nonzero for pairs that at least one candidate of the group has listed. For the
    // others the main state's rows and discount are right for all of them, so their terms need
    // computing once.
    planProblem *problem;
    const evalLayout *L;
    const evalMain *M;
    candState *const *states;
    int32_t n;
    const uint8_t *mark;
};

inline const double *laneRows(const laneGroup &g, int32_t k, int32_t p) {
    return rowsOf(g.M, g.states[k], g.L, p);
}
inline double laneDisc(const laneGroup &g, int32_t k, int32_t p) {
    int32_t s = g.states[k]->slotOf[p];
    return s >= 0 ? g.states[k]->disc[s] : g.M->disc[p];
}

// Four lanes of totals in one vector: the adds of each lane are the scalar
// adds of its own sum, side by side. W vectors hold 4 W candidates; the
// bodies are compiled once plainly and once for AVX2 (whose registers hold
// two groups of four), and the machine's own is chosen at run time: the
// arithmetic is the same in both, lane for lane.
typedef double laneVec __attribute__((vector_size(32)));

template <int W> struct laneTotals {
    laneVec v[W];
    void load(const double *values) {
        // Lane 4w + j belongs to candidate 4w + j, so the array index and the candidate index are
        // the same.
        for (int w = 0; w < W; ++w) v[w] = laneVec{values[4 * w], values[4 * w + 1], values[4 * w + 2], values[4 * w + 3]};
    }
    void store(double *values) const {
        for (int w = 0; w < W; ++w)
            for (int j = 0; j < 4; ++j) values[4 * w + j] = v[w][j];
    }
    void set(double value) {
        for (int w = 0; w < W; ++w) v[w] = laneVec{value, value, value, value};
    }
    // Adds the same term to every lane.
    void add(double term) {
        const laneVec t = {term, term, term, term};
        for (int w = 0; w < W; ++w) v[w] += t;
    }
};

template <bool VAT, bool BYTIME, int W>
inline __attribute__((always_inline)) void kpiLanesBody(const laneGroup &g, double (*out)[kLanes]) {
    const evalLayout *L = g.L;
    const int32_t *rowStart = L->index->rowStart;
    const planProblem *problem = g.problem;
    int32_t p0 = L->nPairs;
    bool sameTier = true;
    for (int32_t k = 0; k < g.n; ++k) {
        // The group starts at the lowest pair any candidate changed. For a candidate whose own
        // change comes later, the pairs in between are read from the main state and add the terms
        // that the main state's running totals would already contain.
        if (g.states[k]->p0 < p0) p0 = g.states[k]->p0;
        if (g.states[k]->tier != g.states[0]->tier) sameTier = false;
    }
    const double *ck = g.M->ckE + (int64_t)p0 * 5;
    // units, revenue, revenue without VAT, margin, cost
    laneTotals<W> t[5];
    for (int v = 0; v < 5; ++v) t[v].set(ck[v]);
    const int32_t tier0 = g.states[0]->tier;
    const vendorTier *deal0 = tier0 >= 0 ? &problem->vendorTiers[tier0] : nullptr;
    for (int32_t p = p0; p < L->nPairs; ++p) {
        if (!L->pairOrig[p]) continue;
        const int32_t rs = rowStart[p], n = rowStart[p + 1] - rs;
        const double price = L->pairPrice[p], onePlusVat = 1.0 + L->pairVat[p];
        const double cost = L->pairCost[p];
        const bool cand = L->pairCand[p] >= 0;
        // Pairs that depend on the tier cannot share their terms when the tiers differ, even if no
        // candidate changed their rows.
        if (g.mark[p] || (cand && !sameTier)) {
            // Each candidate with its own rows, discount and tier.
            double acc[5][4 * W];
            for (int v = 0; v < 5; ++v) t[v].store(acc[v]);
            for (int32_t k = 0; k < g.n; ++k) {
                kpiAcc a = {acc[0][k], acc[1][k], acc[2][k], acc[3][k], acc[4][k]};
                const int32_t tier = g.states[k]->tier;
                const vendorTier *deal = tier >= 0 ? &problem->vendorTiers[tier] : nullptr;
                const double *kappaRow = BYTIME ? L->rowKappa + rs : nullptr;
                if (deal && cand)
                    pairKpiTerms<true, VAT, BYTIME, true>(a, laneRows(g, k, p), L->rowPf + rs, kappaRow, n,
                                                          price, laneDisc(g, k, p), cost, onePlusVat, deal,
                                                          nullptr);
                else
                    pairKpiTerms<true, VAT, BYTIME, false>(a, laneRows(g, k, p), L->rowPf + rs, kappaRow,
                                                           n, price, laneDisc(g, k, p), cost, onePlusVat,
                                                           deal, nullptr);
                acc[0][k] = a.units;
                acc[1][k] = a.revenue;
                acc[2][k] = a.revExVat;
                acc[3][k] = a.margin;
                acc[4][k] = a.cost;
            }
            for (int v = 0; v < 5; ++v) t[v].load(acc[v]);
            continue;
        }
        // Rows every candidate shares: the terms once, added to each.
        const double *rows = g.M->demand + rs, *pf = L->rowPf + rs;
        const double omd = 1.0 - g.M->disc[p];
        const bool dealt = deal0 && cand;
        for (int32_t r = 0; r < n; ++r) {
            double kappa = BYTIME ? L->rowKappa[rs + r] : cost;
            if (dealt) kappa = dealUnitCost(kappa, deal0);
            const double q = rows[r];
            const double P = price * smaller(pf[r], omd);
            // These terms must be written exactly as in pairKpiTerms. A candidate's totals would
            // otherwise depend on whether its pairs were shared or went through the scalar path.
            t[0].add(q);
            t[1].add(q * P);
            t[3].add(VAT ? (P / onePlusVat - kappa) * q : (P - kappa) * q);
            t[4].add(kappa * q);
            if (VAT) t[2].add(q * P / onePlusVat);
        }
    }
    for (int v = 0; v < 5; ++v) t[v].store(out[v]);
}

template <bool SMALLER, int K, bool VAT, bool BYTIME, int W>
inline __attribute__((always_inline)) void ruleLanesBody(const laneGroup &g, int32_t t, const double *ck,
                                                         int32_t pos0, double (*out)[kLanes]) {
    const evalLayout *L = g.L;
    const int32_t *rowStart = L->index->rowStart;
    const int32_t *seq = L->tseq + L->tseqStart[t];
    const int32_t nSeq = L->tseqStart[t + 1] - L->tseqStart[t];
    laneTotals<W> T, R;
    // Starts from the main state's stored sums, which is right for all candidates because none has
    // changed a pair before pos0.
    T.set(ck[2 * (pos0 / kTargetStride)]);
    R.set(ck[2 * (pos0 / kTargetStride) + 1]);
    for (int32_t pos = pos0; pos < nSeq; ++pos) {
        const int32_t p = seq[pos];
        const int32_t rs = rowStart[p], n = rowStart[p + 1] - rs;
        const double price = L->pairPrice[p], onePlusVat = 1.0 + L->pairVat[p];
        const double cost = L->pairCost[p];
        const double *kappaRow = BYTIME ? L->rowKappa + rs : nullptr;
        // A changed pair leaves the lanes for a moment: each candidate adds its own rows by the
        // scalar code and the sums go back into the vectors.
        if (g.mark[p]) {
            double tv[4 * W], rv[4 * W];
            T.store(tv);
            R.store(rv);
            for (int32_t k = 0; k < g.n; ++k)
                pairRuleTerms<SMALLER, K, VAT, BYTIME>(tv[k], rv[k], laneRows(g, k, p), L->rowPf + rs,
                                                       kappaRow, n, price, laneDisc(g, k, p), cost,
                                                       onePlusVat);
            T.load(tv);
            R.load(rv);
            continue;
        }
        const double *rows = g.M->demand + rs, *pf = L->rowPf + rs;
        const double omd = 1.0 - g.M->disc[p];
        for (int32_t r = 0; r < n; ++r) {
            const double q = rows[r];
            const double P = SMALLER ? price * smaller(pf[r], omd) : price * pf[r] * omd;
            const double kappa = BYTIME ? kappaRow[r] : cost;
            T.add(K == KPI_RULE_UNITS     ? q
                  : K == KPI_RULE_REVENUE ? q * P
                  : VAT                   ? (P / onePlusVat - kappa) * q
                                          : (P - kappa) * q);
            if (K == KPI_RULE_MARGINPERCENT) R.add(VAT ? q * P / onePlusVat : q * P);
        }
    }
    T.store(out[0]);
    R.store(out[1]);
}

// The bodies for this machine: AVX2 with eight lanes where it has it,
// plain code with four otherwise.
bool gPlainLanes = false;

bool laneAvx2() {
    // The processor is asked once and the answer is kept. The switch for plain lanes is read on
    // each call, so it takes effect at once.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !gPlainLanes;
}

template <bool VAT, bool BYTIME>
__attribute__((target("avx2"))) void kpiLanesAvx2(const laneGroup &g, double (*out)[kLanes]) {
    // The body is forced inline so that it is compiled with the instructions of this function. Two
    // vectors hold the eight candidates.
    kpiLanesBody<VAT, BYTIME, 2>(g, out);
}
template <bool VAT, bool BYTIME> void kpiLanesPlain(const laneGroup &g, double (*out)[kLanes]) {
    // One vector of four, so the group must not have more than four candidates here. candGroupSums
    // splits larger groups beforehand.
    kpiLanesBody<VAT, BYTIME, 1>(g, out);
}
template <bool VAT, bool BYTIME> void sumKpisLanes(const laneGroup &g, double (*out)[kLanes]) {
    if (laneAvx2())
        kpiLanesAvx2<VAT, BYTIME>(g, out);
    else
        kpiLanesPlain<VAT, BYTIME>(g, out);
}

template <bool SMALLER, int K, bool VAT, bool BYTIME>
__attribute__((target("avx2"))) void ruleLanesAvx2(const laneGroup &g, int32_t t, const double *ck,
                                                   int32_t pos0, double (*out)[kLanes]) {
    ruleLanesBody<SMALLER, K, VAT, BYTIME, 2>(g, t, ck, pos0, out);
}
template <bool SMALLER, int K, bool VAT, bool BYTIME>
void ruleLanesPlain(const laneGroup &g, int32_t t, const double *ck, int32_t pos0, double (*out)[kLanes]) {
    ruleLanesBody<SMALLER, K, VAT, BYTIME, 1>(g, t, ck, pos0, out);
}
template <bool SMALLER, int K, bool VAT, bool BYTIME>
void sumRuleLanes(const laneGroup &g, int32_t t, const double *ck, int32_t pos0, double (*out)[kLanes]) {
    if (laneAvx2())
        ruleLanesAvx2<SMALLER, K, VAT, BYTIME>(g, t, ck, pos0, out);
    else
        ruleLanesPlain<SMALLER, K, VAT, BYTIME>(g, t, ck, pos0, out);
}

template <bool SMALLER, int K>
void sumRuleLanesK(const laneGroup &g, int32_t t, const double *ck, int32_t pos0, double (*acc)[kLanes]) {
    const int key = (g.L->vat ? 2 : 0) | (g.L->costByTime ? 1 : 0);
    switch (key) {
    case 0: return sumRuleLanes<SMALLER, K, false, false>(g, t, ck, pos0, acc);
    case 1: return sumRuleLanes<SMALLER, K, false, true>(g, t, ck, pos0, acc);
    case 2: return sumRuleLanes<SMALLER, K, true, false>(g, t, ck, pos0, acc);
    default: return sumRuleLanes<SMALLER, K, true, true>(g, t, ck, pos0, acc);
    }
}

template <bool SMALLER>
void sumRuleLanesRule(const laneGroup &g, int32_t t, const double *ck, int32_t pos0, double (*acc)[kLanes]) {
    switch (g.problem->targets[t].kpi) {
    case KPI_RULE_REVENUE: return sumRuleLanesK<SMALLER, KPI_RULE_REVENUE>(g, t, ck, pos0, acc);
    case KPI_RULE_MARGINPERCENT:
        return sumRuleLanesK<SMALLER, KPI_RULE_MARGINPERCENT>(g, t, ck, pos0, acc);
    case KPI_RULE_UNITS: return sumRuleLanesK<SMALLER, KPI_RULE_UNITS>(g, t, ck, pos0, acc);
    default: return sumRuleLanesK<SMALLER, KPI_RULE_MARGIN>(g, t, ck, pos0, acc);
    }
}

// Every rule's sums for the candidates of the group, into out[k] (nTargets
// pairs each): from the first position any of them changed, or the main
// state's sums for a rule none of them reaches.
void ruleLanes(const laneGroup &g, int rule, double *const *out) {
    const evalLayout *L = g.L;
    const evalMain *M = g.M;
    // Reads the stored sums without testing that they are valid. The main state must therefore
    // have been evaluated with the same needs as the candidates, as evaluateBatch does by passing
    // b->needs to both.
    const double *ck = rule == PRICE_SMALLER ? M->ckSmaller : M->ckProduct;
    const double *base = rule == PRICE_SMALLER ? M->totSmaller : M->totProduct;
    double acc[2][kLanes];
    for (int32_t t = 0; t < L->nTargets; ++t) {
        int32_t pos0 = -1;
        for (int32_t k = 0; k < g.n; ++k) {
            // A context made up just to ask firstChangedPosition about candidate k. Nothing is
            // evaluated with it, so the cross setting in it plays no part.
            evalCtx x = {g.problem, L, const_cast<evalMain *>(M), g.states[k], true, false, 1};
            changeSet s = {&x, g.states[k]->nListed, 0, false};
            int32_t first = firstChangedPosition(&s, t);
            if (first >= 0 && (pos0 < 0 || first < pos0)) pos0 = first;
        }
        // None of the candidates touches this rule, so they all take the main state's totals.
        if (pos0 < 0) {
            for (int32_t k = 0; k < g.n; ++k) {
                out[k][2 * t] = base[2 * t];
                out[k][2 * t + 1] = base[2 * t + 1];
            }
            continue;
        }
        pos0 = pos0 / kTargetStride * kTargetStride;
        if (rule == PRICE_SMALLER)
            sumRuleLanesRule<true>(g, t, ck + L->tckStart[t], pos0, acc);
        else
            sumRuleLanesRule<false>(g, t, ck + L->tckStart[t], pos0, acc);
        for (int32_t k = 0; k < g.n; ++k) {
            out[k][2 * t] = acc[0][k];
            out[k][2 * t + 1] = acc[1][k];
        }
    }
}

} // namespace

bool candPrepare(const planProblem *problem, candState *state, const double *decision) {
    planProblem *pp = const_cast<planProblem *>(problem);
    evalLayout *L = layoutOf(problem);
    evalMain *M = problem->engine->main;
    // Evaluates the candidate's changes against the main state, which it only reads. On success
    // the slots and lists stay filled, and candGroupSums has to follow to sum and clear them
    // before the state is used again. On failure they are cleared here.
    const bool cross = problem->compactCrossEffect == 1;
    evalCtx x = {pp, L, M, state, true, cross, 1};
    changeSet s = {&x, 0, 0, false};
    bool ok = changedPairs(&s, decision) && closeChanges(&s);
    // More room was needed than the state has. The caller can still evaluate this plan on the main
    // state.
    if (!ok || s.overflow) {
        clearChanges(&s);
        return false;
    }
    evaluateChanges(&s);
    // The vendor tier and the first pair the totals change from.
    int32_t p0 = L->nPairs, c0 = L->nCandPairs;
    for (int32_t k = 0; k < s.n; ++k) {
        int32_t p = state->slotPair[k];
        if (p < p0) p0 = p;
        if (L->candPosOf[p] >= 0 && L->candPosOf[p] < c0) c0 = L->candPosOf[p];
    }
    int32_t tier = -1;
    if (problem->tieredVendDeal >= 1) {
        // Starts from the main state's running units before the first changed candidate pair, so
        // the pairs ahead of it are not added again.
        double units = c0 < L->nCandPairs ? sumTierUnitsFrom(&x, c0, M->ckU[c0], nullptr)
                                          : M->ckU[L->nCandPairs];
        tier = tierFor(problem, units);
    }
    // The same rule as in finishSums: a new tier changes costs from the first candidate pair on,
    // even if no row there changed.
    if (tier != M->tier && L->nCandPairs > 0 && L->candPairs[0] < p0) p0 = L->candPairs[0];
    state->nListed = s.n;
    state->nUnitList = s.nUnits;
    state->tier = tier;
    state->p0 = p0;
    return true;
}

void candGroupSums(const planProblem *problem, candState *const *states, int32_t n, int needs,
                   candidateResult *const *results) {
    planProblem *pp = const_cast<planProblem *>(problem);
    const evalLayout *L = layoutOf(problem);
    const evalMain *M = problem->engine->main;
    // Takes from one to kCandLanes prepared states. A single one has nothing to share with others,
    // and finishSums also falls back to summing from the start when the main state holds no rule
    // sums.
    if (n == 1) {
        // One candidate alone: its own sums, without the lanes.
        evalCtx x = {pp, const_cast<evalLayout *>(L), const_cast<evalMain *>(M), states[0], true,
                     problem->compactCrossEffect == 1, 1};
        changeSet s = {&x, states[0]->nListed, states[0]->nUnitList, false};
        finishSums(&s, false, needs, results[0]);
        clearChanges(&s);
        return;
    }
    // Borrowed from the first state and empty between calls. Marks are set for all listed pairs
    // here and taken off again before each way out.
    uint8_t *mark = states[0]->laneMark;
    for (int32_t k = 0; k < n; ++k)
        for (int32_t j = 0; j < states[k]->nListed; ++j) mark[states[k]->slotPair[j]] = 1;
    // Seven candidates become groups of 4 and 3, five become 4 and 1, the last by the way for a
    // single one. The marks have to go first: the calls below set their own, and a mark left
    // behind would remain after them.
    if (!laneAvx2() && n > 4) {
        // Without AVX2 the lanes hold four candidates: two groups.
        for (int32_t k = 0; k < n; ++k)
            for (int32_t j = 0; j < states[k]->nListed; ++j) mark[states[k]->slotPair[j]] = 0;
        candGroupSums(problem, states, 4, needs, results);
        candGroupSums(problem, states + 4, n - 4, needs, results + 4);
        return;
    }
    laneGroup g = {pp, L, M, states, n, mark};
    double acc[5][kLanes];
    const int key = (L->vat ? 2 : 0) | (L->costByTime ? 1 : 0);
    switch (key) {
    case 0: sumKpisLanes<false, false>(g, acc); break;
    case 1: sumKpisLanes<false, true>(g, acc); break;
    case 2: sumKpisLanes<true, false>(g, acc); break;
    default: sumKpisLanes<true, true>(g, acc); break;
    }
    double *out[kLanes] = {};
    for (int32_t k = 0; k < n; ++k) {
        double *kpi = results[k]->kpi;
        kpi[KPI_UNITS] = acc[0][k];
        kpi[KPI_REVENUE] = acc[1][k];
        kpi[KPI_REVENUE_EXVAT] = acc[2][k];
        kpi[KPI_MARGIN] = acc[3][k];
        kpi[KPI_COST] = acc[4][k];
    }
    if (L->nTargets > 0 && (needs & CAND_VIOLATION)) {
        // The sums for the violation go into each state's own array, as only the violation made
        // from them is reported. The product totals are written into the results directly.
        for (int32_t k = 0; k < n; ++k) out[k] = states[k]->totals;
        ruleLanes(g, PRICE_SMALLER, out);
        for (int32_t k = 0; k < n; ++k) results[k]->violation = violationOf(problem, out[k]);
    }
    if (L->nTargets > 0 && (needs & CAND_PRODUCT_TOTALS)) {
        for (int32_t k = 0; k < n; ++k) out[k] = results[k]->totals;
        ruleLanes(g, PRICE_PRODUCT, out);
    }
    for (int32_t k = 0; k < n; ++k) {
        // Uses nListed and slotPair, which clearChanges leaves as they are, so a state's marks can
        // be removed whatever was cleared before it.
        for (int32_t j = 0; j < states[k]->nListed; ++j) mark[states[k]->slotPair[j]] = 0;
        evalCtx x = {pp, const_cast<evalLayout *>(L), const_cast<evalMain *>(M), states[k], true, false, 1};
        // The change set is rebuilt from what candPrepare kept in the state. The unit count is
        // needed so that the unit marks are cleared along with the slots.
        changeSet s = {&x, states[k]->nListed, states[k]->nUnitList, false};
        clearChanges(&s);
    }
}

bool candEvaluate(const planProblem *problem, candState *state, const double *decision, int needs,
                  candidateResult *res) {
    // Preparing and summing in one go for a single plan. false means that the state had too little
    // room and res was not written.
    if (!candPrepare(problem, state, decision)) return false;
    candGroupSums(problem, &state, 1, needs, &res);
    return true;
}

// True while the main state can serve as the base for differences: a plan has been evaluated, with
// the cross setting now in force, and neither new prices, a base evaluation nor forgetMainState
// has come since.
bool mainHoldsPlan(const planProblem *problem) {
    const evalLayout *L = layoutOf(problem);
    const evalMain *M = problem->engine->main;
    return L && M->valid && !M->baseMode &&
           M->crossOn == (problem->compactCrossEffect == 1 ? 1 : 0);
}

bool compiledUsable(planProblem *problem) { return currentLayout(problem) != nullptr; }

void commonPlan(const planProblem *problem, const double *decisions, int32_t n, int32_t len,
                double *out) {
    // Starts as a copy of the first plan and then takes back the groups on which the plans
    // disagree. Plans are compared by their keys, so differences that do not influence the
    // evaluation are not counted.
    memcpy(out, decisions, (size_t)len * sizeof(double));
    const evalLayout *L = layoutOf(problem);
    for (int32_t g = 0; g < L->nCandGroups; ++g) {
        int32_t flag0, point0;
        groupKey(problem, decisions, g, &flag0, &point0);
        for (int32_t k = 1; k < n; ++k) {
            int32_t flag, point;
            groupKey(problem, decisions + (int64_t)k * len, g, &flag, &point);
            if (flag != flag0 || point != point0) {
                // Puts the group out of the plan: with decisions of 1 and 0 in two plans the
                // common one gets 0. Its grid points stay in the vector, but groupKey looks at
                // them only for a decision of 1.0.
                out[g] = 0.0;
                break;
            }
        }
    }
}

void forgetMainState(planProblem *problem) {
    // The next mainEvaluate then computes all pairs from scratch. Without an engine there is
    // nothing to forget.
    if (problem->engine) problem->engine->main->valid = false;
}

// Selects the narrow lanes even where AVX2 is available. Change it only between evaluations:
// candGroupSums reads the choice more than once, and a switch in the middle could send more than
// four candidates to the body that holds four.
void usePlainLanes(bool plain) { gPlainLanes = plain; }
