// The compiled evaluation: flat arrays over the existing pairs and weeks,
// built once the tables are final, and the evaluation that runs on them.
//
// The arrays list the records in the orders the evaluation visits them and
// hold every value that no decision can change: price ratios, elasticities,
// unit costs, the support sets the vehicles deliver and the exponentials of
// their support sums, the cross-effect rows of each target pair, the pairs of
// every share group and the pairs of every target rule's scope. Every demand
// and every total comes out of the same floating-point operations, in the
// same order, as the evaluation through the keyed tables; only lookups and
// repeated work are gone.
//
// State. The main state (one per run) holds every pair's decision state,
// every week's demand and saved demand, the share groups' arrays (in the
// model-group records) and the running totals at every pair, so that a later
// evaluation that changes a few pairs recomputes only those and what depends
// on them, and sums again only from the first row that changed. A candidate
// state (one per worker thread) holds only what one candidate changes against
// the main state; the main state is read-only while workers run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/pairindex.h"
#include "store/problem.h"

// Cross-effect terms of one target pair: its model group's item list, each
// entry with the pair of that item at the target's location, and the
// attribute entries that spread the target's cross elasticities.
struct crossAttrTerm {
    const double *values; // the target's cross elasticities for the attribute
    int32_t nMembers;     // members of the attribute value with a pair at the location
    int32_t *memberPair;
    int32_t *memberPos;   // position of the member in the item list, -1 when not in it
};

struct crossTerms {
    int32_t nFactors;     // items of the target's model group
    int32_t *factorPair;  // pair of each item at the location, -1 when none
    int32_t ownPos;       // position of the target item in the list, -1 when not in it
    const double *own;    // the target's own elasticities, NULL without an entry
    int32_t nAttrs;
    crossAttrTerm *attrs;
    double *fixedRows;    // nFactors x nLevels: the rows when stock-outs cannot change
};

// Groups of pairs that must be evaluated together: pairs of one share group
// (their demands meet in the share step), and with the cross effects and the
// inventory cap, pairs of one location (a stock-out changes the others'
// cross effects). Without either, every pair is a unit of its own.
struct evalUnits {
    int32_t nUnits;
    int32_t *unitOf;      // per pair
    int32_t *unitStart;   // nUnits + 1, into unitPairs
    int32_t *unitPairs;   // pairs of each unit in (location, item) order
    int32_t *groupStart;  // nUnits + 1, into unitGroups
    int32_t *unitGroups;  // share groups of each unit, in index order
    int32_t maxRows;      // rows of the largest unit
};

struct evalLayout;
struct evalMain;

struct evalEngine {
    evalLayout *layout;
    evalMain *main;
    uint8_t *chunk;       // the memory the engine's blocks are carved from
    int64_t chunkFill;
};

// Builds the pair index and the compiled evaluation; called once the tables
// are final, before the first evaluation. Nothing is marked when memory runs
// out: the problem then keeps evaluating through the keyed tables. 0 or 4.
int compileEvaluation(planProblem *problem);
// Takes the prices under evaluation again after setEvalPrices.
void bindEvalPrices(planProblem *problem);
// SetSubKPI on the compiled arrays: evaluates into the main state and leaves
// every record field as the evaluation through the tables would.
int compiledSetSubKPI(planProblem *problem, int baseMode, int keepSaved);

// ---------------------------------------------------------------------------
// Candidates: what the searches and evaluation runs need of one plan
// ---------------------------------------------------------------------------

enum { CAND_VIOLATION = 1, CAND_PRODUCT_TOTALS = 2 };

struct candidateResult {
    double kpi[5];
    double violation;     // with CAND_VIOLATION and at least one target rule
    double *totals;       // with CAND_PRODUCT_TOTALS: nTargets pairs (T, R)
};

// Evaluates decision vector `decision` in plan mode into the main state (in
// place, recomputing what changed since its last evaluation) and fills res.
// Leaves the records untouched; compiledWriteBack copies the main state into
// them.
void mainEvaluate(planProblem *problem, const double *decision, int keepSaved, int needs,
                  candidateResult *res);
// Copies the main state into the records.
void compiledWriteBack(planProblem *problem);
// Forgets what the main state holds: its next evaluation is a full one.
void forgetMainState(planProblem *problem);

// A worker's state for candidates evaluated against the main state.
struct candState;
// Bytes a candidate state needs for candidates that recompute at most
// `pairs` pairs, `rows` rows and `groups` share groups.
int64_t candStateBytes(const planProblem *problem, int32_t pairs, int32_t rows, int32_t groups);
candState *candStateCreate(planProblem *problem, void *block, int64_t bytes, int32_t pairs,
                           int32_t rows, int32_t groups);
// The pairs, rows and share groups a candidate recomputes against the main
// plan: upper bounds from the groups its decisions change.
void candidateNeeds(const planProblem *problem, const double *decision, int32_t *pairs,
                    int32_t *rows, int32_t *groups);
// Evaluates decision vector `decision` (plan mode) against the main state,
// which is read only and must hold a plan (mainHoldsPlan). Thread-safe for
// distinct states. False when the state had too little room; res is then
// not filled.
bool candEvaluate(const planProblem *problem, candState *state, const double *decision,
                  int needs, candidateResult *res);
// The two halves of candEvaluate, so that a worker sums several candidates
// in one pass: candPrepare evaluates the candidate's rows into its state
// (false when the state had too little room), candGroupSums gives the
// totals of n prepared candidates (n at most kCandLanes) and clears their
// states.
constexpr int32_t kCandLanes = 8;
bool candPrepare(const planProblem *problem, candState *state, const double *decision);
void candGroupSums(const planProblem *problem, candState *const *states, int32_t n, int needs,
                   candidateResult *const *results);
// The lane sums without AVX2 even where the machine has it (the tests run
// both; the results are the same).
void usePlainLanes(bool plain);
// Whether the main state holds a plan-mode evaluation of the current model.
bool mainHoldsPlan(const planProblem *problem);
// Whether the problem evaluates on its compiled arrays (false without them,
// or once its settings no longer match them; they are dropped then).
bool compiledUsable(planProblem *problem);
// The plan that the n decision vectors (of len doubles each, one after the
// other) share: the first one's, with every candidate group whose decision
// differs among them not promoted.
void commonPlan(const planProblem *problem, const double *decisions, int32_t n, int32_t len,
                double *out);
// Whether candidates may be evaluated on worker states (false when a demand
// carries over from one evaluation to the next, so that only the specified
// order of evaluations gives the specified values).
bool compiledAllowsWorkers(const planProblem *problem);
