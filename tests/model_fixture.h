// The demand-model data sets on top of the plan-phase fixture: a catalogue
// and item-location data read by their own readers from CSV text, then the
// model group, elasticity, attribute, share model, time share and target
// rule data sets with their usual role names.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "plan_fixture.h"

namespace modeltest {

class ModelHost : public plantest::PlanHost {
public:
    kavDataSet *modelGroups(const std::string &csv) {
        return data(SLOT_MODELGROUPS, csv,
                    {{68, "item"}, {69, "loc"}, {70, "parent"}, {141, "misc"}, {71, "sales"}});
    }
    kavDataSet *ownElast(const std::string &csv) {
        return data(SLOT_OWNELAST, csv,
                    {{90, "item"}, {92, "loc"}, {93, "model"}, {94, "val"}, {95, "level"}});
    }
    kavDataSet *attributes(const std::string &csv) {
        return data(SLOT_ATTRIBUTES, csv, {{58, "attr"}, {59, "value"}, {60, "item"}});
    }
    kavDataSet *crossElast(const std::string &csv) {
        return data(SLOT_CROSSELAST, csv,
                    {{61, "pp"},
                     {62, "pg"},
                     {63, "attr"},
                     {64, "item"},
                     {65, "model"},
                     {67, "level"},
                     {66, "elast"}});
    }
    kavDataSet *shareModel(const std::string &csv) {
        return data(SLOT_SHAREMODEL, csv,
                    {{118, "pp"},
                     {119, "pg"},
                     {122, "model"},
                     {121, "elast"},
                     {140, "flag"},
                     {137, "level"}});
    }
    kavDataSet *timeShare(const std::string &csv) {
        return data(SLOT_TSHARE, csv, {{126, "pp"}, {127, "pg"}, {128, "base"}, {129, "time"}});
    }
    kavDataSet *targets(const std::string &csv) {
        return data(SLOT_TARGETRULE, csv,
                    {{96, "itemgroup"},
                     {97, "locgroup"},
                     {98, "kpi"},
                     {99, "lb"},
                     {100, "ub"},
                     {101, "type"},
                     {102, "priority"}});
    }

    // The catalogue and, when their data sets were given, the item-location
    // and item-location-week data, read; the log cleared.
    planProblem *startPlan(bool withWeeks = true) {
        planProblem *p = start();
        EXPECT_EQ(readILInfo(p), 0) << "the item-location fixture was not read";
        if (withWeeks) {
            EXPECT_EQ(readILTInfo(p), 0) << "the week fixture was not read";
        }
        host.clearLog();
        return p;
    }

    // Whether message id was recorded with these attributes.
    static bool recorded(const planProblem *p, int32_t id, int32_t a1, int32_t a2, int32_t a3) {
        for (const msgRecord *m = p->messages; m; m = m->next)
            if (m->msgID == id && m->attr1 == a1 && m->attr2 == a2 && m->attr3 == a3) return true;
        return false;
    }
};

// The ids of a list of item or location indexes, in list order.
inline std::vector<int32_t> itemIds(const planProblem *p, const intNode *list) {
    std::vector<int32_t> ids;
    for (; list; list = list->next) ids.push_back(p->items[list->value].id);
    return ids;
}
inline std::vector<int32_t> locIds(const planProblem *p, const intNode *list) {
    std::vector<int32_t> ids;
    for (; list; list = list->next) ids.push_back(p->locations[list->value].id);
    return ids;
}

// "WARNING: " + text, "ERROR: " + text.
inline std::string warn(const std::string &text) { return "WARNING: " + text; }
inline std::string err(const std::string &text) { return "ERROR: " + text; }

// n copies of make(k) for k = from .. from + n - 1.
template <typename Make>
std::vector<std::string> lines(int from, int n, Make make) {
    std::vector<std::string> out;
    for (int k = from; k < from + n; ++k) out.push_back(make(k));
    return out;
}
inline std::vector<std::string> concat(std::vector<std::string> a,
                                       const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace modeltest
