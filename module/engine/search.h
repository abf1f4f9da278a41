// Pieces shared by the candidate-group weights, the enumeration searches and
// the evaluation runs: rule totals, the objective value, the acceptance rule,
// the combination walk and the tie copy.
#pragma once

#include "engine/compiled.h"
#include "engine/engine.h"
#include "store/problem.h"

struct candidateBatch;

// The unit price a week is summed at: the product of the week's and the
// pair's discount factors, or the smaller of the two.
enum { PRICE_PRODUCT = 0, PRICE_SMALLER = 1 };

// Adds item's terms of KPI k at the locations of locs, pair by pair in
// member order and week by week, to *total and, for the margin-percent KPI
// (k 3), its revenue to *revenue.
void itemScopeTotals(planProblem *problem, int32_t item, const groupRec *locs, int32_t k,
                     int priceRule, double *total, double *revenue);
// Total T of rule t's KPI over its scope for the current plan, and, for the
// margin-percent KPI, the scope's revenue R (0 for the other KPIs).
void scopeTotals(planProblem *problem, const kpiTarget *t, int priceRule, double *total,
                 double *revenue);
// scopeTotals at the product price, as the target output reports it.
void targetTotals(planProblem *problem, const kpiTarget *t, double *total,
                  double *revenue);

// Adds to *violation by how much total T (and revenue R for the
// margin-percent KPI) lies outside rule t's bounds: the excess over the
// upper bound, then the shortfall under the lower one.
void addRuleViolation(const kpiTarget *rule, double T, double R, double *violation);

// Objective value of the last evaluation; *has is 0 for an OBJECTIVE outside
// 1 to 4, which has no value.
double objectiveValue(const planProblem *problem, int *has);
// The same from the totals kpi of one evaluation.
double objectiveOf(const planProblem *problem, const double *kpi, int *has);

// The best plan seen so far.
struct searchIncumbent {
    int32_t seen;       // 0 until the first candidate
    double violation;   // only with target rules
    double objective;
    int32_t hasObjective;
    int32_t group;
    int32_t offset;
};

// 1 when the candidate plan replaces the incumbent, by their target-rule
// violations (with target rules) and then their objective values (when the
// OBJECTIVE has one).
int acceptanceRule(int haveTargets, int haveObjective, double incumbentViolation,
                   double incumbentObjective, double candidateViolation,
                   double candidateObjective);

// Judges an evaluated plan by its result: the first candidate becomes the
// incumbent, every later one by the acceptance rule. Returns 1 when it was
// taken.
int considerCandidate(planProblem *problem, searchIncumbent *inc, int32_t group, int32_t offset,
                      const candidateResult *result);

// Every tied group takes the decision of its associated group.
void applyTies(planProblem *problem);
// Ties, then every promoted group's first grid point 1 and every other grid
// point 0 (the plans of the combination searches with grid points).
void combinationGridPoints(planProblem *problem);

// Number of grid points of group g (0 without a grid-point table).
int32_t groupGridCount(const planProblem *problem, int32_t g);
// Whether group g counts as having grid points: every group does when
// prices are not decided (there is no grid-point table then).
bool groupHasGridPoints(const planProblem *problem, int32_t g);

// The first combination: the first SPOTSNUMBER free groups promoted.
void firstCombination(planProblem *problem);

// Walks the one-candidate plans in order and adds each to the batch, tagged
// with the group and the grid point's index in the grid-point table (-1 when
// prices are not decided). Leaves the decision vector as the walk ends.
void enumerateOneSpot(planProblem *problem, candidateBatch *batch);
