// The configuration data set and its two text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/readers.h"
#include "input/reading.h"
#include "store/roles.h"
#include "support/testhost.h"

using kavtest::TestHost;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A 20-character blank-padded value field.
std::string field(const std::string &text) {
    // The text is copied and brought to exactly 20 characters, so "5" becomes the digit and 19
    // blanks and "" becomes 20 blanks. Text longer than 20 characters would be cut, not rejected.
    std::string f = text;
    f.resize(20, ' ');
    return f;
}

// A CONFIG= data set from name/value pairs, both character variables.
std::string configCsv(const std::vector<std::pair<std::string, std::string>> &pairs) {
    // Both columns are declared 20 wide, so a setting reaches the reader as a blank-padded field.
    // A name of exactly 20 characters has no trailing blank at all.
    std::string csv = "name:char(20),value:char(20)\n";
    // The quotes keep a leading blank, as in " 5", part of the value. A double quote inside a name
    // or value is not escaped here, so the pairs must not contain one.
    for (const auto &[name, value] : pairs) csv += "\"" + name + "\",\"" + value + "\"\n";
    return csv;
}

// One configuration run in two steps: the constructor only prepares the host, and read() creates
// the problem and reads into it. A test can add more options to host between the two. Until read()
// has run, p is null and rc is -1, so checks on r.p must come after it.
struct ConfigRun {
    TestHost host;
    planProblem *p = nullptr;
    int rc = -1;
    // The data set goes into the CONFIG slot and both roles are bound to its columns, so a
    // ConfigRun gets past the shape checks of readConfig. Tests of a missing or wrongly typed role
    // set up a TestHost themselves.
    explicit ConfigRun(const std::vector<std::pair<std::string, std::string>> &pairs) {
        kavDataSet *ds = host.input(configCsv(pairs));
        host.dataset(SLOT_CONFIG, ds);
        host.role(ROLE_PARAM_ID, ds, "name");
        host.role(ROLE_PARAM_VAL, ds, "value");
    }
    // The problem is taken from the host only here, after the data set, the roles and any options
    // a test has added. The result code is kept in rc rather than checked, because some tests
    // expect a failure.
    ConfigRun &read() {
        p = host.problem();
        rc = readConfig(p);
        return *this;
    }
};

// Settings every test needs for a quiet run.
const std::pair<std::string, std::string> kOptType = {"OPT_TYPE", "N_SPOT"};

} // namespace

// --- parseConfigNumber -------------------------------------------------------------

TEST(ParseConfigNumber, NumbersAsTheyStartInTheField) {
    struct Case {
        const char *text;
        int rc;
        double value;
    };
    // Reading starts at the first character and stops at the first one that cannot continue a
    // plain decimal: "1.2.3" gives 1.2, and "1e3" gives 1 because exponents are not read. A
    // leading blank or letter is refused with code 5. A lone "-" is accepted as 0 here because
    // padding blanks follow it in the field.
    const Case cases[] = {
        {"12.7", 0, 12.7},   {"-3", 0, -3.0},   {"1e3", 0, 1.0},     {"+4", 0, 4.0},
        {".5", 0, 0.5},      {"-.25", 0, -0.25}, {"1.2.3", 0, 1.2},  {"007", 0, 7.0},
        {"1.0000000", 0, 1.0}, {"5 6", 0, 5.0},  {"3x", 0, 3.0},     {"-", 0, 0.0},
        {" 5", 5, 0.0},      {"x", 5, 0.0},     {"", 5, 0.0},
    };
    for (const Case &c : cases) {
        std::string f = field(c.text);
        // The start value differs from every expected one, so the check also proves that the
        // output is written on failure: code 5 comes with 0.0, not with the old content.
        double v = -99.0;
        EXPECT_EQ(parseConfigNumber(f.data(), 20, &v), c.rc) << c.text;
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

TEST(ParseConfigNumber, WidthEndsTheText) {
    double v = -1.0;
    // The same "-" that passes in a 20-wide field fails at width 1, since not even a blank follows
    // the sign.
    EXPECT_EQ(parseConfigNumber("-", 1, &v), 5); // a sign and nothing left
    EXPECT_EQ(v, 0.0);
    // The width is the limit, not the terminating null: of "12345" only the first three characters
    // are read, giving 123.
    EXPECT_EQ(parseConfigNumber("12345", 3, &v), 0);
    EXPECT_EQ(v, 123.0);
    EXPECT_EQ(parseConfigNumber("9", 1, &v), 0);
    EXPECT_EQ(v, 9.0);
}

// --- compareBlankPadded ----------------------------------------------------------------

TEST(CompareBlankPadded, TrailingBlanksDoNotCountAndPositionsAreOneBased) {
    struct Case {
        const char *a;
        const char *b;
        int result;
    };
    // The sign tells which text sorts first and the size is the position of the first difference,
    // with the shorter text treated as if padded with blanks. "ACTIONS" against "ACTION" compares
    // S with a blank at position 7, giving 7. In "ACTION" against "ACTION  \t" the tab stands at
    // position 9 and is lower than the blank, so the first text is greater and the result is 9.
    const Case cases[] = {
        {"ACTION", "ACTION", 0},
        {"ACTION    ", "ACTION", 0},
        {"ACTION", "ACTION  ", 0},
        {"ACTIOM", "ACTION", -6},
        {"ACTIOO", "ACTION", 6},
        {"ACTIONS", "ACTION", 7},
        {"ACTION", "ACTIONS", -7},
        {"ACTION \t", "ACTION", -8}, // a byte below the blank sorts first
        {"ACTION", "ACTION  \t", 9},
        {"action", "ACTION", 1},
        {"", "", 0},
        {"   ", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(compareBlankPadded(c.a, (int)std::strlen(c.a), c.b, (int)std::strlen(c.b)),
                  c.result)
            << '"' << c.a << "\" vs \"" << c.b << '"';
    // Bytes compare unsigned.
    const char high[] = "\xE9";
    // The byte 0xE9 is 233 unsigned, above "a" at 97, so the result is 1. As a signed char it
    // would be negative and the sign would flip.
    EXPECT_EQ(compareBlankPadded(high, 1, "a", 1), 1);
    // A null text counts as length 0.
    EXPECT_EQ(compareBlankPadded(nullptr, 5, "   ", 3), 0);
    // The null text acts as blanks, and a blank sorts before "A" at position 1.
    EXPECT_EQ(compareBlankPadded(nullptr, 0, "A", 1), -1);
}

// --- readConfig --------------------------------------------------------------------------

TEST(ReadConfig, DefaultsWithoutSettings) {
    // OPT_TYPE is given because leaving it out logs a message, which would fail the empty-log
    // check at the end.
    ConfigRun r(Pairs{kOptType});
    r.read();
    ASSERT_EQ(r.rc, 0);
    // 30 is the value after a successful read. A run that fails on the shape of the data set
    // leaves 800 in the same field, so the two numbers show how far readConfig got.
    EXPECT_EQ(r.p->iterLimit, 30);
    EXPECT_EQ(r.p->maxGridPoints, 5);
    EXPECT_EQ(r.p->spotsNumber, 1);
    EXPECT_EQ(r.p->startWeek, 0);
    EXPECT_EQ(r.p->endWeek, 0);
    EXPECT_EQ(r.p->nWeeks, 1); // one week without STARTWEEK and ENDWEEK
    EXPECT_EQ(r.p->algorithm, 0);
    EXPECT_EQ(r.p->objective, 0);
    EXPECT_EQ(r.p->shareModel, 0);
    EXPECT_EQ(r.p->optType, 2);
    // The streamed part is evaluated only when the check fails, that is when the log has an entry,
    // so front() is not called on an empty log.
    EXPECT_TRUE(r.host.log().empty()) << r.host.log().front();
}

TEST(ReadConfig, IntegerSettingsTruncate) {
    // Text that cannot be parsed is stored as 0 without an error: " 4" and "abc" replace the
    // default limit of 30 with 0. Negative numbers are stored as they are.
    const std::pair<const char *, int32_t> cases[] = {
        {"12.7", 12}, {"-3", -3}, {"1e3", 1}, {" 4", 0}, {"abc", 0}, {"+8", 8}};
    for (const auto &[value, expected] : cases) {
        // A new host and problem for each value keep one case from leaving settings or log entries
        // for the next.
        ConfigRun r(Pairs{kOptType, {"ITERLIMIT", value}, {"SPLIT_PROBLEM", value}});
        r.read();
        ASSERT_EQ(r.rc, 0) << value;
        EXPECT_EQ(r.p->iterLimit, expected) << value;
        EXPECT_EQ(r.p->splitProblem, expected) << value;
    }
}

TEST(ReadConfig, RangedSwitches) {
    struct Case {
        const char *key;
        const char *value;
        // A pointer to member lets one table check different fields of planProblem. Fields named
        // this way must be int32_t.
        int32_t planProblem::*field;
        int32_t expected;
    };
    // The settings do not share one rule. SHAREMODEL tests the number itself, so 1.9 is off while
    // 1.00000009 still counts as 1. INVENTORYFLAG truncates first, so 1.5 switches it on.
    // MAXGRIDPOINTS accepts 6 and cuts 1.9 to 1, but 0, 7 and -1 all give the default 5.
    const Case cases[] = {
        {"SHAREMODEL", "1", &planProblem::shareModel, 1},
        {"SHAREMODEL", "1.0000000", &planProblem::shareModel, 1},
        {"SHAREMODEL", "1.00000009", &planProblem::shareModel, 1},
        {"SHAREMODEL", "0.99", &planProblem::shareModel, 0},
        {"SHAREMODEL", "1.9", &planProblem::shareModel, 0}, // the value, not truncated
        {"SHAREMODEL", "2", &planProblem::shareModel, 0},
        {"MAXGRIDPOINTS", "0", &planProblem::maxGridPoints, 5},
        {"MAXGRIDPOINTS", "7", &planProblem::maxGridPoints, 5},
        {"MAXGRIDPOINTS", "-1", &planProblem::maxGridPoints, 5},
        {"MAXGRIDPOINTS", "6", &planProblem::maxGridPoints, 6},
        {"MAXGRIDPOINTS", "1.9", &planProblem::maxGridPoints, 1},
        {"COMPACTCROSSEFFECT", "1", &planProblem::compactCrossEffect, 1},
        {"COMPACTCROSSEFFECT", "2", &planProblem::compactCrossEffect, 0},
        {"COST_BASED_MARGIN", "1", &planProblem::costBasedMargin, 1},
        {"INVENTORYFLAG", "1.5", &planProblem::inventoryFlag, 1},
        {"INVENTORYFLAG", "2", &planProblem::inventoryFlag, 0},
        {"OUTPUTKPIS", "1", &planProblem::outputKpis, 1},
        {"USE_VAT", "1", &planProblem::useVat, 1},
        {"TIEREDVENDDEAL", "1", &planProblem::tieredVendDeal, 1},
        {"COST_BY_TIME", "1", &planProblem::costByTime, 1},
    };
    for (const Case &c : cases) {
        ConfigRun r(Pairs{kOptType, {c.key, c.value}});
        r.read();
        ASSERT_EQ(r.rc, 0) << c.key << '=' << c.value;
        EXPECT_EQ(r.p->*c.field, c.expected) << c.key << '=' << c.value;
        // A value outside the accepted range is replaced silently for these keys, so the field is
        // the only sign that it was not taken.
        EXPECT_TRUE(r.host.log().empty()) << c.key << '=' << c.value;
    }
}

TEST(ReadConfig, StickySwitchesAndRepeatedKeys) {
    // Row order matters, since the rows are applied from top to bottom. SHAREMODEL has to be on
    // here: without it unitVolumeFlag would be 0 whatever its rows say, and the check that the
    // last one counts would prove nothing.
    ConfigRun r(Pairs{kOptType,
                 {"COST_BY_TIME", "1"},
                 {"COST_BY_TIME", "0"},
                 {"USE_VAT", "1"},
                 {"USE_VAT", "5"},
                 {"SHAREMODEL", "1"},
                 {"UNITVOLUMEFLAG", "1"},
                 {"UNITVOLUMEFLAG", "0"},
                 {"ITERLIMIT", "40"},
                 {"ITERLIMIT", "41"}});
    r.read();
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.p->costByTime, 1);     // stays on
    EXPECT_EQ(r.p->useVat, 1);
    EXPECT_EQ(r.p->unitVolumeFlag, 0); // the last one counts
    EXPECT_EQ(r.p->iterLimit, 41);
}

// Every occurrence of a key applies its own rule: some settings fall back
// to a default on a bad value, others keep what an earlier one set.
TEST(ReadConfig, RepeatedKeyAppliesItsRuleAgain) {
    struct Case {
        const char *key;
        const char *first;
        const char *second;
        int32_t planProblem::*field;
        int32_t expected;
        const char *message; // of the second occurrence; nullptr: none
    };
    // The rows show three outcomes for a bad second value. It resets the field, as MAXGRIDPOINTS 3
    // then 9 gives 5 and not 3; it leaves the first value, as OBJECTIVE stays 4; or it cannot
    // switch off what is on, as OUTPUTKPIS 1 then 0 stays 1. SPLIT_PROBLEM has no bad numbers and
    // simply takes -4.
    const Case cases[] = {
        {"ACTION", "MAXKPI", "KEEP", &planProblem::action, 0, "WARNING: Unknown action."},
        {"ALGORITHM", "SLP", "X", &planProblem::algorithm, 10, "WARNING: Unknown algorithm."},
        {"OBJECTIVE", "UNITSSOLD", "X", &planProblem::objective, 4, "WARNING: Unknown objective."},
        {"COST_BASED_MARGIN", "1", "3", &planProblem::costBasedMargin, 0,
         "ERROR: Wrong accounting flag in config dataset."},
        {"OPT_TYPE", "S_OF_P", "X", &planProblem::optType, 3,
         "ERROR: Wrong opt_type in config data set."},
        {"VEHICLETYPE", "PRICEDISCONLY", "X", &planProblem::vehicleType, 1,
         "ERROR: Wrong vehicle group type in config data set."},
        {"SHAREMODEL", "1", "0.5", &planProblem::shareModel, 0, nullptr},
        {"MAXGRIDPOINTS", "3", "9", &planProblem::maxGridPoints, 5, nullptr},
        {"COMPACTCROSSEFFECT", "1", "2", &planProblem::compactCrossEffect, 0, nullptr},
        {"UNITVOLUMEFLAG", "1", "2", &planProblem::unitVolumeFlag, 0, nullptr},
        {"SPLIT_PROBLEM", "1", "-4", &planProblem::splitProblem, -4, nullptr},
        {"INVENTORYFLAG", "1", "0", &planProblem::inventoryFlag, 1, nullptr},
        {"TIEREDVENDDEAL", "1", "0", &planProblem::tieredVendDeal, 1, nullptr},
        {"OUTPUTKPIS", "1", "0", &planProblem::outputKpis, 1, nullptr},
        {"USE_VAT", "1", "2", &planProblem::useVat, 1, nullptr},
    };
    for (const Case &c : cases) {
        // For the OPT_TYPE row the key occurs three times: N_SPOT sets 2, S_OF_P sets 3 and X
        // leaves 3. The SHAREMODEL row must not get the extra setting below, because a later "1"
        // would overwrite the 0 it expects.
        Pairs pairs{kOptType, {c.key, c.first}, {c.key, c.second}};
        // With the share model on, UNITVOLUMEFLAG keeps the value it was given.
        if (std::string(c.key) != "SHAREMODEL") pairs.push_back({"SHAREMODEL", "1"});
        ConfigRun r(pairs);
        r.read();
        ASSERT_EQ(r.rc, 0) << c.key;
        EXPECT_EQ(r.p->*c.field, c.expected) << c.key;
        std::vector<std::string> expected;
        if (c.message) expected.push_back(c.message);
        // The whole log is compared, so this also checks that the first, valid occurrence logs
        // nothing.
        EXPECT_EQ(r.host.log(), expected) << c.key;
    }
}

TEST(ReadConfig, UnitVolumeOnlyWithTheShareModel) {
    {
        // The flag is given as 1 but ends as 0, because the share model is off by default.
        ConfigRun r(Pairs{kOptType, {"UNITVOLUMEFLAG", "1"}});
        r.read();
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.p->unitVolumeFlag, 0);
    }
    {
        // SHAREMODEL comes after UNITVOLUMEFLAG here and the flag still survives, so the
        // dependency must not be decided while the flag's own row is being read.
        ConfigRun r(Pairs{kOptType, {"UNITVOLUMEFLAG", "1"}, {"SHAREMODEL", "1"}});
        r.read();
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.p->unitVolumeFlag, 1);
    }
}

TEST(ReadConfig, TextSettings) {
    struct Case {
        const char *key;
        const char *value;
        int32_t planProblem::*field;
        int32_t expected;
        const char *message; // nullptr: none
    };
    // Values must match in full and in case, as "maxkpi" shows. A failed match does not always
    // leave the default: ALGORITHM ends as 10, though it is 0 when the key is absent. For
    // VEHICLETYPE the rejected BOTH and the valid SUPPORTONLY both give 0, so only the message
    // tells them apart.
    const Case cases[] = {
        {"ACTION", "MAXKPI", &planProblem::action, 1, nullptr},
        {"ACTION", "EVALKPICHECKRULES", &planProblem::action, 2, nullptr},
        {"ACTION", "maxkpi", &planProblem::action, 0, "WARNING: Unknown action."},
        {"OBJECTIVE", "REVENUE", &planProblem::objective, 1, nullptr},
        {"OBJECTIVE", "MARGIN", &planProblem::objective, 2, nullptr},
        {"OBJECTIVE", "MARGINPERCENT", &planProblem::objective, 3, nullptr},
        {"OBJECTIVE", "UNITSSOLD", &planProblem::objective, 4, nullptr},
        {"OBJECTIVE", "PROFIT", &planProblem::objective, 0, "WARNING: Unknown objective."},
        {"ALGORITHM", "SLP", &planProblem::algorithm, 5, nullptr},
        {"ALGORITHM", "ENUMERATE", &planProblem::algorithm, 7, nullptr},
        {"ALGORITHM", "GREEDY", &planProblem::algorithm, 10, "WARNING: Unknown algorithm."},
        {"VEHICLETYPE", "SUPPORTONLY", &planProblem::vehicleType, 0, nullptr},
        {"VEHICLETYPE", "PRICEDISCONLY", &planProblem::vehicleType, 1, nullptr},
        {"VEHICLETYPE", "PRICEANDSUPPORT", &planProblem::vehicleType, 2, nullptr},
        {"VEHICLETYPE", "BOTH", &planProblem::vehicleType, 0,
         "ERROR: Wrong vehicle group type in config data set."},
        {"OPT_TYPE", "ONE_SPOT", &planProblem::optType, 1, nullptr},
        {"OPT_TYPE", "S_OF_P", &planProblem::optType, 3, nullptr},
        {"COST_BASED_MARGIN", "3", &planProblem::costBasedMargin, 0,
         "ERROR: Wrong accounting flag in config dataset."},
    };
    for (const Case &c : cases) {
        // The valid OPT_TYPE row comes first, so the OPT_TYPE cases overwrite its 2 with 1 or 3,
        // and the other cases log nothing about a missing type.
        ConfigRun r(Pairs{{"OPT_TYPE", "N_SPOT"}, {c.key, c.value}});
        r.read();
        // A wrong text setting does not fail the read, even where its message begins with ERROR;
        // callers see 0 and must look at the log.
        ASSERT_EQ(r.rc, 0) << c.key << '=' << c.value;
        EXPECT_EQ(r.p->*c.field, c.expected) << c.key << '=' << c.value;
        std::vector<std::string> expected;
        if (c.message) expected.push_back(c.message);
        EXPECT_EQ(r.host.log(), expected) << c.key << '=' << c.value;
    }
}

TEST(ReadConfig, UnknownSettingsKeepEarlierValues) {
    // Each key has a valid value followed by an unknown one. For OPT_TYPE the valid one is the
    // N_SPOT of kOptType, which is why optType is still 2 after ALL.
    ConfigRun r(Pairs{kOptType,
                 {"OBJECTIVE", "MARGIN"},
                 {"OBJECTIVE", "PROFIT"},
                 {"VEHICLETYPE", "PRICEANDSUPPORT"},
                 {"VEHICLETYPE", "BOTH"},
                 {"OPT_TYPE", "ALL"},
                 {"ALGORITHM", "ENUMERATE"},
                 {"ALGORITHM", "X"}});
    r.read();
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.p->objective, 2);
    EXPECT_EQ(r.p->vehicleType, 2);
    EXPECT_EQ(r.p->optType, 2);
    EXPECT_EQ(r.p->algorithm, 10); // set to 10 before the value is looked at
    // The comparison includes the order, so messages must appear in the order of the rows that
    // caused them.
    EXPECT_EQ(r.host.log(), (std::vector<std::string>{
                                "WARNING: Unknown objective.",
                                "ERROR: Wrong vehicle group type in config data set.",
                                "ERROR: Wrong opt_type in config data set.",
                                "WARNING: Unknown algorithm."}));
}

TEST(ReadConfig, UnknownParameterNamedWithoutTrailingBlanks) {
    // The blank inside "FOO BAR" has to stay in the message while the padding goes. The last name
    // fills all 20 characters, so its end is given by the width and not by a blank.
    ConfigRun r(Pairs{kOptType, {"FOO BAR", "1"}, {"iterlimit", "5"}, {"ABCDEFGHIJKLMNOPQRST", "1"}});
    r.read();
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.p->iterLimit, 30); // keys are case-sensitive
    EXPECT_EQ(r.host.log(), (std::vector<std::string>{
                                "WARNING: Unknown parameter: FOO BAR.",
                                "WARNING: Unknown parameter: iterlimit.",
                                "WARNING: Unknown parameter: ABCDEFGHIJKLMNOPQRST."}));
}

TEST(ReadConfig, WeeksAndSpots) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        int rc;
        const char *message;
    };
    // Weeks and the number of spots must be at least 1 when given. " 5" is rejected because a
    // leading blank makes the parsed number 0. STARTWEEK 5 alone fails in the comparison of the
    // two weeks, since the end week is still 0.
    const Case cases[] = {
        {{{"STARTWEEK", "3"}, {"ENDWEEK", "12"}}, 0, nullptr},
        {{{"STARTWEEK", "0"}}, 3, "ERROR: Wrong start week in config data set."},
        {{{"STARTWEEK", " 5"}}, 3, "ERROR: Wrong start week in config data set."},
        {{{"ENDWEEK", "-2"}}, 3, "ERROR: Wrong end week in config data set."},
        {{{"SPOTSNUMBER", "0.5"}}, 3, "ERROR: Wrong number of spots in config data set."},
        {{{"STARTWEEK", "5"}, {"ENDWEEK", "4"}}, 3,
         "ERROR: Start week is greater than end week in config data set."},
        {{{"STARTWEEK", "5"}}, 3, "ERROR: Start week is greater than end week in config data set."},
    };
    for (const Case &c : cases) {
        auto pairs = c.pairs;
        // OPT_TYPE goes in front of the settings under test, ahead of any row that stops the
        // reading. It also moves them by one, so pairs[1] in the messages below is the first
        // setting of the case.
        pairs.insert(pairs.begin(), kOptType);
        ConfigRun r(pairs);
        r.read();
        EXPECT_EQ(r.rc, c.rc) << pairs[1].first << '=' << pairs[1].second;
        std::vector<std::string> expected;
        if (c.message) expected.push_back(c.message);
        EXPECT_EQ(r.host.log(), expected) << pairs[1].first << '=' << pairs[1].second;
        // The expected weeks are fixed numbers that fit the single passing row; another row with
        // rc 0 would need its own.
        if (c.rc == 0) {
            EXPECT_EQ(r.p->startWeek, 3);
            EXPECT_EQ(r.p->endWeek, 12);
            // Both end weeks count: 12 - 3 + 1 = 10.
            EXPECT_EQ(r.p->nWeeks, 10);
        }
    }
    // Reading stops at the bad setting; what was read stays.
    ConfigRun r(Pairs{kOptType, {"ITERLIMIT", "9"}, {"SPOTSNUMBER", "-1"}, {"ITERLIMIT", "10"}});
    r.read();
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.p->iterLimit, 9);
    // The rejected number is stored before the range is checked, so after a failure the field
    // holds -1 and not the default 1.
    EXPECT_EQ(r.p->spotsNumber, -1);
}

TEST(ReadConfig, MissingOptTypeIsReportedAndReadingGoesOn) {
    ConfigRun r(Pairs{{"OBJECTIVE", "REVENUE"}});
    r.read();
    // The missing type is reported as an ERROR but the read still succeeds.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.host.log(), (std::vector<std::string>{
                                "ERROR: Opt_type is not specified in config data set; "
                                "evaluating..."}));
}

TEST(ReadConfig, ProcOptionsAreStoredWhenGiven) {
    {
        ConfigRun r(Pairs{kOptType});
        // Options must be set on the host before read(), which is when readConfig picks them up.
        // The option value is truncated, so 3.9 is stored as 3.
        r.host.integer(SLOT_DEBUG, 3.9);
        r.host.integer(SLOT_DOUBLECHECK, 1);
        r.read();
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.p->debugLevel, 3);
        EXPECT_EQ(r.p->doubleCheck, 1);
    }
    {
        ConfigRun r(Pairs{kOptType});
        r.read();
        // Without the options both fields are 0, the same as if 0 had been given.
        EXPECT_EQ(r.p->debugLevel, 0);
        EXPECT_EQ(r.p->doubleCheck, 0);
    }
}

// DEBUG$= and DOUBLECHECK$= are stored once the variable count is right,
// before the role variables are checked.
TEST(ReadConfig, ProcOptionsAreStoredBeforeTheRolesAreChecked) {
    struct Case {
        const char *csv;
        bool idRole;
        int rc;
        int32_t debugLevel;
    };
    // Both rows return 2, so the code alone cannot show where the read stopped; the stored debug
    // level can, being 4 after the count check and 0 before it.
    const Case cases[] = {
        {"name:char,value:char\nA,B\n", false, 2, 4}, // the paramId role fails after storing
        {"name:char,value:char,x:char\nA,B,C\n", true, 2, 0}, // the count fails first
    };
    for (const Case &c : cases) {
        // The host is built by hand because ConfigRun fixes the columns and binds both roles.
        TestHost host;
        kavDataSet *ds = host.input(c.csv);
        host.dataset(SLOT_CONFIG, ds);
        if (c.idRole) host.role(ROLE_PARAM_ID, ds, "name");
        host.role(ROLE_PARAM_VAL, ds, "value");
        host.integer(SLOT_DEBUG, 4);
        host.integer(SLOT_DOUBLECHECK, 2);
        planProblem *p = host.problem();
        EXPECT_EQ(readConfig(p), c.rc) << c.csv;
        EXPECT_EQ(p->debugLevel, c.debugLevel) << c.csv;
        // An expected debug level of 0 stands for nothing stored, in which case doubleCheck must
        // be 0 as well instead of the 2 given above.
        EXPECT_EQ(p->doubleCheck, c.debugLevel == 0 ? 0 : 2) << c.csv;
    }
}

TEST(ReadConfig, ShapeOfTheDataSet) {
    struct Case {
        std::string csv;
        bool idRole, valRole;
        int rc;
        const char *message;
    };
    // Apart from the variable count, each row breaks one role, either by leaving it unbound or by
    // giving its column a numeric type. All of them return 2, so the message is what identifies
    // the check that failed.
    const Case cases[] = {
        {"name:char,value:char,x:char\nA,B,C\n", true, true, 2,
         "ERROR: Configuration data set should have 2 variables."},
        {"name:char,value:char\nA,B\n", false, true, 2,
         "ERROR: The paramId variable in configuration data set is not specified."},
        {"name:num,value:char\n1,B\n", true, true, 2,
         "ERROR: The paramId variable in configuration data set must be character."},
        {"name:char,value:char\nA,B\n", true, false, 2,
         "ERROR: The paramVal variable in configuration data set is not specified."},
        {"name:char,value:num\nA,1\n", true, true, 2,
         "ERROR: The paramVal variable in configuration data set must be character."},
    };
    for (const Case &c : cases) {
        TestHost host;
        kavDataSet *ds = host.input(c.csv);
        host.dataset(SLOT_CONFIG, ds);
        // A role that is not bound here is what readConfig reports as not specified, although the
        // column itself exists in the data set.
        if (c.idRole) host.role(ROLE_PARAM_ID, ds, "name");
        if (c.valRole) host.role(ROLE_PARAM_VAL, ds, "value");
        planProblem *p = host.problem();
        EXPECT_EQ(readConfig(p), c.rc) << c.message;
        EXPECT_EQ(host.log(), (std::vector<std::string>{c.message}));
        EXPECT_EQ(p->iterLimit, 800) << c.message; // set before the data set is opened
    }
    // This host has nothing in the CONFIG slot, which gives code 1. That keeps a missing data set
    // apart from a wrong shape, code 2, and from bad weeks or spots, code 3.
    TestHost host;
    planProblem *p = host.problem();
    EXPECT_EQ(readConfig(p), 1);
    EXPECT_EQ(host.log(), (std::vector<std::string>{"ERROR: Dataset CONFIG doesn't exist."}));
}
