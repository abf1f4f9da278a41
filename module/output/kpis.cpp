// KPIOUT=: the KPIs of the base plan next to those of the chosen plan.
#include "output/writer.h"
#include "output/writers.h"
#include "store/codes.h"
#include "store/ids.h"
#include "store/services.h"
#include "store/slots.h"

namespace {

const char kNoKpiout[] = "%1zNo KPIOUT data set is specified.";

// Margin percent from the totals of one evaluation.
double marginPercent(const planProblem *problem) {
    const double *kpi = problem->kpiTotals;
    double margin = kpi[KPI_MARGIN];
    if (problem->costBasedMargin == 0 && kpi[KPI_REVENUE] > 1.0) {
        double revenue = problem->useVat == 1 ? kpi[KPI_REVENUE_EXVAT] : kpi[KPI_REVENUE];
        return margin / revenue * 100.0;
    }
    if (problem->costBasedMargin == 1 && kpi[KPI_COST] > 1.0) return margin / kpi[KPI_COST] * 100.0;
    return margin * 100.0;
}

// The base evaluation and then the plan's; the plan's is left as the last
// evaluation, which the item-location and rule-violation outputs report.
void evaluateBaseAndPlan(planProblem *problem, evaluationFn evaluate, double *values, bool vat) {
    const double *kpi = problem->kpiTotals;
    evaluate(problem, EVAL_MODE_BASE, SAVED_DEMAND_KEEP);
    int32_t v = 0;
    values[v++] = kpi[KPI_REVENUE];
    values[v++] = kpi[KPI_MARGIN];
    values[v++] = marginPercent(problem);
    values[v++] = kpi[KPI_UNITS];
    if (vat) values[v++] = kpi[KPI_REVENUE_EXVAT];

    evaluate(problem, EVAL_MODE_PLAN, SAVED_DEMAND_KEEP);
    if (vat) values[v++] = kpi[KPI_REVENUE_EXVAT];
    values[v++] = kpi[KPI_REVENUE];
    values[v++] = kpi[KPI_MARGIN];
    values[v++] = marginPercent(problem);
    values[v++] = kpi[KPI_UNITS];
}

} // namespace

int writeKpis(planProblem *problem, evaluationFn evaluate) {
    bool vat = problem->useVat == 1;
    double values[10];
    if (!stmtResults(problem)[SLOT_KPIOUT].dataset.handle) {
        hostLog(kNoKpiout);
        // The outputs written after this one report the plan all the same.
        evaluateBaseAndPlan(problem, evaluate, values, vat);
        return KAVRC_IOERROR;
    }
    outVarDef vars[10];
    int32_t n = 0;
    vars[n++] = {"baseRevenue", "Base Revenue"};
    vars[n++] = {"baseMargin", "Base Margin"};
    vars[n++] = {"baseMarginPercent", "Base Margin Percent"};
    vars[n++] = {"baseUnits", "Base Units"};
    if (vat) {
        vars[n++] = {"baseRevExVat", "Base Revenue Ex VAT"};
        vars[n++] = {"RevExVat", "RevExVat"};
    }
    vars[n++] = {"Revenue", "Revenue"};
    vars[n++] = {"Margin", "Margin"};
    vars[n++] = {"MarginPercent", "Margin Percent"};
    vars[n++] = {"salesUnits", "Sales Units"};

    outWriter w;
    int rc = beginOutput(problem, SLOT_KPIOUT, nullptr, vars, n, values, &w);
    evaluateBaseAndPlan(problem, evaluate, values, vat);
    if (rc != KAVRC_SUCCESSFUL) return rc;
    writeObservation(&w);
    return endOutput(&w);
}
