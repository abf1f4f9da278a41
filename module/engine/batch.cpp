// Batches of candidate plans: evaluated together, on worker threads when the
// run may use them, and judged one by one in the order they came.
#include "engine/batch.h"

#include <atomic>
#include <cstring>
#include <pthread.h>

#include "engine/engine.h"
#include "engine/search.h"
#include "store/codes.h"
#include "store/progress.h"
#include "store/services.h"

namespace {

// Plans a batch holds per worker before it evaluates them, and the most
// workers a run starts.
constexpr int32_t kPlansPerWorker = 64;
constexpr int32_t kMinPlans = 64;
constexpr int32_t kMaxPlans = 4096;
constexpr int32_t kMaxWorkers = 256;
constexpr int32_t kMaxStates = kMaxWorkers * kCandLanes;

template <typename T> T *workBlock(planProblem *problem, int64_t n) {
    int64_t bytes = (n > 0 ? n : 1) * (int64_t)sizeof(T);
    return (T *)hostAlloc(problem->workPool, (size_t)bytes, KAV_ALLOC_ZERO);
}

// Worker states kept across the flushes of one batch.
struct workerStates {
    int32_t n;
    candState *state[kMaxStates];
    void *blockOf[kMaxStates];
    int32_t capPairs, capRows, capGroups;
};

workerStates *statesOf(candidateBatch *b) { return (workerStates *)b->workers; }

void releaseStates(planProblem *problem, workerStates *w) {
    for (int32_t k = 0; k < w->n; ++k) hostFree(problem->workPool, w->blockOf[k]);
    w->n = 0;
}

// Makes room for `want` states that recompute up to the given sizes; fewer
// when memory runs short.
void ensureStates(candidateBatch *b, int32_t want, int32_t pairs, int32_t rows, int32_t groups) {
    planProblem *problem = b->problem;
    workerStates *w = statesOf(b);
    if (w->n > 0 && (pairs > w->capPairs || rows > w->capRows || groups > w->capGroups))
        releaseStates(problem, w);
    if (w->n == 0) {
        // Some room beyond this batch's largest plan saves new states later.
        w->capPairs = pairs + pairs / 2 + 16;
        w->capRows = rows + rows / 2 + 256;
        w->capGroups = groups + groups / 2 + 4;
    }
    while (w->n < want) {
        int64_t bytes = candStateBytes(problem, w->capPairs, w->capRows, w->capGroups);
        void *block = hostAlloc(problem->workPool, (size_t)bytes, KAV_ALLOC_PLAIN);
        if (!block) break;
        candState *state =
            candStateCreate(problem, block, bytes, w->capPairs, w->capRows, w->capGroups);
        if (!state) {
            hostFree(problem->workPool, block);
            break;
        }
        w->blockOf[w->n] = block;
        w->state[w->n++] = state;
    }
}

struct workShare {
    const planProblem *problem;
    candidateBatch *batch;
    std::atomic<int32_t> next;
    uint8_t *failed;
};

struct workerArg {
    workShare *share;
    candState *const *states;
};

// A worker takes kCandLanes plans at a time: each is evaluated into a state
// of its own, then their totals are summed together.
void runCandidates(workShare *share, candState *const *states) {
    candidateBatch *b = share->batch;
    for (;;) {
        int32_t k0 = share->next.fetch_add(kCandLanes, std::memory_order_relaxed);
        if (k0 >= b->count) break;
        int32_t k1 = k0 + kCandLanes < b->count ? k0 + kCandLanes : b->count;
        candState *ready[kCandLanes];
        candidateResult *results[kCandLanes];
        int32_t n = 0;
        for (int32_t k = k0; k < k1; ++k) {
            const double *decision = b->decisions + (int64_t)k * b->vectorLen;
            if (!candPrepare(share->problem, states[n], decision)) {
                share->failed[k] = 1;
                continue;
            }
            ready[n] = states[n];
            results[n] = &b->results[k];
            ++n;
        }
        if (n > 0) candGroupSums(share->problem, ready, n, b->needs, results);
    }
}

void *workerMain(void *arg) {
    workerArg *a = (workerArg *)arg;
    runCandidates(a->share, a->states);
    return nullptr;
}

// Every plan through the tables, one after the other.
void evaluateByTables(candidateBatch *b) {
    planProblem *problem = b->problem;
    double *walk = problem->decision;
    for (int32_t k = 0; k < b->count; ++k) {
        candidateResult *res = &b->results[k];
        problem->decision = b->decisions + (int64_t)k * b->vectorLen;
        SetSubKPI(problem, EVAL_MODE_PLAN, b->keepSaved);
        memcpy(res->kpi, problem->kpiTotals, sizeof res->kpi);
        if ((b->needs & CAND_VIOLATION) && problem->nTargets >= 1)
            res->violation = targetViolation(problem);
        if (b->needs & CAND_PRODUCT_TOTALS)
            for (int32_t t = 0; t < problem->nTargets; ++t)
                targetTotals(problem, &problem->targets[t], &res->totals[2 * t],
                             &res->totals[2 * t + 1]);
    }
    problem->decision = walk;
}

// Every plan through the main state, one after the other.
void evaluateOnMain(candidateBatch *b, int32_t from, const uint8_t *only) {
    for (int32_t k = from; k < b->count; ++k) {
        if (only && !only[k]) continue;
        mainEvaluate(b->problem, b->decisions + (int64_t)k * b->vectorLen, b->keepSaved, b->needs,
                     &b->results[k]);
    }
}

void evaluateBatch(candidateBatch *b) {
    planProblem *problem = b->problem;
    if (!compiledUsable(problem)) {
        evaluateByTables(b);
        return;
    }
    if (!compiledAllowsWorkers(problem)) {
        evaluateOnMain(b, 0, nullptr);
        return;
    }
    // The main state takes the part the plans share; each plan is then
    // evaluated against it.
    commonPlan(problem, b->decisions, b->count, b->vectorLen, b->common);
    mainEvaluate(problem, b->common, b->keepSaved, b->needs, nullptr);
    int32_t pairs = 0, rows = 0, groups = 0;
    for (int32_t k = 0; k < b->count; ++k) {
        int32_t p, r, g;
        candidateNeeds(problem, b->decisions + (int64_t)k * b->vectorLen, &p, &r, &g);
        if (p > pairs) pairs = p;
        if (r > rows) rows = r;
        if (g > groups) groups = g;
    }
    // Each worker takes kCandLanes plans at a time and needs a state for each.
    const int32_t groupsOfPlans = (b->count + kCandLanes - 1) / kCandLanes;
    int32_t want = b->threads < groupsOfPlans ? b->threads : groupsOfPlans;
    ensureStates(b, want * kCandLanes, pairs, rows, groups);
    workerStates *w = statesOf(b);
    if (w->n < kCandLanes) {
        evaluateOnMain(b, 0, nullptr);
        return;
    }
    uint8_t *failed = b->failed;
    memset(failed, 0, (size_t)b->count);
    workShare share;
    share.problem = problem;
    share.batch = b;
    share.next.store(0);
    share.failed = failed;
    int32_t nWorkers = want < w->n / kCandLanes ? want : w->n / kCandLanes;
    if (nWorkers < 1) nWorkers = 1;
    pthread_t threads[kMaxWorkers];
    workerArg args[kMaxWorkers];
    int32_t started = 0;
    for (int32_t k = 1; k < nWorkers; ++k) {
        args[k] = {&share, &w->state[k * kCandLanes]};
        if (pthread_create(&threads[started], nullptr, workerMain, &args[k]) != 0) break;
        ++started;
    }
    runCandidates(&share, &w->state[0]);
    for (int32_t k = 0; k < started; ++k) pthread_join(threads[k], nullptr);
    // A plan that needed more room than its state had goes through the main
    // state; the others no longer need it as it was.
    evaluateOnMain(b, 0, failed);
}

// Gives back the batch's arrays and worker states; the settings stay.
template <typename T> void giveBack(planProblem *problem, T *&block) {
    hostFree(problem->workPool, block);
    block = nullptr;
}

void releaseBatch(candidateBatch *b) {
    planProblem *problem = b->problem;
    if (b->workers) releaseStates(problem, statesOf(b));
    giveBack(problem, b->workers);
    giveBack(problem, b->decisions);
    giveBack(problem, b->tags);
    giveBack(problem, b->results);
    giveBack(problem, b->totals);
    giveBack(problem, b->last);
    giveBack(problem, b->common);
    giveBack(problem, b->failed);
}

} // namespace


int batchBegin(planProblem *problem, candidateBatch *batch, int keepSaved, int needs,
               candidateJudge judge, void *context) {
    memset(batch, 0, sizeof *batch);
    batch->problem = problem;
    batch->keepSaved = keepSaved;
    batch->needs = needs;
    batch->judge = judge;
    batch->context = context;
    batch->vectorLen = problem->decisionLen;
    batch->threads = runThreads();
    int32_t capacity = batch->threads * kPlansPerWorker;
    if (capacity < kMinPlans) capacity = kMinPlans;
    if (capacity > kMaxPlans) capacity = kMaxPlans;
    const int32_t nT = problem->nTargets > 0 ? problem->nTargets : 0;
    const int64_t len = batch->vectorLen > 0 ? batch->vectorLen : 1;
    batch->decisions = workBlock<double>(problem, (int64_t)capacity * len);
    batch->tags = workBlock<int32_t>(problem, 2 * (int64_t)capacity);
    batch->results = workBlock<candidateResult>(problem, capacity);
    batch->totals = workBlock<double>(problem, (int64_t)capacity * 2 * nT);
    batch->last = workBlock<double>(problem, len);
    batch->common = workBlock<double>(problem, len);
    batch->failed = workBlock<uint8_t>(problem, capacity);
    batch->workers = workBlock<workerStates>(problem, 1);
    if (!batch->decisions || !batch->tags || !batch->results || !batch->totals || !batch->last ||
        !batch->common || !batch->failed || !batch->workers) {
        // Without room every plan is evaluated and judged when it comes.
        releaseBatch(batch);
        batch->capacity = 0;
        return KAVRC_SUCCESSFUL;
    }
    for (int32_t k = 0; k < capacity; ++k) batch->results[k].totals = batch->totals + (int64_t)k * 2 * nT;
    batch->capacity = capacity;
    return KAVRC_SUCCESSFUL;
}

void batchFlush(candidateBatch *b) {
    if (b->count == 0) return;
    evaluateBatch(b);
    b->anyEvaluated = true;
    memcpy(b->last, b->decisions + (int64_t)(b->count - 1) * b->vectorLen,
           (size_t)b->vectorLen * sizeof(double));
    const int32_t n = b->count;
    b->count = 0;
    b->evaluated += n;
    for (int32_t k = 0; k < n; ++k) {
        b->judge(b->problem, b->context, b->decisions + (int64_t)k * b->vectorLen, b->tags[2 * k],
                 b->tags[2 * k + 1], &b->results[k]);
        progressSearch(b->evaluated - n + k + 1, b->progressTotal);
    }
}

void batchExpect(candidateBatch *b, int64_t total, bool announce) {
    b->progressTotal = total;
    if (announce) progressSearch(b->evaluated + b->count, total);
}

void batchAdd(candidateBatch *b, int32_t tagA, int32_t tagB) {
    planProblem *problem = b->problem;
    if (b->capacity == 0) {
        // No room to hold plans: this one is evaluated through SetSubKPI now.
        candidateResult res = {};
        double totals[2 * 64];
        double *heap = nullptr;
        const int32_t nT = problem->nTargets > 0 ? problem->nTargets : 0;
        res.totals = totals;
        if (nT > 64) {
            heap = workBlock<double>(problem, 2 * (int64_t)nT);
            res.totals = heap;
        }
        SetSubKPI(problem, EVAL_MODE_PLAN, b->keepSaved);
        memcpy(res.kpi, problem->kpiTotals, sizeof res.kpi);
        if ((b->needs & CAND_VIOLATION) && nT >= 1) res.violation = targetViolation(problem);
        if ((b->needs & CAND_PRODUCT_TOTALS) && res.totals)
            for (int32_t t = 0; t < nT; ++t)
                targetTotals(problem, &problem->targets[t], &res.totals[2 * t],
                             &res.totals[2 * t + 1]);
        b->evaluated++;
        b->judge(problem, b->context, problem->decision, tagA, tagB, &res);
        progressSearch(b->evaluated, b->progressTotal);
        hostFree(problem->workPool, heap);
        return;
    }
    memcpy(b->decisions + (int64_t)b->count * b->vectorLen, problem->decision,
           (size_t)b->vectorLen * sizeof(double));
    b->tags[2 * b->count] = tagA;
    b->tags[2 * b->count + 1] = tagB;
    if (++b->count == b->capacity) batchFlush(b);
}

void batchEnd(candidateBatch *b) {
    planProblem *problem = b->problem;
    if (!problem) return;
    if (b->capacity > 0) {
        batchFlush(b);
        // The records and the main state as the last plan's evaluation left
        // them, as if every plan had been evaluated in turn.
        if (b->anyEvaluated && compiledUsable(problem)) {
            mainEvaluate(problem, b->last, b->keepSaved, 0, nullptr);
            compiledWriteBack(problem);
        }
    }
    releaseBatch(b);
    memset(b, 0, sizeof *b);
}
