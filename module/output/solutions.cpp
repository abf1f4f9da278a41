// SOLOUT= and TGTOUT= of the evaluation runs.
#include "output/solutions.h"

#include "store/codes.h"
#include "store/slots.h"

namespace {

const char kNoSolout[] = "%1zNo SOLOUT data set is specified, so no solution output.";
const char kNoTgtout[] = "%1zNo TGTOUT data set is specified, so no target value output.";

} // namespace

// Resets both positions to -1, then hands out indexes in the order the variables are added.
// writeSolution reads these positions, so both open functions must have run on s before it.
// beginOutput binds the addresses inside s->solValues, so s has to stay where it is until the
// outputs are closed.
int openSolutionOutput(planProblem *problem, solutionOutputs *s, bool withDiscount) {
    outVarDef vars[4];
    int32_t n = 0;
    vars[n++] = {"SolNum", "SolNum"};
    vars[n++] = {"ObjValue", "objVal"};
    s->solRevenue = -1;
    s->solDiscount = -1;
    if (problem->objective == OBJECTIVE_MARGINPERCENT) {
        s->solRevenue = n;
        vars[n++] = {"Revenue", "Revenue"};
    }
    if (withDiscount) {
        // With Revenue present Discount lands at index 3, without it at index 2, which is why the
        // position is stored.
        s->solDiscount = n;
        vars[n++] = {"Discount", "Discount"};
    }
    return beginOutput(problem, SLOT_SOLOUT, kNoSolout, vars, n, s->solValues, &s->sol);
}

int openTargetOutput(planProblem *problem, solutionOutputs *s, bool withDiscount) {
    outVarDef vars[5];
    int32_t n = 0;
    vars[n++] = {"SolNum", "SolNum"};
    s->tgtDiscount = -1;
    if (withDiscount) {
        s->tgtDiscount = n;
        vars[n++] = {"Discount", "Discount"};
    }
    // TargetNum, TargetValue and TargetRev must stay adjacent: writeSolution reaches the last two
    // as tgtFirst + 1 and + 2. tgtFirst is 2 with a Discount variable and 1 without.
    s->tgtFirst = n;
    vars[n++] = {"TargetNum", "TargetNum"};
    vars[n++] = {"TargetValue", "targetVal"};
    vars[n++] = {"TargetRev", "TargetRev"};
    return beginOutput(problem, SLOT_TGTOUT, kNoTgtout, vars, n, s->tgtValues, &s->tgt);
}

void writeSolution(planProblem *problem, solutionOutputs *s, int32_t solNum, double discount,
                   const double *kpi, const double *totals) {
    // An objective other than revenue or units falls through to kpi[KPI_MARGIN]. That includes
    // OBJECTIVE_MARGINPERCENT, whose observation carries Revenue beside it.
    double objective = problem->objective == OBJECTIVE_REVENUE     ? kpi[KPI_REVENUE]
                       : problem->objective == OBJECTIVE_UNITSSOLD ? kpi[KPI_UNITS]
                                                                   : kpi[KPI_MARGIN];
    s->solValues[0] = (double)solNum;
    s->solValues[1] = objective;
    if (s->solRevenue >= 0)
        s->solValues[s->solRevenue] =
            problem->useVat == 1 ? kpi[KPI_REVENUE_EXVAT] : kpi[KPI_REVENUE];
    if (s->solDiscount >= 0) s->solValues[s->solDiscount] = discount;

    for (int32_t t = 0; t < problem->nTargets; ++t) {
        const kpiTarget *rule = &problem->targets[t];
        // The totals are interleaved by rule: rule 2 reads totals[4] and totals[5].
        double T = totals[2 * t], R = totals[2 * t + 1];
        s->tgtValues[0] = (double)solNum;
        if (s->tgtDiscount >= 0) s->tgtValues[s->tgtDiscount] = discount;
        s->tgtValues[s->tgtFirst] = (double)rule->obsNum;
        s->tgtValues[s->tgtFirst + 1] = T;
        s->tgtValues[s->tgtFirst + 2] = R;
        writeObservation(&s->tgt);
    }
    writeObservation(&s->sol);
}

int closeSolutionOutputs(solutionOutputs *s) {
    // Both outputs are closed before either code is looked at, so a failing TGTOUT= close does not
    // leave SOLOUT= open.
    int rcTgt = endOutput(&s->tgt);
    int rcSol = endOutput(&s->sol);
    return rcTgt != KAVRC_SUCCESSFUL ? rcTgt : rcSol;
}
