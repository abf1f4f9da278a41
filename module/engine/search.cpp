// The enumeration searches: one candidate at a time, a greedy set of groups
// with a revision of their grid points, and every combination of a number
// of free groups. They talk to the evaluation only through the decision
// vector and SetSubKPI, and leave the chosen plan in the decision vector.
#include "engine/search.h"

#include "engine/batch.h"
#include "engine/engine.h"
#include "store/codes.h"
#include "store/messages.h"
#include "store/pool.h"
#include "store/progress.h"
#include "store/services.h"

namespace {

const char kNoMemorySearch[] = "%1zInsufficient memory for setting up optimal solution.";
const char kRemainingNote[] = "Remaining candidate group %i, its weight: %f\n";
const char kDroppedNote[] = "Dropped candidate group %i, its weight: %f\n";
const char kChosenNote[] = "CandProd: %i, CandPoint: %i";

// Groups the weight filter keeps, and the group count above which the
// filter runs.
constexpr int32_t kKeptGroups = 30;

int noMemory(planProblem *problem) {
    hostLog(kNoMemorySearch);
    recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
    return KAVRC_OUTOFMEMORY;
}

inline bool pricesDecided(const planProblem *problem) {
    return problem->vehicleType != VEHICLE_SUPPORTONLY;
}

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

// The candidates one pass of the greedy search evaluates.
int64_t passCandidates(const planProblem *problem, const int32_t *state, bool grid) {
    int64_t n = 0;
    for (int32_t g = 0; g < problem->nCandGroups; ++g) {
        if (state[g] != GROUP_TAKES_PART) continue;
        int32_t c = grid ? groupGridCount(problem, g) : 1;
        if (c > 0) n += c;
    }
    return n;
}

struct oneSpotSearch {
    searchIncumbent inc;
};

void judgeOneSpot(planProblem *problem, void *context, const double *, int32_t group,
                  int32_t point, const candidateResult *res) {
    oneSpotSearch *s = (oneSpotSearch *)context;
    int32_t offset = point < 0 ? -1 : point - problem->gridStart[group];
    considerCandidate(problem, &s->inc, group, offset, res);
}

// The greedy search's judge: a pass starts afresh with its first candidate
// (an empty pass leaves the incumbent alone); a revision compares with the
// incumbent the passes or the previous revision left.
struct nSpotSearch {
    searchIncumbent inc;
    bool freshPass;
    int32_t best; // revision: the offset the incumbent has
};

void judgeNSpot(planProblem *problem, void *context, const double *, int32_t group,
                int32_t offset, const candidateResult *res) {
    nSpotSearch *s = (nSpotSearch *)context;
    if (s->freshPass) {
        s->inc.seen = 0;
        s->freshPass = false;
    }
    if (considerCandidate(problem, &s->inc, group, offset, res)) s->best = offset;
}

struct sOfPSearch {
    searchIncumbent inc;
};

void judgeSOfP(planProblem *problem, void *context, const double *decision, int32_t, int32_t,
               const candidateResult *res) {
    sOfPSearch *s = (sOfPSearch *)context;
    if (considerCandidate(problem, &s->inc, -1, -1, res))
        for (int32_t g = 0; g < problem->nCandGroups; ++g) problem->bestDecision[g] = decision[g];
}

} // namespace

// ---------------------------------------------------------------------------
// Objective, acceptance, combinations, ties
// ---------------------------------------------------------------------------

double objectiveValue(const planProblem *problem, int *has) {
    return objectiveOf(problem, problem->kpiTotals, has);
}

double objectiveOf(const planProblem *problem, const double *kpi, int *has) {
    *has = 1;
    switch (problem->objective) {
    case OBJECTIVE_REVENUE:
        return kpi[KPI_REVENUE];
    case OBJECTIVE_MARGIN:
        return kpi[KPI_MARGIN];
    case OBJECTIVE_MARGINPERCENT:
        if (kpi[KPI_REVENUE] > kEps) {
            if (problem->useVat == 1) return kpi[KPI_MARGIN] / kpi[KPI_REVENUE_EXVAT];
            return kpi[KPI_MARGIN] / kpi[KPI_REVENUE];
        }
        return kpi[KPI_MARGIN];
    case OBJECTIVE_UNITSSOLD:
        return kpi[KPI_UNITS];
    default:
        *has = 0;
        return 0.0;
    }
}

int acceptanceRule(int haveTargets, int haveObjective, double incumbentViolation,
                   double incumbentObjective, double candidateViolation,
                   double candidateObjective) {
    // Without an objective value the candidate has none, and it is never
    // better by its objective.
    bool better = haveObjective && candidateObjective > incumbentObjective;
    if (!haveTargets) return better;
    // A violation above 0.5 breaks the rules, one below 0.5 does not. A plan
    // that keeps the rules beats one that breaks them; of two that break
    // them, one beats the other only by breaking them less by more than
    // 0.5. Otherwise the objective decides.
    if (incumbentViolation > 0.5) {
        if (candidateViolation < 0.5) return 1;
        if (candidateViolation > 0.5) {
            if (incumbentViolation > candidateViolation + 0.5) return 1;
            if (candidateViolation > incumbentViolation + 0.5) return 0;
        }
        return better;
    }
    if (incumbentViolation < 0.5) {
        if (candidateViolation > 0.5) return 0;
        return better;
    }
    return better;
}

int considerCandidate(planProblem *problem, searchIncumbent *inc, int32_t group, int32_t offset,
                      const candidateResult *res) {
    int haveTargets = problem->nTargets >= 1;
    double violation = haveTargets ? res->violation : 0.0;
    int has;
    double objective = objectiveOf(problem, res->kpi, &has);
    if (!inc->seen) {
        inc->seen = 1;
        inc->violation = violation;
        inc->objective = has ? objective : 0.0;
        inc->hasObjective = has;
        inc->group = group;
        inc->offset = offset;
        return 1;
    }
    if (!acceptanceRule(haveTargets, has, inc->violation, inc->objective, violation, objective))
        return 0;
    if (haveTargets) inc->violation = violation;
    if (has) inc->objective = objective;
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

void enumerateOneSpot(planProblem *problem, candidateBatch *batch) {
    double *d = problem->decision;
    int32_t nC = problem->nCandGroups;
    if (!pricesDecided(problem)) {
        batchExpect(batch, nC, true);
        for (int32_t g = 0; g < nC; ++g) {
            d[g] = 1.0;
            if (g > 0) d[g - 1] = 0.0;
            batchAdd(batch, g, -1);
        }
        return;
    }
    if (nC <= 0) return;
    int32_t nG = nGridPoints(problem);
    batchExpect(batch, nG, true);
    int32_t cur = 0;
    while (cur < nC - 1 && groupGridCount(problem, cur) == 0) ++cur;
    d[cur] = 1.0;
    for (int32_t p = 0; p < nG; ++p) {
        d[nC + p] = 1.0;
        if (p > 0) d[nC + p - 1] = 0.0;
        batchAdd(batch, cur, p);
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
    candidateBatch batch;
    batchBegin(problem, &batch, SAVED_DEMAND_KEEP, CAND_VIOLATION, judgeOneSpot, &s);
    enumerateOneSpot(problem, &batch);
    batchEnd(&batch);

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

namespace {

// The greedy search's work arrays in the problem pool: the state of every
// group (a groupStateCode) and, with grid points, the group and grid-point
// offset each pass chose.
int nSpotWorkArrays(planProblem *problem, int32_t spots, bool grid) {
    int32_t nC = problem->nCandGroups;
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
    return KAVRC_SUCCESSFUL;
}

// Which groups take part: with many groups only the heaviest, by the
// candidate-group weights (each kept and dropped one is logged); otherwise
// every group. No group starts promoted.
int nSpotTakingPart(planProblem *problem) {
    double *d = problem->decision;
    int32_t nC = problem->nCandGroups;
    int32_t *state = problem->groupState;
    if (nC > kKeptGroups) {
        int rc = weighCandGroups(problem);
        if (rc != KAVRC_SUCCESSFUL) return rc;
        for (int32_t r = 0; r < nC; ++r) {
            const candWeight *cw = &problem->candWeights[r];
            int32_t h = cw->group;
            d[r] = 0.0;
            if (r < kKeptGroups) {
                state[h] = GROUP_TAKES_PART;
                hostLog(kRemainingNote, (int)(h + 1), cw->weight);
            } else {
                state[h] = GROUP_LEFT_OUT;
                hostLog(kDroppedNote, (int)(h + 1), cw->weight);
            }
        }
    } else {
        for (int32_t g = 0; g < nC; ++g) {
            d[g] = 0.0;
            state[g] = GROUP_TAKES_PART;
        }
    }
    return KAVRC_SUCCESSFUL;
}

// Pass j of spots: every group that takes part and is not chosen yet is
// tried on top of the groups chosen so far (with grid points, at each of
// its grid points), and the judge keeps the best. false when the pass had
// no candidate.
bool nSpotPass(planProblem *problem, candidateBatch *batch, nSpotSearch *s, int32_t j,
               int32_t spots, bool grid) {
    double *d = problem->decision;
    int32_t nC = problem->nCandGroups;
    const int32_t *state = problem->groupState;
    s->freshPass = true;
    int32_t prev = -1;
    // At most this pass's candidates in each pass left.
    batchExpect(batch, batch->evaluated + passCandidates(problem, state, grid) * (spots - j),
                j == 0);
    for (int32_t g = 0; g < nC; ++g) {
        if (state[g] != GROUP_TAKES_PART) continue;
        if (!grid) {
            d[g] = 1.0;
            if (prev >= 0) d[prev] = 0.0;
            batchAdd(batch, g, -1);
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
            batchAdd(batch, g, m);
        }
        prev = g;
    }
    batchFlush(batch);
    return prev >= 0;
}

// The best candidate of pass j joins the chosen groups: promoted at its
// grid point, every group not chosen (and its grid points) off again.
void nSpotChoose(planProblem *problem, const nSpotSearch *s, int32_t j, bool grid) {
    double *d = problem->decision;
    int32_t nC = problem->nCandGroups;
    int32_t *state = problem->groupState;
    int32_t b = s->inc.group;
    d[b] = 1.0;
    if (grid) {
        int32_t n = groupGridCount(problem, b);
        for (int32_t m = 0; m < n; ++m)
            d[gridPosition(problem, b, m)] = m == s->inc.offset ? 1.0 : 0.0;
    }
    for (int32_t g = 0; g < nC; ++g) {
        if (g == b || state[g] == GROUP_CHOSEN) continue;
        d[g] = 0.0;
        if (grid) {
            int32_t n = groupGridCount(problem, g);
            for (int32_t m = 0; m < n; ++m) d[gridPosition(problem, g, m)] = 0.0;
        }
    }
    state[b] = GROUP_CHOSEN;
    if (grid) {
        problem->chosenGroups[j] = b;
        problem->chosenOffsets[j] = s->inc.offset;
    }
}

// The grid point of every chosen group, revised against the incumbent the
// passes left (a pass without candidates did not start afresh): each of the
// group's other grid points is tried with the other groups as chosen, and
// the group keeps the best one.
void reviseGridPoints(planProblem *problem, candidateBatch *batch, nSpotSearch *s,
                      int32_t passes) {
    double *d = problem->decision;
    for (int32_t j = 0; j < passes; ++j)
        hostLog(kChosenNote, (int)problem->chosenGroups[j], (int)problem->chosenOffsets[j]);
    int64_t total = batch->evaluated;
    for (int32_t j = 0; j < passes; ++j) {
        int32_t n = groupGridCount(problem, problem->chosenGroups[j]);
        if (n > 1) total += n - 1;
    }
    batchExpect(batch, total, false);
    for (int32_t j = 0; j < passes; ++j) {
        int32_t g = problem->chosenGroups[j];
        int32_t o = problem->chosenOffsets[j];
        int32_t n = groupGridCount(problem, g);
        if (n <= 1) continue;
        d[gridPosition(problem, g, o)] = 0.0;
        int32_t prev = -1;
        s->best = o;
        for (int32_t m = 0; m < n; ++m) {
            if (m == o) continue;
            d[gridPosition(problem, g, m)] = 1.0;
            if (prev >= 0) d[gridPosition(problem, g, prev)] = 0.0;
            batchAdd(batch, g, m);
            prev = m;
        }
        batchFlush(batch);
        for (int32_t m = 0; m < n; ++m) d[gridPosition(problem, g, m)] = m == s->best ? 1.0 : 0.0;
    }
}

} // namespace

int searchNSpot(planProblem *problem) {
    int32_t nC = problem->nCandGroups;
    bool grid = pricesDecided(problem);

    // No more spots than groups.
    if (problem->spotsNumber > nC) problem->spotsNumber = nC;
    int32_t spots = problem->spotsNumber > 0 ? problem->spotsNumber : 0;
    int rc = nSpotWorkArrays(problem, spots, grid);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    if ((rc = nSpotTakingPart(problem)) != KAVRC_SUCCESSFUL) return rc;

    // Every grid point starts off; with many groups the search evaluates
    // the own-elasticity model (the setting comes back at the end).
    if (grid) clearGridDecisions(problem);
    int32_t savedCross = problem->compactCrossEffect;
    if (nC > kCrossEffectGroups) problem->compactCrossEffect = 0;

    // Passes: each adds the group (and grid point) that best completes the
    // groups chosen so far. A pass without a candidate ends the passes and
    // leaves the incumbent as the last pass left it.
    nSpotSearch s = {};
    candidateBatch batch;
    batchBegin(problem, &batch, SAVED_DEMAND_REPLACE, CAND_VIOLATION, judgeNSpot, &s);
    int32_t passes = 0;
    for (int32_t j = 0; j < spots; ++j) {
        if (!nSpotPass(problem, &batch, &s, j, spots, grid)) break;
        nSpotChoose(problem, &s, j, grid);
        ++passes;
    }

    s.freshPass = false;
    if (grid) reviseGridPoints(problem, &batch, &s, passes);
    batchEnd(&batch);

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

    sOfPSearch s = {};
    candidateBatch batch;
    batchBegin(problem, &batch, SAVED_DEMAND_KEEP, CAND_VIOLATION, judgeSOfP, &s);
    batchExpect(&batch, progressCombinations(freeGroupCount(problem), problem->spotsNumber), true);
    firstCombination(problem);
    if (grid) combinationGridPoints(problem);
    batchAdd(&batch, -1, -1);
    while (nextCombination(problem)) {
        if (grid) combinationGridPoints(problem);
        batchAdd(&batch, -1, -1);
    }
    batchEnd(&batch);

    for (int32_t g = 0; g < nC; ++g) d[g] = best[g];
    if (grid) promotedFirstGridPoints(problem);
    return KAVRC_SUCCESSFUL;
}
