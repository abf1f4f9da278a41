// DECOUT=: the decision of every candidate group with its chosen discount.
#include "output/writer.h"
#include "output/writers.h"
#include "store/codes.h"
#include "store/ids.h"
#include "store/services.h"
#include "store/slots.h"

namespace {

const char kNoDecout[] = "%1zNo DECOUT data set is specified.";

// The chosen grid point of a promoted group when prices are decided: its
// first grid point at 1, as a percentage for a percent discount; else 0.
double chosenDiscount(const planProblem *problem, int32_t g) {
    const double *d = problem->decision;
    if (d[g] != 1.0 || problem->vehicleType == VEHICLE_SUPPORTONLY || !problem->gridStart)
        return 0.0;
    for (int32_t j = problem->gridStart[g]; j < problem->gridStart[g + 1]; ++j) {
        if (d[problem->nCandGroups + j] != 1.0) continue;
        double value = problem->gridPoints[j];
        if (problem->candRules && problem->candRules[g].prValType == PRVAL_PERCENT)
            value *= 100.0;
        return value;
    }
    return 0.0;
}

} // namespace

int writeDecisions(planProblem *problem) {
    if (!stmtResults(problem)[SLOT_DECOUT].dataset.handle) {
        hostLog(kNoDecout);
        return KAVRC_IOERROR;
    }
    static const outVarDef vars[3] = {
        {"candprod", "CandProd"}, {"decision", "Decision"}, {"discount", "Discount"}};
    double values[3];
    outWriter w;
    int rc = beginOutput(problem, SLOT_DECOUT, nullptr, vars, 3, values, &w);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    for (int32_t g = 0; g < problem->nCandGroups; ++g) {
        values[0] = (double)problem->candGroups[g].id;
        values[1] = problem->decision[g];
        values[2] = chosenDiscount(problem, g);
        writeObservation(&w);
    }
    return endOutput(&w);
}
