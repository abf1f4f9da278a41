// A small catalogue for the tests of the plan-phase readers: the catalogue
// data sets are read by their own readers from CSV text, then a test adds the
// data sets of the readers it drives.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "input/readers.h"
#include "input/reading.h"
#include "store/problem.h"
#include "store/tables.h"
#include "support/testhost.h"

namespace plantest {

// Catalogue data sets as CSV text. Empty text: the data set is not given
// (only allowed for the support levels, vehicle categories and support map,
// which are then not read).
struct Catalog {
    // Configuration rows "KEY,VALUE", one a line.
    std::string config = "STARTWEEK,1\nENDWEEK,4\nOPT_TYPE,ONE_SPOT\n";
    std::string items = "id,isorig\n1,1\n2,1\n3,0\n";
    std::string locations = "id\n10\n20\n";
    std::string candprods = "group,item\n";
    std::string itemgroups = "group,item\n";
    std::string locgroups = "group,loc\n";
    std::string sptlevels;
    std::string vehcats;
    std::string sptmap;
};

struct RoleName {
    int slot;
    const char *variable;
};

// Variable names of a CSV header without their type declarations.
inline std::vector<std::string> headerNames(const std::string &csv) {
    std::vector<std::string> names;
    std::string header = csv.substr(0, csv.find('\n'));
    std::stringstream in(header);
    std::string cell;
    while (std::getline(in, cell, ',')) names.push_back(cell.substr(0, cell.find(':')));
    return names;
}

class PlanHost {
public:
    kavtest::TestHost host;

    // Puts csv in slot and names its roles; a role whose variable is not in
    // the header is left out, so a test drops a role by dropping its column.
    kavDataSet *data(int slot, const std::string &csv, std::vector<RoleName> roles) {
        kavDataSet *ds = host.input(csv);
        host.dataset(slot, ds);
        std::vector<std::string> names = headerNames(csv);
        for (const RoleName &r : roles)
            for (const std::string &n : names)
                if (n == r.variable) host.role(r.slot, ds, r.variable);
        return ds;
    }

    void catalog(const Catalog &c) {
        data(SLOT_CONFIG, "id:char(20),val:char(20)\n" + c.config, {{51, "id"}, {52, "val"}});
        data(SLOT_ITEMS, c.items, {{53, "id"}, {54, "isorig"}, {55, "uvolume"}});
        data(SLOT_LOCATIONS, c.locations, {{56, "id"}});
        data(SLOT_CANDPRODS, c.candprods, {{74, "group"}, {75, "item"}});
        data(SLOT_ITEMGROUPS, c.itemgroups, {{72, "group"}, {73, "item"}});
        data(SLOT_LOCGROUPS, c.locgroups, {{77, "group"}, {78, "loc"}});
        readSupport_ = !c.sptlevels.empty();
        if (readSupport_) data(SLOT_SPTLEVELS, c.sptlevels, {{76, "name"}});
        readVehicles_ = !c.vehcats.empty();
        if (readVehicles_) {
            data(SLOT_VEHCATEGORY, c.vehcats,
                 {{103, "catsk"}, {104, "vgflag"}, {112, "weeks"}, {113, "locgp"}});
            data(SLOT_SUPPORTMAP, c.sptmap.empty() ? "catsk,mapnum,support:char(40)\n" : c.sptmap,
                 {{109, "catsk"}, {110, "mapnum"}, {111, "support"}});
        }
    }

    // The problem with its catalogue read, in the order of the first phase.
    planProblem *start() {
        planProblem *p = host.problem();
        int rc = readConfig(p);
        if (!rc) rc = readItems(p);
        if (!rc) rc = readCandProds(p);
        if (!rc) rc = readLocations(p);
        if (!rc) rc = readItemGroups(p);
        if (!rc && readSupport_) rc = readSupportLevels(p);
        if (!rc) rc = readLocGroups(p);
        if (!rc && readVehicles_) rc = readVehCategories(p);
        if (!rc && readVehicles_) rc = readSupportMap(p);
        EXPECT_EQ(rc, 0) << "the catalogue fixture was not read";
        host.clearLog();
        return p;
    }

    // Data sets of the plan readers with their usual role names.
    kavDataSet *il(const std::string &csv) {
        return data(SLOT_ILINFO, csv,
                    {{79, "item"}, {80, "loc"}, {81, "curprice"}, {82, "refprice"},
                     {83, "cost"}, {84, "basefcst"}, {44, "vat"}, {57, "inventory"}});
    }
    kavDataSet *ilt(const std::string &csv) {
        return data(SLOT_ILTINFO, csv,
                    {{85, "item"}, {86, "loc"}, {87, "time"}, {88, "basefcst"},
                     {89, "discount"}});
    }
    kavDataSet *assigns(const std::string &csv) {
        return data(SLOT_INITASSIGNS, csv,
                    {{132, "item"}, {133, "loc"}, {134, "time"}, {135, "catsk"}});
    }
    kavDataSet *planPrices(const std::string &csv) {
        return data(SLOT_PLANPRICE, csv, {{123, "item"}, {124, "loc"}, {125, "price"}});
    }
    kavDataSet *miscRules(const std::string &csv) {
        return data(SLOT_MISCRULE, csv, {{106, "candprod"}, {107, "bnd"}, {108, "type"}});
    }
    kavDataSet *gridPoints(const std::string &csv) {
        return data(SLOT_CPPOINTS, csv,
                    {{130, "group"}, {131, "points"}, {138, "prvaltype"}, {139, "assoccp"}});
    }
    kavDataSet *costReductions(const std::string &csv) {
        return data(SLOT_COSTRED, csv,
                    {{45, "itemgroup"}, {46, "locgroup"}, {47, "stperiod"}, {48, "endperiod"},
                     {49, "costtype"}, {50, "costval"}});
    }
    kavDataSet *vendorDeal(const std::string &csv) {
        return data(SLOT_TIERVENDDEAL, csv, {{114, "tierbd"}, {115, "value"}, {116, "type"}});
    }

    std::vector<std::string> warnings() const { return host.warnings(); }
    std::vector<std::string> errors() const { return host.errors(); }
    bool logged(const std::string &line) const { return host.logged(line); }

private:
    bool readSupport_ = false;
    bool readVehicles_ = false;
};

// Dense indexes of ids.
inline int32_t itemIdx(planProblem *p, int32_t id) { return idMapFind(p, TABLE_ITEM_MAP, id); }
inline int32_t locIdx(planProblem *p, int32_t id) { return idMapFind(p, TABLE_LOC_MAP, id); }
inline ilNode *ilOf(planProblem *p, int32_t item, int32_t loc) {
    return ilFind(p, itemIdx(p, item), locIdx(p, loc));
}
inline iltNode *iltOf(planProblem *p, int32_t item, int32_t loc, int32_t weekNumber) {
    return iltFind(p, itemIdx(p, item), locIdx(p, loc), weekNumber - p->startWeek);
}

// n rows of CSV text made by row(k) for k = 1 to n.
template <typename Row>
std::string rows(int n, Row row) {
    std::string out;
    for (int k = 1; k <= n; ++k) out += std::string(row(k)) + "\n";
    return out;
}

} // namespace plantest
