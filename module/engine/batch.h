// Candidate plans of a search or an evaluation run, evaluated in batches.
//
// A search walks its candidate plans in a fixed order, and within a pass the
// walk does not depend on how earlier candidates were judged. So the walk
// hands every plan to a batch (a copy of the decision vector), and the batch
// evaluates the plans it holds together, on worker threads when the run may
// use them, then calls the judge for each plan in the order they came. The
// judge sees the same totals, in the same order, as if each plan had been
// evaluated when it came: every choice, every log line and every output is
// that of one plan at a time.
//
// Workers call no host service; their memory is taken from the work pool
// before they start. When it cannot be had, fewer workers run, down to the
// calling thread alone.
#pragma once

#include "engine/compiled.h"
#include "engine/parallel.h"
#include "store/problem.h"

// Called for every plan in order, with the plan's decision vector and the
// two tags it was added with.
typedef void (*candidateJudge)(planProblem *problem, void *context, const double *decision,
                               int32_t tagA, int32_t tagB, const candidateResult *result);

struct candidateBatch {
    planProblem *problem;
    int keepSaved;          // savedDemandCode
    int needs;              // CAND_VIOLATION, CAND_PRODUCT_TOTALS
    candidateJudge judge;
    void *context;
    int32_t capacity;       // plans held before they are evaluated; 0: at once
    int32_t count;
    int32_t vectorLen;
    double *decisions;      // capacity x vectorLen
    int32_t *tags;          // capacity x 2
    candidateResult *results;
    double *totals;         // capacity x nTargets x 2 (with CAND_PRODUCT_TOTALS)
    int32_t threads;
    double *last;           // the last plan evaluated (vectorLen)
    double *common;         // the part of the held plans they share (vectorLen)
    uint8_t *failed;        // capacity: plans a worker had no room for
    void *workers;          // the worker states
    bool anyEvaluated;
    int64_t evaluated;      // plans evaluated so far
    int64_t progressTotal;  // plans expected in all, for the progress reports
};

// Opens a batch for plans evaluated with keepSaved (a savedDemandCode).
// Returns 0; a batch that gets no memory evaluates each plan at once.
int batchBegin(planProblem *problem, candidateBatch *batch, int keepSaved, int needs,
               candidateJudge judge, void *context);
// Adds the plan of the current decision vector; evaluates and judges the
// plans held when the batch is full.
void batchAdd(candidateBatch *batch, int32_t tagA, int32_t tagB);
// Evaluates and judges every plan held.
void batchFlush(candidateBatch *batch);
// Flushes, leaves the evaluation state (and the records) as the last plan's
// evaluation leaves them, and releases the batch.
void batchEnd(candidateBatch *batch);

// The plans expected in all, for the progress reports the batch makes as
// it judges plans; with announce, a report of the plans judged so far.
void batchExpect(candidateBatch *batch, int64_t total, bool announce);
