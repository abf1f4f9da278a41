// Sub-problems, evaluation, targets, weights, searches and evaluation runs.
#pragma once

#include "store/codes.h"
#include "store/problem.h"
#include "store/vehmask.h"

// The model's working data, once the model readers have filled the store
// (the driver calls these in this order): the four working arrays of every
// share-model group (groups without time shares lose their pairs), the
// cross-effect matrix, the support masks that depend on neither location
// nor week or on the week only; after the target rules, the decision vector.
int buildSubProblems(planProblem *problem);
int allocCrossMatrix(planProblem *problem);
int precomputeSupportMasks(planProblem *problem);
int setUpDecisionVector(planProblem *problem);
// The price every evaluation uses: the current price, or the plan price
// where the pair has one.
enum { EVAL_AT_CURRENT_PRICES = 1, EVAL_AT_PLAN_PRICES = 2 };
void setEvalPrices(planProblem *problem, int mode);

// Evaluation: baseMode an evalModeCode, keepSaved a savedDemandCode.
int SetSubKPI(planProblem *problem, int baseMode, int keepSaved);
// Fills the crossMatrix rows that the demand of pair (item, location) needs;
// -1 when the pair does not exist.
int compactCrossEffects(planProblem *problem, int32_t item, int32_t location);

// Target base values of target k
int targetBaseValues(planProblem *problem, int32_t k);

// Weights and searches
// Candidate-group count above which the greedy search, and the one-spot
// evaluation run of SPLIT_EVALUATE_PLANS_DROP_CROSS, evaluate without the
// cross-effect model.
constexpr int32_t kCrossEffectGroups = 10;
int weighCandGroups(planProblem *problem);
double targetViolation(planProblem *problem);
// Advances the free-group decisions to the next combination with the same
// number of ones; 0 once the last one has been passed.
int nextCombination(planProblem *problem);
int searchOneSpot(planProblem *problem);
int searchNSpot(planProblem *problem);
int searchSOfP(planProblem *problem);

// Evaluation runs: every plan a search would try, evaluated and handed on.
// take gets the plan's number (from 1), its discount (the grid point's
// value, in percent for a percent grid point; 0 without grid points), its
// KPI totals (KPI_UNITS to KPI_COST) and the nTargets pairs (T, R) of the
// target rules' totals.
struct planSink {
    void (*take)(planProblem *problem, void *context, int32_t solNum, double discount,
                 const double *kpi, const double *totals);
    void *context;
};
// Every one-candidate plan, in the order of the one-spot search.
void evaluateOneSpotPlans(planProblem *problem, const planSink *sink);
// Every combination of SPOTSNUMBER free groups, in the order of the
// combination search.
void evaluateCombinationPlans(planProblem *problem, const planSink *sink);
