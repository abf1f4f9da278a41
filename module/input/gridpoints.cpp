// CPPOINTS=: the price grid points of every candidate group. Points that break
// the group's price rules are dropped, the survivors are filtered by the
// group's margin bounds, and one compacted list with a start index per group
// is left for the search and the evaluation.
//
// The rows must describe the candidate groups one by one in their index
// order, with the groups that take over another group's decision last and
// each tied to a group with a decision of its own; other input is refused
// with a data error naming the row.
#include <charconv>
#include <cstring>

#include "store/codes.h"
#include "store/messages.h"
#include "store/services.h"
#include "input/readers.h"
#include "input/skeleton.h"
#include "store/pool.h"
#include "store/roles.h"
#include "store/tables.h"

namespace {

constexpr int32_t kMaxPoints = 4000;
constexpr int kPointsWidth = 200;

enum { GP_GROUP, GP_PRVALTYPE, GP_ASSOCCP, GP_NNUMBERS };
// The roles, in the order they are checked and bound.
enum { GP_ROLE_GROUP, GP_ROLE_POINTS, GP_ROLE_PRVALTYPE, GP_ROLE_ASSOCCP, GP_NROLES };

struct gridBuffer {
    double numbers[GP_NNUMBERS];
    char points[kPointsWidth + 1]; // one byte more than bound: always ends in NUL
};

struct gridRead {
    planProblem *problem;
    gridBuffer *buffer;
    double *store;          // kMaxPoints points
    int32_t nStored;
    bool assocGiven;
    int32_t nextGroup;      // dense index the next valid row must describe
    int32_t firstTied;      // index of the first group with an associated group, -1 none
    int32_t groupsWithoutPoints;
};

// The nodes of a group are every member item at every location where the
// pair has an ilNode, members in member order, locations in index order.
// nextNode steps through them: start with *member = 0 and *loc = -1; it
// returns the next node (and its item in *item) or NULL after the last.
ilNode *nextNode(planProblem *problem, int32_t g, int32_t *member, int32_t *loc, int32_t *item) {
    const candGroup &group = problem->candGroups[g];
    for (; *member < group.nMembers; ++*member, *loc = -1) {
        int32_t m = group.members[*member];
        while (++*loc < problem->nLocations) {
            ilNode *node = ilFind(problem, m, *loc);
            if (node) {
                *item = m;
                return node;
            }
        }
    }
    return nullptr;
}

// The per-node price rule of kind t for the value v at a node with current
// price p, minimum price bound minP and discount bounds dL and dH.
bool passesAtNode(int32_t t, double v, double p, double minP, double dL, double dH) {
    switch (t) {
    case PRVAL_PRICE:
        if (!(v > minP) || !(v <= p)) return false;
        if (dL >= 0.0 && !(1.0 - v / p >= dL - kEps)) return false;
        if (dH > 0.0 && !(1.0 - v / p <= dH + kEps)) return false;
        return true;
    case PRVAL_PERCENT:
        return (1.0 - v / 100.0) * p > minP;
    default:
        if (!(p - v > minP)) return false;
        if (dL >= 0.0 && !(v / p >= dL - kEps)) return false;
        if (dH > 0.0 && !(v / p <= dH + kEps)) return false;
        return true;
    }
}

// The price rules of a grid value v (as read: a price, a percent or an
// amount) for group g of kind t.
bool passesPriceRules(planProblem *problem, int32_t g, int32_t t, double v) {
    const candRule &rule = problem->candRules[g];
    double dL = rule.discLow, dH = rule.discHigh;
    int32_t member = 0, loc = -1, item = -1;
    for (ilNode *node; (node = nextNode(problem, g, &member, &loc, &item));)
        if (!passesAtNode(t, v, node->curPrice, problem->items[item].minPrice - kEps, dL, dH))
            return false;
    if (t == PRVAL_PERCENT) {
        if (!(dL <= v / 100.0 + kEps)) return false;
        if (dH > 0.0 && !(dH >= v / 100.0 - kEps)) return false;
    }
    return true;
}

// Stores one number of a POINTS value if it survives the checks. Returns 0
// or 5 when the point store is full.
int takeNumber(gridRead *r, int32_t g, int32_t t, double v) {
    if (!(v > 0.0)) return KAVRC_SUCCESSFUL;
    if (t == PRVAL_PERCENT && v >= 100.0) return KAVRC_SUCCESSFUL;
    if (!passesPriceRules(r->problem, g, t, v)) return KAVRC_SUCCESSFUL;
    if (r->nStored >= kMaxPoints) {
        hostLog("%1zToo many grid points.");
        return KAVRC_RUNTIMEERROR;
    }
    r->store[r->nStored++] = t == PRVAL_PERCENT ? v / 100.0 : v;
    return KAVRC_SUCCESSFUL;
}

// Reads the numbers of a left-justified POINTS value in order. A number is a
// run of digits and points, read from at most its first 20 characters and
// only up to a second point.
int readPointList(gridRead *r, int32_t g, int32_t t, const char *text, int obsNum) {
    int pos = 0;
    while (true) {
        char c = text[pos];
        if (c == '\0') return KAVRC_SUCCESSFUL;
        if (c == ',' || c == ' ') {
            ++pos;
            continue;
        }
        if ((c >= '0' && c <= '9') || c == '.') {
            int start = pos;
            while ((text[pos] >= '0' && text[pos] <= '9') || text[pos] == '.') ++pos;
            int length = pos - start < 20 ? pos - start : 20;
            const char *dot = (const char *)memchr(text + start, '.', (size_t)length);
            if (dot) {
                const char *second =
                    (const char *)memchr(dot + 1, '.', (size_t)(text + start + length - dot - 1));
                if (second) length = (int)(second - (text + start));
            }
            double v = 0.0;
            // A run of points only, or nothing before the second point,
            // reads as 0 and is dropped like any value that is not positive.
            if (std::from_chars(text + start, text + start + length, v).ec != std::errc())
                v = 0.0;
            int rc = takeNumber(r, g, t, v);
            if (rc != KAVRC_SUCCESSFUL) return rc;
            continue;
        }
        hostLog("%1zNon-numerical characters of points in grid points data set at observation %d.",
                obsNum);
        return KAVRC_SUCCESSFUL;
    }
}

int onGridObservation(void *context, int obsNum) {
    gridRead *r = (gridRead *)context;
    planProblem *problem = r->problem;
    gridBuffer *b = r->buffer;
    double *v = b->numbers;
    int rc = KAVRC_SUCCESSFUL;

    b->points[kPointsWidth] = '\0';
    const char *points = b->points;
    while (*points == ' ') ++points;

    int32_t g = -1;
    if (isMissing(v[GP_GROUP]) || isMissing(v[GP_PRVALTYPE]) || *points == '\0') {
        hostLog("%2zFound a missing column in grid points data set at observation %d.", obsNum);
    } else if (problem->nCandGroups <= 0 ||
               (g = idMapFind(problem, TABLE_CANDGROUP_MAP, truncId(v[GP_GROUP]))) < 0) {
        hostLog("%2zInvalid cand-prod-group id in grid points data set at observation %d.",
                obsNum);
    } else if (g < r->nextGroup) {
        hostLog("%1zCand-prod-group %d in grid points data set at observation %d is repeated.",
                problem->candGroups[g].id, obsNum);
        return KAVRC_DATAERROR;
    } else if (g > r->nextGroup) {
        hostLog("%1zCand-prod-group %d in grid points data set at observation %d is out of "
                "order: cand-prod-group %d has no observation before it.",
                problem->candGroups[g].id, obsNum, problem->candGroups[r->nextGroup].id);
        return KAVRC_DATAERROR;
    } else {
        ++r->nextGroup;
        int32_t groupId = problem->candGroups[g].id;
        problem->gridStart[g] = r->nStored;

        int32_t t = truncId(v[GP_PRVALTYPE]);
        if (t < PRVAL_PRICE || t > PRVAL_AMOUNT) {
            hostLog("%1zWrong prValType in grid points data set.");
            return KAVRC_DATAERROR;
        }
        problem->candRules[g].prValType = t;

        if (r->assocGiven && !isMissing(v[GP_ASSOCCP])) {
            int32_t a = truncId(v[GP_ASSOCCP]);
            if (a < 0) {
                hostLog("%1zFound a invalid value of assocCP in candGridPoints data set at "
                        "observation %d.",
                        obsNum);
                problem->assocGroup[g] = -1;
            } else {
                problem->assocGroup[g] = idMapFind(problem, TABLE_CANDGROUP_MAP, a);
            }
        }
        int32_t assoc = problem->assocGroup[g];
        if (assoc != -1) {
            problem->nFreeCandGroups -= 1;
            if (r->firstTied < 0) r->firstTied = g;
            // Groups with a decision of their own all stand before the first
            // tied group.
            if (assoc >= r->firstTied) {
                hostLog("%1zThe associated cand-prod-group %d of cand-prod-group %d in grid "
                        "points data set at observation %d has no decision of its own.",
                        problem->candGroups[assoc].id, groupId, obsNum);
                return KAVRC_DATAERROR;
            }
        } else if (r->firstTied >= 0) {
            hostLog("%1zCand-prod-group %d in grid points data set at observation %d has no "
                    "associated group but follows a group that has one; groups with an "
                    "associated group must come last.",
                    groupId, obsNum);
            return KAVRC_DATAERROR;
        }

        int32_t before = r->nStored;
        rc = readPointList(r, g, t, points, obsNum);
        if (rc == KAVRC_SUCCESSFUL && r->nStored == before) {
            if (problem->optType == OPT_S_OF_P) {
                hostLog("%1zCandidate Product/Group %i has no feasible price grid points after "
                        "applying min and max discount, and minimum price rules.",
                        groupId);
                recordMessage(problem, MSG_NO_FEASIBLE_GRID_POINT, groupId, -1, -1);
                rc = KAVRC_DATAERROR;
            } else {
                hostLog("%2zCandidate Product/Group %i has no feasible price grid points after "
                        "applying min and max discount, and minimum price rules.",
                        groupId);
                ++r->groupsWithoutPoints;
            }
        }
    }
    memset(b, 0, sizeof *b);
    return rc;
}

// The margin of grid point x of kind t at a node: one minus the cost (with
// VAT when it is on) over the promoted price.
double nodeMargin(int32_t t, double x, const ilNode *node, bool vat) {
    double p = node->curPrice;
    double price = t == PRVAL_PERCENT ? (1.0 - x) * p : t == PRVAL_PRICE ? x : p - x;
    double cost = vat ? node->cost * (1.0 + node->vat) : node->cost;
    return 1.0 - cost / price;
}

// The largest gap of point x over the nodes of group g: the excess over the
// upper bound H (above true) or the shortfall below the lower bound L.
double largestGap(planProblem *problem, int32_t g, int32_t t, double x, bool above, double L,
                  double H) {
    bool vat = problem->useVat != 0;
    double worst = 0.0;
    int32_t member = 0, loc = -1, item = -1;
    for (ilNode *node; (node = nextNode(problem, g, &member, &loc, &item));) {
        double w = nodeMargin(t, x, node, vat);
        double gap = above ? w - H : L - w;
        if (gap > worst) worst = gap;
    }
    return worst;
}

// Margin filtering: keeps the points of each group that meet both margin
// bounds, or else its least bad point, and compacts the list.
int filterByMargin(planProblem *problem, const double *store, uint8_t *missLow,
                   uint8_t *missHigh) {
    int32_t nGroups = problem->nCandGroups;
    int32_t total = problem->gridStart[nGroups];
    double *kept = (double *)poolBlock(problem, problem->problemPool,
                                       (total > 0 ? total : 1) * (int64_t)sizeof(double));
    if (!kept) {
        hostLog("%1zInsufficient memory for processing grid point data set.");
        return KAVRC_OUTOFMEMORY;
    }
    bool vat = problem->useVat != 0;
    int32_t nKept = 0;
    int32_t from = problem->gridStart[0];
    for (int32_t g = 0; g < nGroups; ++g) {
        int32_t to = problem->gridStart[g + 1];
        const candRule &rule = problem->candRules[g];
        int32_t t = rule.prValType;
        double L = rule.marginLow, H = rule.marginHigh;
        bool lowCounts = L < 990.0, highCounts = H > -990.0;

        bool anyMeetsLow = false, anyMeetsBoth = false;
        for (int32_t k = from; k < to; ++k) {
            bool low = false, high = false;
            int32_t member = 0, loc = -1, item = -1;
            ilNode *node;
            while (!(low && high) && (node = nextNode(problem, g, &member, &loc, &item))) {
                double w = nodeMargin(t, store[k], node, vat);
                if (lowCounts && w < L) low = true;
                if (highCounts && w > H) high = true;
            }
            missLow[k] = low;
            missHigh[k] = high;
            if (!low) anyMeetsLow = true;
            if (!low && !high) anyMeetsBoth = true;
        }
        int32_t status = anyMeetsBoth  ? MARGIN_SOME_MEET_BOTH
                         : anyMeetsLow ? MARGIN_SOME_MEET_LOW
                                       : MARGIN_NONE_MEETS_LOW;
        problem->marginStatus[g] = status;

        int32_t start = nKept;
        if (status == MARGIN_SOME_MEET_BOTH) {
            for (int32_t k = from; k < to; ++k)
                if (!missLow[k] && !missHigh[k]) kept[nKept++] = store[k];
        } else if (to > from) {
            // The least bad point: the smallest largest excess over the upper
            // bound among the points that meet the lower bound
            // (MARGIN_SOME_MEET_LOW), or the smallest largest shortfall below
            // the lower bound (MARGIN_NONE_MEETS_LOW).
            // Ties go to the earlier point.
            int32_t best = -1;
            double bestGap = 0.0;
            for (int32_t k = from; k < to; ++k) {
                if (status == MARGIN_SOME_MEET_LOW && missLow[k]) continue;
                double gap = largestGap(problem, g, t, store[k],
                                        status == MARGIN_SOME_MEET_LOW, L, H);
                if (best < 0 || gap < bestGap) {
                    best = k;
                    bestGap = gap;
                }
            }
            if (best >= 0) kept[nKept++] = store[best];
        }
        problem->gridStart[g] = start;
        from = to;
    }
    problem->gridStart[nGroups] = nKept;
    problem->gridPoints = kept;
    return KAVRC_SUCCESSFUL;
}

// The reader's work memory, released whatever the outcome.
struct gridWork {
    gridBuffer *buffer;
    double *store;
    uint8_t *missLow;
    uint8_t *missHigh;
};

void releaseGridWork(planProblem *problem, gridWork *work) {
    poolRelease(problem->workPool, work->missHigh);
    poolRelease(problem->workPool, work->missLow);
    poolRelease(problem->workPool, work->store);
    poolRelease(problem->workPool, work->buffer);
}

// The reader's own state: its work memory and the state of the rows read.
struct gridContext {
    planProblem *problem;
    gridWork work;
    gridRead r;
    int32_t nGroups;
};

// The misc rules come first; then the observation buffer, the point store and
// the margin marks, and the per-group arrays of the problem.
int prepareGridPoints(void *context, inputRun *run) {
    gridContext *c = (gridContext *)context;
    planProblem *problem = c->problem;
    gridWork &work = c->work;
    if (problem->nCandGroups > 0 && !problem->candRules) {
        hostLog("%1zThe misc rules must be read before the grid points.");
        return KAVRC_RUNTIMEERROR;
    }

    work.buffer = (gridBuffer *)poolBlock(problem, problem->workPool, sizeof(gridBuffer));
    if (work.buffer)
        work.store =
            (double *)poolBlock(problem, problem->workPool, kMaxPoints * (int64_t)sizeof(double));
    if (!work.store) {
        hostLog("%1zInsufficient memory for reading grid point data set.");
        recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    work.missLow = (uint8_t *)poolBlock(problem, problem->workPool, kMaxPoints);
    if (work.missLow) work.missHigh = (uint8_t *)poolBlock(problem, problem->workPool, kMaxPoints);
    if (!work.missHigh) {
        hostLog("%1zInsufficient memory for processing grid point data set.");
        recordMessage(problem, MSG_MEMORY_STATUS, -1, -1, -1);
        return KAVRC_OUTOFMEMORY;
    }
    int32_t nGroups = problem->nCandGroups > 0 ? problem->nCandGroups : 0;
    int64_t perGroup = (nGroups > 0 ? nGroups : 1) * (int64_t)sizeof(int32_t);
    problem->gridStart =
        (int32_t *)poolBlock(problem, problem->problemPool, (nGroups + 1) * (int64_t)sizeof(int32_t));
    problem->marginStatus =
        problem->gridStart ? (int32_t *)poolBlock(problem, problem->problemPool, perGroup) : nullptr;
    problem->assocGroup =
        problem->marginStatus ? (int32_t *)poolBlock(problem, problem->problemPool, perGroup)
                              : nullptr;
    if (!problem->assocGroup) return KAVRC_OUTOFMEMORY;
    for (int32_t g = 0; g < nGroups; ++g) problem->assocGroup[g] = -1;

    c->nGroups = nGroups;
    c->r = {problem, work.buffer, work.store, 0, run->given[GP_ROLE_ASSOCCP], 0, -1, 0};
    run->record = work.buffer;
    run->observer = &c->r;
    return KAVRC_SUCCESSFUL;
}

// Once the rows are read: every group has a row, some group has a feasible
// point, and the points are filtered by the groups' margin bounds.
int finishGridPoints(void *context, inputRun *, int rc) {
    gridContext *c = (gridContext *)context;
    planProblem *problem = c->problem;
    const gridRead &r = c->r;
    if (rc == KAVRC_SUCCESSFUL && r.nextGroup < c->nGroups) {
        hostLog("%1zCand-prod-group %d has no valid observation in grid points data set.",
                problem->candGroups[r.nextGroup].id);
        rc = KAVRC_DATAERROR;
    }
    if (rc == KAVRC_SUCCESSFUL && r.groupsWithoutPoints == c->nGroups && c->nGroups > 0) {
        hostLog("%1zNo Candidate Product/Group has any feasible price grid points after "
                "applying min and max discount, and minimum price rules.");
        recordMessage(problem, MSG_NO_FEASIBLE_GRID_POINT, -1, -1, -1);
        rc = KAVRC_DATAERROR;
    }
    if (rc == KAVRC_SUCCESSFUL) {
        problem->gridStart[c->nGroups] = r.nStored;
        rc = filterByMargin(problem, c->work.store, c->work.missLow, c->work.missHigh);
    }
    return rc;
}

void releaseGridPoints(void *context, inputRun *) {
    gridContext *c = (gridContext *)context;
    releaseGridWork(c->problem, &c->work);
}

} // namespace

int readGridPoints(planProblem *problem) {
    const size_t at = offsetof(gridBuffer, numbers), d = sizeof(double);
    const readerRole roles[GP_NROLES] = {
        {ROLE_CPPOINT_GROUP, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe group id variable in grid points data set is not specified.",
         "%1zThe group id variable in grid points data set must be numeric.", at + GP_GROUP * d},
        {ROLE_CPPOINT_POINTS, KAV_VAR_CHARACTER, ROLE_REQUIRED,
         "%1zThe points variable in grid points data set is not specified.",
         "%1zThe points variable in grid points data set must be char_string.",
         offsetof(gridBuffer, points), kPointsWidth},
        {ROLE_CPPOINT_PRVALTYPE, KAV_VAR_NUMERIC, ROLE_REQUIRED,
         "%1zThe prValType variable in grid points data set is not specified.",
         "%1zThe prValType variable in grid points data set must be numeric.",
         at + GP_PRVALTYPE * d},
        // Without it every group is tied to none; its id binds with mode 1.
        {ROLE_CPPOINT_ASSOCCP, KAV_VAR_NUMERIC, ROLE_OPTIONAL,
         "%2zThe associated CandProd is not specified in CandGridPoints data set. All "
         "CandProd's are assumed associated candProd -1.",
         "%1zThe associated CandProd in CandGridPoints data set should be numeric.",
         at + GP_ASSOCCP * d, 0, BIND_MODE_CATALOG},
    };
    const readerDef def = {
        .slot = SLOT_CPPOINTS, .minVars = 3, .maxVars = 4,
        .countMsg = "%1zCand-prod-group grid points data set should have 3 or 4 variables.",
        .roles = roles, .nRoles = GP_NROLES, .numericMode = BIND_MODE_DEFAULT,
        .onObservation = onGridObservation, .prepare = prepareGridPoints,
        .finish = finishGridPoints, .release = releaseGridPoints};
    gridContext c = {};
    c.problem = problem;
    return runReader(problem, &def, &c);
}
