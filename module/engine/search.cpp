// The enumeration searches: one candidate at a time, a greedy set of groups
// with a revision of their grid points, and every combination of a number
// of free groups. They talk to the evaluation only through the decision
// vector and SetSubKPI, and leave the chosen plan in the decision vector.
#include "engine/engine.h"
#include "engine/search.h"
#include "frame/messages.h"
#include "frame/progress.h"
#include "frame/services.h"
#include "store/pool.h"

namespace {

const char kNoMemorySearch[] = "%1zInsufficient memory for setting up optimal solution.";
const char kRemainingNote[] = "Remaining candidate group %i, its weight: %f\n";
const char kDroppedNote[] = "Dropped candidate group %i, its weight: %f\n";
const char kChosenNote[] = "CandProd: %i, CandPoint: %i";

// Groups the weight filter keeps, and the group count above which the
// filter runs.
constexpr int32_t kKeptGroups = 30;
// Group count above which the greedy search drops the cross-effect model.
constexpr int32_t kCrossEffectGroups = 10;

int noMemory(planProblem *problem) {
    hostLog(kNoMemorySearch);
    recordMessage(problem, 351, -1, -1, -1);
    return KAVRC_OUTOFMEMORY;
}

inline bool pricesDecided(const planProblem *problem) { return problem->vehicleType != 0; }

// Decision position of grid point offset m of group g.
inline int32_t gridPosition(const planProblem *problem, int32_t g, int32_t m) {
    return problem->nCandGroups + problem->gridStart[g] + m;
}

void clearGroupDecisions(planProblem *problem) {
    for (int32_t g = 0; g < problem->nCandGroups; ++g) problem->decision[g] = 0.0;
}

void clearGridDecisions(planProblem *problem) {
    int32_t n = nGridPoints(problem);
    for (int32_t p = 0; p < n; ++p) problem->decision[problem->nCandGroups + p] = 0.0;
}

// Every promoted group gets its own first grid point; every other grid
// point is 0.
void promotedFirstGridPoints(planProblem *problem) {
    clearGridDecisions(problem);
    for (int32_t g = 0; g < problem->nCandGroups; ++g) {
        if (problem->decision[g] == 1.0 && groupGridCount(problem, g) > 0)
            problem->decision[gridPosition(problem, g, 0)] = 1.0;
    }
}

int32_t freeGroupCount(const planProblem *problem) {
    int32_t n = problem->nFreeCandGroups;
    if (n < 0) n = 0;
    if (n > problem->nCandGroups) n = problem->nCandGroups;
    return n;
}

// Progress: the candidates one pass of the greedy search evaluates.
int64_t passCandidates(const planProblem *problem, const int32_t *state, bool grid) {
    int64_t n = 0;
    for (int32_t g = 0; g < problem->nCandGroups; ++g) {
        if (state[g] != 0) continue;
        int32_t c = grid ? groupGridCount(problem, g) : 1;
        if (c > 0) n += c;
    }
    return n;
}

struct oneSpotSearch {
    searchIncumbent inc;
};

void judgeOneSpot(planProblem *problem, void *context, int32_t group, int32_t point) {
    oneSpotSearch *s = (oneSpotSearch *)context;
    int32_t offset = point < 0 ? -1 : point - problem->gridStart[group];
    considerCandidate(problem, &s->inc, group, offset);
}

} // namespace

// ---------------------------------------------------------------------------
// Objective, acceptance, combinations, ties
// ---------------------------------------------------------------------------

double objectiveValue(const planProblem *problem, int *has) {
    const double *kpi = problem->kpiTotals;
    *has = 1;
    switch (problem->objective) {
    case 1:
        return kpi[KPI_REVENUE];
    case 2:
        return kpi[KPI_MARGIN];
    case 3:
        if (kpi[KPI_REVENUE] > kEps) {
            if (problem->useVat == 1) return kpi[KPI_MARGIN] / kpi[KPI_REVENUE_EXVAT];
            return kpi[KPI_MARGIN] / kpi[KPI_REVENUE];
        }
        return kpi[KPI_MARGIN];
    case 4:
        return kpi[KPI_UNITS];
    default:
        *has = 0;
        return 0.0;
    }
}

int acceptanceRule(int haveTargets, int haveObjective, double V, double B, double v, double b) {
    // Without an objective value there is no b, and b > B never holds.
    bool better = haveObjective && b > B;
    if (!haveTargets) return better;
    if (V > 0.5) {
        if (v < 0.5) return 1;
        if (v > 0.5) {
            if (V > v + 0.5) return 1;
            if (v > V + 0.5) return 0;
        }
        return better;
    }
    if (V < 0.5) {
        if (v > 0.5) return 0;
        return better;
    }
    return better;
}

int considerCandidate(planProblem *problem, searchIncumbent *inc, int32_t group,
                      int32_t offset) {
    int haveTargets = problem->nTargets >= 1;
    double v = haveTargets ? targetViolation(problem) : 0.0;
    int has;
    double b = objectiveValue(problem, &has);
    if (!inc->seen) {
        inc->seen = 1;
        inc->violation = v;
        inc->objective = has ? b : 0.0;
        inc->hasObjective = has;
        inc->group = group;
        inc->offset = offset;
        return 1;
    }
    if (!acceptanceRule(haveTargets, has, inc->violation, inc->objective, v, b)) return 0;
    if (haveTargets) inc->violation = v;
    if (has) inc->objective = b;
    inc->group = group;
    inc->offset = offset;
    return 1;
}

int nextCombination(planProblem *problem) {
    double *d = problem->decision;
    int32_t pos = freeGroupCount(problem) - 1;
    int32_t run = 0;
    while (pos >= 0 && d[pos] == 1.0) {
        d[pos] = 0.0;
        ++run;
        --pos;
    }
    while (pos >= 0 && d[pos] != 1.0) --pos;
    if (pos < 0) return 0;
    d[pos] = 0.0;
    for (int32_t k = pos + 1; k <= pos + 1 + run; ++k) d[k] = 1.0;
    return 1;
}

void applyTies(planProblem *problem) {
    if (!problem->assocGroup) return;
    for (int32_t g = freeGroupCount(problem); g < problem->nCandGroups; ++g) {
        int32_t a = problem->assocGroup[g];
        if (a >= 0 && a < problem->nCandGroups) problem->decision[g] = problem->decision[a];
    }
}

void combinationGridPoints(planProblem *problem) {
    applyTies(problem);
    promotedFirstGridPoints(problem);
}

void firstCombination(planProblem *problem) {
    int32_t nFree = freeGroupCount(problem);
    for (int32_t g = 0; g < nFree; ++g) problem->decision[g] = g < problem->spotsNumber ? 1.0 : 0.0;
}

// ---------------------------------------------------------------------------
// One candidate at a time
// ---------------------------------------------------------------------------

void enumerateOneSpot(planProblem *problem, int keepSaved, oneSpotVisit visit, void *context) {
    double *d = problem->decision;
    int32_t nC = problem->nCandGroups;
    if (!pricesDecided(problem)) {
        progressSearch(0, nC);
        for (int32_t g = 0; g < nC; ++g) {
            d[g] = 1.0;
            if (g > 0) d[g - 1] = 0.0;
            SetSubKPI(problem, 0, keepSaved);
            visit(problem, context, g, -1);
            progressSearch(g + 1, nC);
        }
        return;
    }
    if (nC <= 0) return;
    int32_t nG = nGridPoints(problem);
    progressSearch(0, nG);
    int32_t cur = 0;
    while (cur < nC - 1 && groupGridCount(problem, cur) == 0) ++cur;
    d[cur] = 1.0;
    for (int32_t p = 0; p < nG; ++p) {
        d[nC + p] = 1.0;
        if (p > 0) d[nC + p - 1] = 0.0;
        SetSubKPI(problem, 0, keepSaved);
        visit(problem, context, cur, p);
        progressSearch(p + 1, nG);
        if (p == problem->gridStart[cur + 1] - 1) {
            d[cur] = 0.0;
            int32_t next = cur + 1;
            while (next < nC && groupGridCount(problem, next) == 0) ++next;
            // After the last group's last grid point no group is promoted.
            if (next < nC) {
                cur = next;
                d[cur] = 1.0;
            }
        }
    }
}

int searchOneSpot(planProblem *problem) {
    double *d = problem->decision;
    int32_t nC = problem->nCandGroups;
    clearGroupDecisions(problem);
    if (pricesDecided(problem)) clearGridDecisions(problem);

    oneSpotSearch s = {};
    enumerateOneSpot(problem, 1, judgeOneSpot, &s);

    if (!pricesDecided(problem)) {
        if (nC <= 0) return KAVRC_SUCCESSFUL;
        int32_t best = s.inc.seen ? s.inc.group : 0;
        for (int32_t g = 0; g < nC; ++g) d[g] = g == best ? 1.0 : 0.0;
        return KAVRC_SUCCESSFUL;
    }
    clearGridDecisions(problem);
    clearGroupDecisions(problem);
    if (s.inc.seen) {
        d[s.inc.group] = 1.0;
        d[gridPosition(problem, s.inc.group, s.inc.offset)] = 1.0;
    }
    return KAVRC_SUCCESSFUL;
}

// ---------------------------------------------------------------------------
// A greedy set of groups
// ---------------------------------------------------------------------------

int searchNSpot(planProblem *problem) {
    double *d = problem->decision;
    int32_t nC = problem->nCandGroups;
    bool grid = pricesDecided(problem);

    // 1. Spots and work arrays.
    if (problem->spotsNumber > nC) problem->spotsNumber = nC;
    int32_t spots = problem->spotsNumber > 0 ? problem->spotsNumber : 0;
    int64_t groupsAlloc = nC > 0 ? nC : 1;
    int64_t spotsAlloc = spots > 0 ? spots : 1;
    problem->groupState =
        (int32_t *)poolBlock(problem, problem->problemPool, groupsAlloc * (int64_t)sizeof(int32_t));
    if (!problem->groupState) return noMemory(problem);
    if (grid) {
        problem->chosenGroups = (int32_t *)poolBlock(problem, problem->problemPool,
                                                     spotsAlloc * (int64_t)sizeof(int32_t));
        if (!problem->chosenGroups) return noMemory(problem);
        problem->chosenOffsets = (int32_t *)poolBlock(problem, problem->problemPool,
                                                      spotsAlloc * (int64_t)sizeof(int32_t));
        if (!problem->chosenOffsets) return noMemory(problem);
    }
    int32_t *state = problem->groupState;

    // 2. Pre-filter by weight.
    if (nC > kKeptGroups) {
        int rc = weighCandGroups(problem);
        if (rc != KAVRC_SUCCESSFUL) return rc;
        for (int32_t r = 0; r < nC; ++r) {
            const candWeight *cw = &problem->candWeights[r];
            int32_t h = cw->group;
            d[r] = 0.0;
            if (r < kKeptGroups) {
                state[h] = 0;
                hostLog(kRemainingNote, (int)(h + 1), cw->weight);
            } else {
                state[h] = -1;
                hostLog(kDroppedNote, (int)(h + 1), cw->weight);
            }
        }
    } else {
        for (int32_t g = 0; g < nC; ++g) {
            d[g] = 0.0;
            state[g] = 0;
        }
    }

    // 3, 4.
    if (grid) clearGridDecisions(problem);
    int32_t savedCross = problem->compactCrossEffect;
    if (nC > kCrossEffectGroups) problem->compactCrossEffect = 0;

    // 5. Passes.
    searchIncumbent inc = {};
    int32_t passes = 0;
    int64_t done = 0, total = 0;
    for (int32_t j = 0; j < spots; ++j) {
        inc.seen = 0;
        int32_t prev = -1;
        // At most this pass's candidates in each pass left.
        total = done + passCandidates(problem, state, grid) * (spots - j);
        if (j == 0) progressSearch(0, total);
        for (int32_t g = 0; g < nC; ++g) {
            if (state[g] != 0) continue;
            if (!grid) {
                d[g] = 1.0;
                if (prev >= 0) d[prev] = 0.0;
                SetSubKPI(problem, 0, 0);
                considerCandidate(problem, &inc, g, -1);
                progressSearch(++done, total);
                prev = g;
                continue;
            }
            int32_t n = groupGridCount(problem, g);
            if (n <= 0) continue;
            d[g] = 1.0;
            if (prev >= 0) {
                d[prev] = 0.0;
                d[gridPosition(problem, prev, groupGridCount(problem, prev) - 1)] = 0.0;
            }
            for (int32_t m = 0; m < n; ++m) {
                d[gridPosition(problem, g, m)] = 1.0;
                if (m > 0) d[gridPosition(problem, g, m - 1)] = 0.0;
                SetSubKPI(problem, 0, 0);
                considerCandidate(problem, &inc, g, m);
                progressSearch(++done, total);
            }
            prev = g;
        }
        if (prev < 0) break;

        int32_t b = inc.group;
        d[b] = 1.0;
        if (grid) {
            int32_t n = groupGridCount(problem, b);
            for (int32_t m = 0; m < n; ++m) d[gridPosition(problem, b, m)] = m == inc.offset ? 1.0 : 0.0;
        }
        for (int32_t g = 0; g < nC; ++g) {
            if (g == b || state[g] == 1) continue;
            d[g] = 0.0;
            if (grid) {
                int32_t n = groupGridCount(problem, g);
                for (int32_t m = 0; m < n; ++m) d[gridPosition(problem, g, m)] = 0.0;
            }
        }
        state[b] = 1;
        if (grid) {
            problem->chosenGroups[j] = b;
            problem->chosenOffsets[j] = inc.offset;
        }
        ++passes;
    }

    // 6. Grid-point revision of every chosen group.
    if (grid) {
        for (int32_t j = 0; j < passes; ++j)
            hostLog(kChosenNote, (int)problem->chosenGroups[j], (int)problem->chosenOffsets[j]);
        total = done;
        for (int32_t j = 0; j < passes; ++j) {
            int32_t n = groupGridCount(problem, problem->chosenGroups[j]);
            if (n > 1) total += n - 1;
        }
        for (int32_t j = 0; j < passes; ++j) {
            int32_t g = problem->chosenGroups[j];
            int32_t o = problem->chosenOffsets[j];
            int32_t n = groupGridCount(problem, g);
            if (n <= 1) continue;
            d[gridPosition(problem, g, o)] = 0.0;
            int32_t prev = -1, best = o;
            for (int32_t m = 0; m < n; ++m) {
                if (m == o) continue;
                d[gridPosition(problem, g, m)] = 1.0;
                if (prev >= 0) d[gridPosition(problem, g, prev)] = 0.0;
                SetSubKPI(problem, 0, 0);
                if (considerCandidate(problem, &inc, g, m)) best = m;
                progressSearch(++done, total);
                prev = m;
            }
            for (int32_t m = 0; m < n; ++m) d[gridPosition(problem, g, m)] = m == best ? 1.0 : 0.0;
        }
    }

    // 7.
    problem->compactCrossEffect = savedCross;
    return KAVRC_SUCCESSFUL;
}

// ---------------------------------------------------------------------------
// Every combination of the free groups
// ---------------------------------------------------------------------------

int searchSOfP(planProblem *problem) {
    int32_t nC = problem->nCandGroups;
    if (!problem->bestDecision) {
        int64_t n = nC > 0 ? nC : 1;
        problem->bestDecision =
            (double *)poolBlock(problem, problem->problemPool, n * (int64_t)sizeof(double));
        if (!problem->bestDecision) return noMemory(problem);
    }
    if (nC <= 0) return KAVRC_SUCCESSFUL;
    double *d = problem->decision;
    double *best = problem->bestDecision;
    bool grid = pricesDecided(problem);

    int64_t total = progressCombinations(freeGroupCount(problem), problem->spotsNumber);
    int64_t done = 0;
    progressSearch(0, total);
    firstCombination(problem);
    if (grid) combinationGridPoints(problem);
    SetSubKPI(problem, 0, 1);
    for (int32_t g = 0; g < nC; ++g) best[g] = d[g];
    searchIncumbent inc = {};
    considerCandidate(problem, &inc, -1, -1);
    progressSearch(++done, total);

    while (nextCombination(problem)) {
        if (grid) combinationGridPoints(problem);
        SetSubKPI(problem, 0, 1);
        if (considerCandidate(problem, &inc, -1, -1))
            for (int32_t g = 0; g < nC; ++g) best[g] = d[g];
        progressSearch(++done, total);
    }

    for (int32_t g = 0; g < nC; ++g) d[g] = best[g];
    if (grid) promotedFirstGridPoints(problem);
    return KAVRC_SUCCESSFUL;
}
