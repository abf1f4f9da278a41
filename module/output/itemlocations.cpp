// ILDPOUT=: base forecast, demand, prices, cost and revenues of every
// original item at every location and week, as the last evaluation left them.
#include "output/writer.h"
#include "output/writers.h"
#include "store/ids.h"
#include "store/pairindex.h"
#include "store/services.h"
#include "store/slots.h"
#include "store/tables.h"
#include "store/weekterms.h"

namespace {

// Writes one row per item, location and week by walking the item-week nodes and deriving prices
// and revenues from them. Nothing is evaluated here: demand and prevDemand are read as found, so
// the evaluation to be reported must be the last one run, and writeKpis ends with the plan's for
// that purpose. The column list and the value list are built separately and must keep the same
// order, including the two optional VAT columns.
const char kNoIldpout[] = "%1zNo ILDPOUT data set is specified.";

} // namespace

int writeItemLocations(planProblem *problem) {
    if (!stmtResults(problem)[SLOT_ILDPOUT].dataset.handle) {
        hostLog(kNoIldpout);
        return KAVRC_IOERROR;
    }
    bool vat = problem->useVat == 1;
    outVarDef vars[13];
    // Ends at 10 columns, or 12 with VAT, within the 13 slots of vars and values.
    int32_t n = 0;
    vars[n++] = {"item", "Item"};
    vars[n++] = {"location", "Location"};
    vars[n++] = {"week", "Week"};
    vars[n++] = {"baseForecast", "Base Forecast"};
    vars[n++] = {"demand", "Demand"};
    vars[n++] = {"currentPrice", "Current Price"};
    vars[n++] = {"price", "Price"};
    vars[n++] = {"cost", "Cost"};
    vars[n++] = {"baseRevenue", "Base Revenue"};
    if (vat) {
        vars[n++] = {"baseRevExVat", "Base Revenue Ex Vat"};
        vars[n++] = {"revExVat", "Revenue Ex Vat"};
    }
    vars[n++] = {"revenue", "Revenue"};

    double values[13];
    outWriter w;
    int rc = beginOutput(problem, SLOT_ILDPOUT, nullptr, vars, n, values, &w);
    if (rc != KAVRC_SUCCESSFUL) return rc;

    for (int32_t i = 0; i < problem->nItems; ++i) {
        if (problem->items[i].isOrig != 1) continue;
        forEachItemWeek(problem, i, [&](const ilNode *il, const iltNode *ilt) {
                const int32_t l = il->locIdx, wk = ilt->weekIdx;
                double base = ilt->prevDemand;
                double demand = ilt->demand;
                // The stronger reduction applies, not both: with curPrice 10, priceFactor 0.9 and
                // discount 0.2 the price is 10 * 0.8 = 8.
                double price = il->curPrice * smaller(ilt->priceFactor, 1.0 - il->discount);
                double baseRevenue = base * il->curPrice;
                double revenue = price * demand;
                // Either quantity at or below kEps zeroes both quantities and the revenues, while
                // prices and cost are still written. The negated comparison also catches NaN.
                bool zero = !(base > kEps) || !(demand > kEps);

                int32_t v = 0;
                values[v++] = (double)problem->items[i].id;
                values[v++] = (double)problem->locations[l].id;
                // Turns the week index back into a week number: index 3 with startWeek 20 gives
                // 23.
                values[v++] = (double)(wk + problem->startWeek);
                values[v++] = zero ? 0.0 : base;
                values[v++] = zero ? 0.0 : demand;
                values[v++] = il->curPrice;
                values[v++] = price;
                values[v++] = unitCost(problem, il, ilt);
                values[v++] = zero ? 0.0 : baseRevenue;
                if (vat) {
                    // vat is a fraction: 120 at 0.2 gives 120 / 1.2 = 100.
                    double baseRevExVat = base * il->curPrice / (il->vat + 1.0);
                    double revExVat = price * demand / (il->vat + 1.0);
                    // Tests the amounts rather than the quantities, so a zero price also blanks
                    // both ex-VAT columns.
                    bool zeroExVat = !(baseRevExVat > kEps) || !(revExVat > kEps);
                    values[v++] = zeroExVat ? 0.0 : baseRevExVat;
                    values[v++] = zeroExVat ? 0.0 : revExVat;
                }
                values[v++] = zero ? 0.0 : revenue;
                writeObservation(&w);
        });
    }
    return endOutput(&w);
}
