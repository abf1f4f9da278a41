// The evaluation of a case on its own: runs a case's program up to its
// search (every reader, the compiled evaluation, the base evaluation and the
// target rules), then times, one thread, what a search is made of:
//
//   full      a plan evaluated from nothing (every pair and week), as the
//             first plan of a search and the outputs' evaluation are;
//   delta     one candidate against the main state: one group's decision
//             changed, what it reaches recomputed, the totals summed again
//             from the first row it changed;
//   writeback the main state copied into the records (what SetSubKPI adds
//             to a full evaluation).
//
// Prints one JSON object. Not a test: bench/compare.py runs it beside the
// NumPy peer and whole runs of kav.
//
//   kav_case_bench CASE_DIR [REPEATS]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batch.h"
#include "engine/compiled.h"
#include "engine/engine.h"
#include "frame/driver.h"
#include "store/messages.h"
#include "store/services.h"
#include "host/program.h"
#include "host/runtime.h"
#include "store/pool.h"

extern "C" const kavImageInfo *mcn_main(const kavServices *, void *);

namespace {

int gRepeats = 5;
std::string gJson;
kavhost::Runtime *gRuntime = nullptr;

void ignoreResult(planProblem *, void *, const double *, int32_t, int32_t, const candidateResult *) {}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The timings, on a problem read as the run reads it.
void timeEvaluations(planProblem *p) {
    char buffer[2048];
    if (!p->engine) {
        std::snprintf(buffer, sizeof buffer, "{\"error\": \"no compiled evaluation\"}");
        gJson = buffer;
        return;
    }
    const int32_t len = p->decisionLen;
    std::vector<double> plan(p->decision, p->decision + len);
    // The plan of the search's first pass: nothing promoted but the groups
    // a pass would try, one at a time.
    std::vector<int32_t> groups;
    for (int32_t g = 0; g < p->nCandGroups; ++g)
        if (p->vehicleType == 0 || (p->gridStart && p->gridStart[g + 1] > p->gridStart[g]))
            groups.push_back(g);
    const int needs = CAND_VIOLATION;

    // The first full evaluation computes every price effect; later ones
    // find those no decision can change kept.
    std::vector<double> first, full, withWriteBack, delta, writeBack;
    for (int r = 0; r < gRepeats; ++r) {
        bindEvalPrices(p); // new prices: nothing kept, and the next evaluation is a full one
        auto t0 = std::chrono::steady_clock::now();
        mainEvaluate(p, plan.data(), 0, needs, nullptr);
        first.push_back(msSince(t0));
    }
    for (int r = 0; r < gRepeats; ++r) {
        forgetMainState(p);
        auto t0 = std::chrono::steady_clock::now();
        mainEvaluate(p, plan.data(), 0, needs, nullptr);
        full.push_back(msSince(t0));
        t0 = std::chrono::steady_clock::now();
        compiledWriteBack(p);
        writeBack.push_back(msSince(t0));
    }
    for (int r = 0; r < gRepeats; ++r) {
        forgetMainState(p);
        std::memcpy(p->decision, plan.data(), (size_t)len * sizeof(double));
        auto t0 = std::chrono::steady_clock::now();
        SetSubKPI(p, 0, 0);
        withWriteBack.push_back(msSince(t0));
    }

    // Candidates: each group at its first grid point against the plan.
    mainEvaluate(p, plan.data(), 0, needs, nullptr);
    std::vector<std::vector<double>> cands;
    int32_t pairs = 0, rows = 0, shares = 0;
    for (int32_t g : groups) {
        std::vector<double> c = plan;
        c[g] = 1.0;
        if (p->vehicleType != 0) c[p->nCandGroups + p->gridStart[g]] = 1.0;
        int32_t a, b, s;
        candidateNeeds(p, c.data(), &a, &b, &s);
        pairs = std::max(pairs, a);
        rows = std::max(rows, b);
        shares = std::max(shares, s);
        cands.push_back(std::move(c));
    }
    int64_t bytes = candStateBytes(p, pairs, rows, shares);
    std::vector<std::vector<uint64_t>> blocks(kCandLanes, std::vector<uint64_t>((size_t)(bytes + 7) / 8));
    candState *states[kCandLanes];
    for (int32_t k = 0; k < kCandLanes; ++k)
        states[k] = candStateCreate(p, blocks[k].data(), bytes, pairs, rows, shares);
    std::vector<std::vector<double>> totals(kCandLanes, std::vector<double>(2 * (size_t)(p->nTargets > 0 ? p->nTargets : 1)));
    candidateResult res[kCandLanes] = {};
    candidateResult *resPtr[kCandLanes];
    for (int32_t k = 0; k < kCandLanes; ++k) {
        res[k].totals = totals[k].data();
        resPtr[k] = &res[k];
    }
    // One candidate at a time, and as a worker takes them: kCandLanes
    // prepared, then summed together.
    for (int r = 0; r < gRepeats; ++r)
        for (const std::vector<double> &c : cands) {
            auto t0 = std::chrono::steady_clock::now();
            candEvaluate(p, states[0], c.data(), needs, &res[0]);
            delta.push_back(msSince(t0));
        }
    double all = 0.0;
    for (int r = 0; r < gRepeats; ++r) {
        auto t1 = std::chrono::steady_clock::now();
        for (size_t k0 = 0; k0 < cands.size(); k0 += kCandLanes) {
            int32_t n = 0;
            for (size_t k = k0; k < cands.size() && n < kCandLanes; ++k, ++n)
                candPrepare(p, states[n], cands[k].data());
            candGroupSums(p, states, n, needs, resPtr);
        }
        all += msSince(t1);
    }
    // A search's evaluations on 1 to 8 threads: every grid point of every
    // group as a candidate, in batches as the searches hand them over.
    std::string scaling;
    std::vector<std::vector<double>> points;
    for (int32_t g : groups) {
        int32_t n = p->vehicleType == 0 ? 1 : p->gridStart[g + 1] - p->gridStart[g];
        for (int32_t m = 0; m < n; ++m) {
            std::vector<double> c = plan;
            c[g] = 1.0;
            if (p->vehicleType != 0) c[p->nCandGroups + p->gridStart[g] + m] = 1.0;
            points.push_back(std::move(c));
        }
    }
    double oneThread = 0.0;
    for (int threads : {1, 2, 4, 8}) {
        gRuntime->setOption("THREADS", std::to_string(threads));
        std::vector<double> times;
        for (int r = 0; r < gRepeats; ++r) {
            candidateBatch batch;
            batchBegin(p, &batch, 0, needs, ignoreResult, nullptr);
            double *walk = p->decision;
            auto t0 = std::chrono::steady_clock::now();
            for (int rep = 0; rep < 4; ++rep)
                for (std::vector<double> &c : points) {
                    p->decision = c.data();
                    batchAdd(&batch, 0, 0);
                }
            batchFlush(&batch);
            times.push_back(msSince(t0));
            p->decision = walk;
            batchEnd(&batch);
        }
        double perCandidate = median(times) / (4.0 * (double)points.size());
        if (threads == 1) oneThread = perCandidate;
        char part[128];
        std::snprintf(part, sizeof part, "%s\"%d\": {\"candidate_ms\": %.4f, \"speedup\": %.2f}",
                      scaling.empty() ? "" : ", ", threads, perCandidate, oneThread / perCandidate);
        scaling += part;
    }
    gRuntime->setOption("THREADS", "1");

    std::snprintf(buffer, sizeof buffer,
                  "{\"pairs\": %d, \"rows\": %d, \"candidate_groups\": %d, \"candidates\": %zu, "
                  "\"targets\": %d, \"first_full_ms\": %.4f, \"full_ms\": %.4f, "
                  "\"full_with_writeback_ms\": %.4f, "
                  "\"writeback_ms\": %.4f, \"delta_ms\": %.4f, \"delta_in_groups_ms\": %.4f, "
                  "\"batch_candidates\": %zu, \"threads\": {%s}}",
                  p->pairs ? p->pairs->nPairs : 0, p->pairs ? p->pairs->nRows : 0, p->nCandGroups,
                  cands.size(), p->nTargets, median(first), median(full), median(withWriteBack),
                  median(writeBack),
                  median(delta), cands.empty() ? 0.0 : all / (gRepeats * (double)cands.size()),
                  4 * points.size(), scaling.c_str());
    gJson = buffer;
}

// The run as the driver makes it, up to the search; then the timings.
extern "C" void benchProcedure(void) {
    uint8_t *parseState = prepareParse();
    void *grammarBlock = buildGrammarBlock();
    runParse(grammarBlock, parseState);
    uint16_t parseStatus;
    std::memcpy(&parseStatus, parseState + KAV_PARSE_STATUS_OFFSET, sizeof parseStatus);
    if (parseStatus != 0) hostEndProc((int)parseStatus);
    static planProblem problem;
    std::memset(&problem, 0, sizeof problem);
    const kavMemoryServices &mem = hostVector->memory;
    if (mem.hostPoolCreate(&problem.problemPool, 0, 1024, 6, 1) != 0 ||
        mem.hostPoolCreate(&problem.workPool, 0, 1024, 6, 1) != 0)
        hostEndProc(1016);
    problem.parseState = parseState;
    setDefaults(&problem);
    int rc = recordMessage(&problem, 351, -1, -1, 1);
    if (rc == 0) rc = readCatalogPhase(&problem);
    if (rc == 0) rc = readPlanPhase(&problem);
    if (rc == 0) rc = readModelPhase(&problem);
    if (rc == 0) rc = setUpDecisionVector(&problem);
    if (rc == 0) timeEvaluations(&problem);
    else gJson = "{\"error\": \"the case did not read (return code " + std::to_string(rc) + ")\"}";
    finishRun(&problem, rc);
}

kavProcEntry gEntry;
const kavProcEntry *gList[2] = {&gEntry, nullptr};
kavImageInfo gImage;

// The module's own image, with its procedure entry leading to the bench.
extern "C" const kavImageInfo *benchMain(const kavServices *vector, void *context) {
    const kavImageInfo *image = mcn_main(vector, context);
    std::memcpy(&gImage, image, sizeof gImage);
    std::memcpy(&gEntry, image->procList[0], sizeof gEntry);
    gEntry.run = benchProcedure;
    gImage.procList = gList;
    return &gImage;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kav_case_bench CASE_DIR [REPEATS]\n");
        return 2;
    }
    if (argc > 2) gRepeats = std::max(1, std::atoi(argv[2]));
    const std::string dir = argv[1];
    std::ifstream in(dir + "/program.kav");
    if (!in) {
        std::fprintf(stderr, "kav_case_bench: no program.kav in %s\n", dir.c_str());
        return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    kavhost::Runtime rt;
    gRuntime = &rt;
    std::string error;
    if (!rt.useModule(benchMain, &error)) {
        std::fprintf(stderr, "kav_case_bench: %s\n", error.c_str());
        return 2;
    }
    rt.setOption("THREADS", "1");
    rt.setLibrary("WORK", dir);
    rt.setTerminalLog(false);
    if (chdir(dir.c_str()) != 0) return 2;
    kavhost::runProgramText(rt, text.str(), "program.kav");
    std::printf("%s\n", gJson.empty() ? "{\"error\": \"the step did not run\"}" : gJson.c_str());
    return gJson.empty() || gJson.find("error") != std::string::npos ? 1 : 0;
}
