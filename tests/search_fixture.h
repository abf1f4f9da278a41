// A problem built directly in memory for the tests of the weights, the
// searches, the evaluation runs and the result writers, on its own test host:
// the shared builder (model_builder.h) with the conventions of these tests
// (item ids 101, 102, ...; pairs with stock; weeks carrying their demand) and
// the host's outputs, log and module calls.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "model_builder.h"
#include "store/messages.h"
#include "input/reading.h"
#include "store/problem.h"
#include "support/loglines.h"
#include "support/testhost.h"

namespace searchtest {

using modeltest::Group;

// The host comes before the builder, which fills the host's problem.
struct OwnHost {
    kavtest::TestHost host;
};

class Problem : public OwnHost, public modeltest::Builder {
public:
    // nItems items with ids 101, 102, ... (all original), nLocs locations
    // with ids 10, 20, ..., weeks 1 to nWeeks; only the all-items and
    // all-locations groups; no support levels until supportLevels().
    Problem(int32_t nItems, int32_t nLocs, int32_t nWeeks)
        : Builder(host.problem(), nItems, nLocs, nWeeks, FirstItemId{101}) {}

    // Candidate groups (item indexes); all of them free, their grid points
    // given by grid().
    void candGroups(const std::vector<std::vector<int32_t>> &groups) { freeGroups(groups); }

    // A pair at its current price (also the reference price), in stock.
    ilNode *pair(int32_t i, int32_t l, double curPrice, double cost = 0.0, double vat = 0.0) {
        return Builder::pair(i, l, curPrice, curPrice, cost, 1000.0, vat);
    }
    // A week with its demand (also the saved demand) and its price factor.
    iltNode *week(int32_t i, int32_t l, int32_t w, double demand, double priceFactor = 1.0) {
        iltNode *t = bareWeek(i, l, w, demand, priceFactor);
        t->demand = demand;
        t->prevDemand = demand;
        return t;
    }
    // An own elasticity of pair (i, l); the pair's model is LOG-LOG.
    void elast(int32_t i, int32_t l, int32_t level, double value) {
        Builder::elast(i, l, level, value);
        ilFind(p, i, l)->modelType = 1;
    }

    // An output data set in slot.
    kavDataSet *output(int slot, const std::string &name = "OUT") {
        kavDataSet *ds = host.output(name);
        host.dataset(slot, ds);
        return ds;
    }
    kavhost::TableContents table(kavDataSet *ds) const { return host.table(ds); }

    // Runs a step of the module as the host runs it (an end of procedure is
    // caught); returns the step's return code.
    template <typename F> int call(F body) {
        int rc = -1;
        int end = host.callModule([&] { rc = body(); });
        EXPECT_EQ(end, kavhost::kNoEndCode);
        return rc;
    }

    // The log's notes, in order.
    std::vector<std::string> notes() const { return kavtest::noteLines(host.log()); }
};

inline bool isMissingValue(double v) { return std::isnan(v); }

} // namespace searchtest
