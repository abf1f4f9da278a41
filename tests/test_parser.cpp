// The host's lexer and table-driven parser with the module's grammar block:
// every procedure option and role statement lands in its slot, and bad
// statements are syntax errors that name the file, line, column, the
// offending token and what was expected.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "frame/driver.h"
#include "host/datasets.h"
#include "host/parser.h"
#include "support/shell.h"
#include "support/testhost.h"
#include "statement_tables.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// The statements as the language defines them
// ---------------------------------------------------------------------------


std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The variable a role option names in the fixtures: the option keyword in
// lower case (so most of them are keywords themselves), and its number: the
// fixture's header is a marker column, then the options' variables last
// first.
std::string variableOf(const RoleOption &o) {
    std::string v = lower(o.keyword);
    // Some keywords end in "$", which is dropped here so that the result can serve as a plain
    // variable name in the fixture and the program text.
    if (v.back() == '$') v.pop_back();
    return v;
}
int32_t numberOf(const RoleStatement &s, size_t k) {
    // Option k of n stands in column 1 + n - k, counted from 1. For ITEM with ID, ISORIG and
    // UVOLUME that gives 4, 3 and 2. As the columns run against the option order, a parser that
    // numbered variables by option position would be caught.
    return static_cast<int32_t>(1 + s.options.size() - k);
}

const ProcOption *procOption(int slot) {
    // Searches the table by slot. SetUp uses the result without a check, so the data set slot of
    // every role statement must belong to a procedure option.
    for (const ProcOption &o : kProcOptions)
        if (o.slot == slot) return &o;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The fixture: a library directory with one CSV file per input data set
// ---------------------------------------------------------------------------

class Parser : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kavtest::makeTempDir("kav-parser");
        ASSERT_FALSE(dir_.empty());
        for (const RoleStatement &s : kRoleStatements) {
            std::string header = "ds_" + std::to_string(s.datasetSlot);
            // Counts down over an unsigned index: the test comes before the decrement, so the body
            // sees n - 1 down to 0 and the loop ends without wrapping. For the ITEM statement the
            // header is "ds_2,uvolume,isorig,id".
            for (size_t k = s.options.size(); k-- > 0;) header.append(",").append(variableOf(s.options[k]));
            // The file is named after the option in lower case, so ITEMS=items finds items.csv. It
            // has a header and no rows, which is enough to look up variables.
            write(lower(procOption(s.datasetSlot)->keyword) + ".csv", header + "\n");
        }
        // Names without a library are looked up in WORK, so this directory serves every one-word
        // data set name in the tests.
        rt().setLibrary("WORK", dir_);
        // The grammar block is built once for each test and reused by all its parses, which must
        // therefore leave it usable.
        host_.callModule([&] { block_ = buildGrammarBlock(); });
        ASSERT_NE(block_, nullptr);
    }
    void TearDown() override {
        // The slots are cleared before releaseAll, and the directory goes last. The error_code
        // overload keeps a failed deletion from throwing out of the tear-down.
        rt().clearSlots();
        kavhost::releaseAll();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    kavhost::Runtime &rt() { return host_.runtime(); }
    void write(const std::string &name, const std::string &text) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a parse opens it. A subdirectory in the name must already exist.
        std::ofstream(dir_ + "/" + name) << text;
    }
    int parse(const std::string &text, int trace = 0, int line = 1, int column = 1) {
        // The log is cleared for each parse, so errors() and warnings() speak of the latest text
        // only. The slots are not cleared here: tests that parse several times rely on parseStep
        // to empty them.
        host_.clearLog();
        kavhost::StepSource src;
        src.fileName = "test.kav";
        src.firstLine = line;
        src.firstColumn = column;
        src.text = text;
        source_ = src;
        return kavhost::parseStep(block_, source_, trace);
    }
    kavSlot &slot(int n) { return rt().slots()[n]; }
    bool slotEmpty(int n) {
        const kavSlot &s = rt().slots()[n];
        // Looks at the raw bytes, so a leftover shows whether the slot was filled as an integer, a
        // data set or a role.
        return std::all_of(s.bytes, s.bytes + KAV_SLOT_SIZE, [](uint8_t b) { return b == 0; });
    }
    std::vector<int32_t> numbers(int n) {
        const kavSlot &s = rt().slots()[n];
        // A slot without a variable list gives an empty vector. That differs from a list holding
        // 0, which is how a variable that could not be looked up is kept.
        if (!s.role.varNums) return {};
        return std::vector<int32_t>(s.role.varNums, s.role.varNums + s.role.count);
    }
    std::string onlyError() {
        std::vector<std::string> e = host_.errors();
        // This has to be EXPECT, since the fatal assertions cannot be used in a function that
        // returns a value. With no error at all the empty result makes the callers' searches fail
        // as well.
        EXPECT_EQ(e.size(), 1u);
        return e.empty() ? std::string() : e[0];
    }
    int32_t findIn(kavDataSet *ds, const std::string &var) {
        // The reason for a failed lookup is dropped; callers compare the column number, which
        // starts at 1.
        std::string why;
        return kavhost::findVariable(ds, var, &why);
    }

    kavtest::TestHost host_;
    std::string dir_;
    void *block_ = nullptr;
    kavhost::StepSource source_;
};

// A program with every option and every role statement; the option order is
// the statement order, reversed, or shuffled.
std::string fullProgram(int order) {
    std::vector<std::string> opts;
    for (const ProcOption &o : kProcOptions) {
        // Slot 25 is DEBUG$ and gets 3, the other integer options get 1, so a value that lands in
        // the wrong integer slot can be noticed.
        if (o.kind == 'n') opts.push_back(std::string(o.keyword) + "=" + (o.slot == 25 ? "3" : "1"));
        else opts.push_back(std::string(o.keyword) + "=" + lower(o.keyword));
    }
    // The fixed seed makes a failing shuffle repeatable. The generator is shared by all calls of
    // arrange, so the options and the parts of each statement draw on one sequence.
    std::mt19937 rng(20240611u);
    auto arrange = [&](std::vector<std::string> &v) {
        if (order == 1) std::reverse(v.begin(), v.end());
        if (order == 2) std::shuffle(v.begin(), v.end(), rng);
    };
    arrange(opts);
    std::string text = "PROC KAV";
    for (const std::string &o : opts) text += "\n    " + o;
    text += ";\n";
    std::vector<std::string> statements;
    for (const RoleStatement &s : kRoleStatements) {
        std::vector<std::string> parts;
        for (const RoleOption &o : s.options) parts.push_back(std::string(o.keyword) + "=" + variableOf(o));
        arrange(parts);
        std::string st = std::string(s.keyword) + " /";
        for (const std::string &p : parts) st += " " + p;
        statements.push_back(st + ";\n");
    }
    // Only the role statements change places; PROC KAV with its options stays in front, where the
    // grammar needs it.
    arrange(statements);
    for (const std::string &s : statements) text += "  " + s;
    return text;
}

TEST_F(Parser, EveryOptionAndRoleStatementLandsInItsSlotInAnyOrder) {
    for (int order : {0, 1, 2}) {
        SCOPED_TRACE("order " + std::to_string(order));
        ASSERT_EQ(parse(fullProgram(order)), 0) << ::testing::PrintToString(host_.errors());
        EXPECT_TRUE(host_.warnings().empty()) << ::testing::PrintToString(host_.warnings());
        // Collects each slot that the program should fill, so that the loop at the end can require
        // all the others to be empty.
        std::set<int> filled;
        for (const ProcOption &o : kProcOptions) {
            SCOPED_TRACE(o.keyword);
            filled.insert(o.slot);
            kavSlot &s = slot(o.slot);
            if (o.kind == 'n') {
                EXPECT_NE(s.integer.given, 0);
                // The same values as in fullProgram: 3 for slot 25, 1 for the rest.
                EXPECT_EQ(s.integer.value, o.slot == 25 ? 3.0 : 1.0);
            } else if (o.kind == 'i') {
                ASSERT_NE(s.dataset.handle, nullptr);
                // the data set of this option: its marker column comes first
                EXPECT_EQ(findIn(s.dataset.handle, "ds_" + std::to_string(o.slot)), 1);
            } else {
                // outputs have no file yet: opened as inputs, they would have failed
                EXPECT_NE(s.dataset.handle, nullptr);
            }
        }
        for (const RoleStatement &st : kRoleStatements) {
            for (size_t k = 0; k < st.options.size(); ++k) {
                SCOPED_TRACE(std::string(st.keyword) + " " + st.options[k].keyword);
                filled.insert(st.options[k].slot);
                EXPECT_EQ(slot(st.options[k].slot).role.count, 1);
                EXPECT_EQ(numbers(st.options[k].slot), std::vector<int32_t>{numberOf(st, k)});
            }
        }
        // 33 procedure options and 93 role options. As a set holds a slot once, two options
        // sharing a slot would make the count fall short.
        EXPECT_EQ(filled.size(), 33u + 93u);
        for (int n = 0; n <= KAV_MAX_SLOT; ++n) {
            if (!filled.count(n)) {
                EXPECT_TRUE(slotEmpty(n)) << "slot " << n;
            }
        }
    }
}

TEST_F(Parser, AnOptionNotGivenLeavesItsSlotEmpty) {
    // Each option is parsed alone, and the slots filled by the option before it must be empty
    // again. This covers both a value written to a wrong slot and one left over from the last
    // parse.
    for (const ProcOption &o : kProcOptions) {
        SCOPED_TRACE(o.keyword);
        std::string value = o.kind == 'n' ? "7" : lower(o.keyword);
        ASSERT_EQ(parse("PROC KAV " + std::string(o.keyword) + "=" + value + ";"), 0)
            << ::testing::PrintToString(host_.errors());
        for (int n = 0; n <= KAV_MAX_SLOT; ++n) {
            if (n == o.slot) {
                EXPECT_FALSE(slotEmpty(n));
            } else {
                EXPECT_TRUE(slotEmpty(n)) << "slot " << n;
            }
        }
    }
    // a role statement with some of its options
    ASSERT_EQ(parse("PROC KAV ITEMS=items;\nITEM / ISORIG=isorig;"), 0);
    EXPECT_EQ(numbers(54), std::vector<int32_t>{3});
    EXPECT_TRUE(slotEmpty(53));
    EXPECT_TRUE(slotEmpty(55));
}

TEST_F(Parser, KeywordsAndNameFormsAreAcceptedWhereANameGoes) {
    write("odd name.csv", "ds_3,loc\n");
    write("elsewhere.csv", "ds_9,item,loc,time\n");
    fs::create_directories(dir_ + "/lib");
    write("lib/mixed.csv", "ds_10,discount\n");
    write("lib/vars.csv", "ds_2,item id,price\n");
    rt().setLibrary("MYLIB", dir_ + "/lib");
    // The forms of a data set name are mixed here: a name literal with a space, a quoted path
    // without its extension, and library.member in different cases. Role keywords such as ITEM,
    // LOC and TIME serve as variable names, and keywords appear in either case.
    std::string text = "proc kav locations='odd name'N ilinfo=\"" + dir_ +
                       "/elsewhere\" iltinfo=mylib.mixed ITEMS=MyLib.Vars debug=2 doublecheck=1;\n"
                       "loc / id=loc; il / item=time loc=ITEM cost=Loc;\n"
                       "ILT / DISCOUNT=discount; item / ID='item id'n isorig=PRICE;";
    ASSERT_EQ(parse(text), 0) << ::testing::PrintToString(host_.errors());
    // The marker column shows which file was opened: each file carries the number of the slot it
    // is meant for, so a mix-up of two data sets fails here.
    EXPECT_EQ(findIn(slot(3).dataset.handle, "ds_3"), 1);
    EXPECT_EQ(findIn(slot(9).dataset.handle, "ds_9"), 1);
    EXPECT_EQ(findIn(slot(10).dataset.handle, "ds_10"), 1);
    EXPECT_EQ(findIn(slot(2).dataset.handle, "ds_2"), 1);
    EXPECT_EQ(slot(25).integer.value, 2.0); // DEBUG$ and DOUBLECHECK$ without "$"
    EXPECT_EQ(slot(26).integer.value, 1.0);
    EXPECT_EQ(numbers(56), std::vector<int32_t>{2});
    EXPECT_EQ(numbers(79), std::vector<int32_t>{4}); // ITEM=time
    EXPECT_EQ(numbers(80), std::vector<int32_t>{2}); // LOC=ITEM
    EXPECT_EQ(numbers(83), std::vector<int32_t>{3}); // COST=Loc
    EXPECT_EQ(numbers(89), std::vector<int32_t>{2});
    EXPECT_EQ(numbers(53), std::vector<int32_t>{2});
    EXPECT_EQ(numbers(54), std::vector<int32_t>{3});
}

TEST_F(Parser, CommentsAndNullStatementsAreSkipped) {
    // The comment statement ends at its first semicolon, and the one after it is a null statement,
    // as is the last of the text. ID and ISORIG must still get columns 4 and 3.
    ASSERT_EQ(parse("PROC KAV /* the items */ ITEMS=items;\n"
                    "* a comment statement; ;\n"
                    "ITEM / ID=id /* the id */ ISORIG=isorig;;"),
              0)
        << ::testing::PrintToString(host_.errors());
    EXPECT_EQ(numbers(53), std::vector<int32_t>{4});
    EXPECT_EQ(numbers(54), std::vector<int32_t>{3});
}

TEST_F(Parser, RepeatedOptionsFollowTheSettledRule) {
    write("other.csv", "marker,id\n");
    // ITEMS= and DEBUG$= are each given twice, and ID= three times over two statements. The first
    // ITEMS= names other.csv, where id is column 2 instead of 4, so the role numbers also show
    // which data set was used to look them up.
    ASSERT_EQ(parse("PROC KAV ITEMS=other ITEMS=items DEBUG$=1 DEBUG$=4;\n"
                    "ITEM / ID=id ID=isorig UVOLUME=uvolume;\nITEM / ID=uvolume;"),
              0)
        << ::testing::PrintToString(host_.errors());
    // data set and integer options: the last is kept
    EXPECT_EQ(findIn(slot(2).dataset.handle, "ds_2"), 1);
    EXPECT_EQ(slot(25).integer.value, 4.0);
    // role options: every variable, in the order given
    EXPECT_EQ(slot(53).role.count, 3);
    EXPECT_EQ(numbers(53), (std::vector<int32_t>{4, 3, 2}));
    std::vector<std::string> w = host_.warnings();
    // One warning for each repetition: ITEMS=, DEBUG$= and two for ID=.
    ASSERT_EQ(w.size(), 4u) << ::testing::PrintToString(w);
    EXPECT_NE(w[0].find("ITEMS="), std::string::npos);
    EXPECT_NE(w[1].find("DEBUG$="), std::string::npos);
    EXPECT_NE(w[2].find("ID="), std::string::npos);
    EXPECT_NE(w[2].find("line 2"), std::string::npos);
}

TEST_F(Parser, RoleStatementWithoutItsDataSetIsKeptUnresolved) {
    // Without ITEMS= there is no data set to search, so the names cannot be checked. The parse
    // succeeds, and each option keeps its count of 1 with the number 0.
    ASSERT_EQ(parse("PROC KAV CONFIG=config;\nITEM / ID=anything ISORIG=whatever;"), 0)
        << ::testing::PrintToString(host_.errors());
    EXPECT_EQ(slot(53).role.count, 1);
    EXPECT_EQ(numbers(53), std::vector<int32_t>{0});
    EXPECT_EQ(numbers(54), std::vector<int32_t>{0});
    EXPECT_TRUE(host_.warnings().empty());
}

// The pieces may stand anywhere in the message and in any order; the test does not fix its full
// wording.
struct ErrorCase {
    const char *what;
    std::string text;
    std::vector<std::string> inMessage; // pieces the error names
};

TEST_F(Parser, BadStatementsAreSyntaxErrorsWithPositionAndExpectation) {
    // The column is that of the offending token, counted from 1. In "ITEM / ID id;" the second
    // "id" starts at 11, where "=" was expected. For a data set that cannot be opened it is the
    // column of the name, 17 after "PROC KAV CONFIG=", not that of the option.
    const ErrorCase cases[] = {
        {"role statement without /", "PROC KAV ITEMS=items;\nITEM ID=id;",
         {"test.kav, line 2, column 6:", "\"ID\"", "\"/\"", "ITEM / ID ="}},
        {"role statement without any option", "PROC KAV ITEMS=items;\nITEM /;",
         {"line 2, column 7:", "\";\"", "ID", "ISORIG", "UVOLUME"}},
        {"role option without =", "PROC KAV ITEMS=items;\nITEM / ID id;",
         {"line 2, column 11:", "\"id\"", "\"=\""}},
        {"misspelt option", "PROC KAV ITEMS=items CONFG=config;",
         {"line 1, column 22:", "unknown keyword \"CONFG\"", "CONFIG", "TGTOUT", "\";\""}},
        {"option of another statement", "PROC KAV ITEMS=items; ITEM / GROUP=id;",
         {"column 30:", "\"GROUP\"", "ID", "ISORIG"}},
        {"unknown statement", "PROC KAV ITEMS=items;\nITEMZ / ID=id;",
         {"line 2, column 1:", "\"ITEMZ\"", "PARAM", "TIERVENDDEAL"}},
        {"option without its data set name", "PROC KAV ITEMS=;",
         {"column 16:", "\";\"", "a name", "a quoted string", "a name literal"}},
        {"integer option with a fraction", "PROC KAV DEBUG$=1.5;", {"column 17:", "\"1.5\"", "an integer"}},
        {"data set options", "PROC KAV ITEMS=items(keep=id);",
         {"column 21:", "\"(\"", "data set options in parentheses are not accepted"}},
        {"missing ; after PROC", "PROC KAV ITEMS=items\nITEM / ID=id;", {"line 2, column 1:", "\"ITEM\""}},
        {"not the procedure", "PROC ITEM / ID=id;", {"column 6:", "\"ITEM\"", "KAV"}},
        {"procedure statement twice", "PROC KAV ITEMS=items;\nKAV CONFIG=config;",
         {"line 2, column 1:", "\"KAV\""}},
        {"unclosed string", "PROC KAV ITEMS='items;", {"column 16:", "not closed"}},
        {"bad character", "PROC KAV ITEMS=items;\nITEM / ID=@id;", {"line 2, column 11:", "\"@\""}},
        {"text ends early", "PROC KAV ITEMS=items", {"the end of the text", "\";\""}},
        {"input that is not there", "PROC KAV CONFIG=nosuch;",
         {"column 17:", "WORK.NOSUCH", "CONFIG=", "cannot be opened"}},
        {"library not assigned", "PROC KAV CONFIG=nolib.config;",
         {"column 17:", "NOLIB", "not assigned"}},
    };
    // Each text must give exactly one error, so a bad token must not set off further messages
    // while the parser recovers.
    for (const ErrorCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(parse(c.text), 0);
        std::string e = onlyError();
        for (const std::string &piece : c.inMessage)
            EXPECT_NE(e.find(piece), std::string::npos) << "\"" << piece << "\" not in: " << e;
    }
}

TEST_F(Parser, UnknownVariableNamesItItsStatementAndItsLine) {
    EXPECT_NE(parse("PROC KAV ITEMS=items;\n\n  ITEM / ID=id ISORIG=isorg;", 0, 5, 1), 0);
    std::string e = onlyError();
    for (const char *piece : {"test.kav, line 7, column 23:", "isorg", "ITEM statement",
                              "line 7", "WORK.ITEMS", "ISORIG="})
        EXPECT_NE(e.find(piece), std::string::npos) << piece << " not in: " << e;
}

TEST_F(Parser, ErrorPositionsCountFromTheStepsPlaceInTheFile) {
    // The starting column matters only on the first line of the step. Here the error is on the
    // second line, so the line is 12 + 1 and the column is 3, counted from the start of that line.
    // In the parse below it is on the first line, at 5 + 10 - 1 = 14.
    EXPECT_NE(parse("PROC KAV ITEMS=items\n  CONFG=config;", 0, 12, 5), 0);
    EXPECT_NE(onlyError().find("test.kav, line 13, column 3:"), std::string::npos);
    EXPECT_NE(parse("PROC KAV CONFG=config;", 0, 12, 5), 0);
    EXPECT_NE(onlyError().find("line 12, column 14:"), std::string::npos);
}

TEST_F(Parser, EveryBadStatementIsReportedAndTheGoodOnesStillFillTheirSlots) {
    // Two statements are bad: ITEM names an unknown variable, and the second LOC lacks its "/".
    // The good statements between and after them must still be carried out, so the parser has to
    // pick up again at the next statement.
    EXPECT_NE(parse("PROC KAV ITEMS=items LOCATIONS=locations;\nITEM / ID=nosuch;\n"
                    "LOC / ID=id;\nLOC ID=id;\nITEM / ISORIG=isorig;"),
              0);
    EXPECT_EQ(host_.errors().size(), 2u) << ::testing::PrintToString(host_.errors());
    EXPECT_EQ(numbers(56), std::vector<int32_t>{2});
    EXPECT_EQ(numbers(54), std::vector<int32_t>{3});
}

TEST_F(Parser, TracesShowTheParsersMovesAndTheActions) {
    // Counts the log lines that begin with the prefix; a match further along in a line does not
    // count.
    auto count = [&](const char *prefix) {
        int n = 0;
        for (const std::string &l : host_.log())
            if (l.rfind(prefix, 0) == 0) ++n;
        return n;
    };
    const std::string text = "PROC KAV ITEMS=items DEBUG$=3;\nITEM / ID=id;";
    struct Case {
        int trace;
        bool syn, sem;
    };
    // The trace argument is a set of bits: 1 turns on the SEM lines of the actions, 2 the SYN
    // lines of the parser's moves, and 3 both.
    for (Case c : {Case{0, false, false}, Case{1, false, true}, Case{2, true, false},
                   Case{3, true, true}}) {
        SCOPED_TRACE(c.trace);
        ASSERT_EQ(parse(text, c.trace), 0);
        EXPECT_EQ(count("SYN: ") > 0, c.syn);
        EXPECT_EQ(count("SEM: ") > 0, c.sem);
    }
    ASSERT_EQ(parse(text, 3), 0);
    const std::vector<std::string> &log = host_.log();
    auto has = [&](const std::string &piece) {
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string &l) { return l.find(piece) != std::string::npos; });
    };
    EXPECT_TRUE(has("SYN: match \"ITEMS\""));
    EXPECT_TRUE(has("SYN: keyword \"items\" taken as a name"));
    // This tuple and the two below begin with the slot that the action fills: 2 for ITEMS=, 25 for
    // DEBUG$= and 53 for ID=.
    EXPECT_TRUE(has("(2, 1, 0, 4, 3, 4, 0, 0)"));
    EXPECT_TRUE(has("(25, 1)"));
    EXPECT_TRUE(has("(53, 1)"));
}

// The whole path through the module: runProcedure prepares the parse, builds
// the block and calls hostParse, which parses the step's text.
TEST_F(Parser, ASyntaxErrorEndsTheStepWithTheParseStatusAndNoRun) {
    kavhost::StepSource src;
    src.fileName = "step.kav";
    src.firstLine = 3;
    src.text = "PROC KAV ITEMS=items;\nITEM / ID=id ISORIG=nosuch;";
    // The macro gets a known value first. A run writes a text starting with "STATUS=" into it, so
    // finding it unchanged shows that the run did not take place.
    rt().setMacro("DI_KAV", "");
    int code = rt().runStep(src);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(rt().macro("DI_KAV"), "");
    std::vector<std::string> e = host_.errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("step.kav, line 4, column 21:"), std::string::npos) << e[0];
    // The "PROC version" line is logged by a run that has started; the next test requires it to
    // appear, which gives its absence here a meaning.
    for (const std::string &l : host_.log())
        EXPECT_EQ(l.find("PROC version"), std::string::npos) << "the run started: " << l;
}

TEST_F(Parser, AParsedStepRunsAndTheDebugOptionTracesIt) {
    // The option is a list of words: "x" is passed over, and "Sem" counts in spite of its case.
    // Only the SEM trace may then appear, not SYN.
    rt().setOption("DEBUG", "x,Sem");
    kavhost::StepSource src;
    src.fileName = "step.kav";
    src.text = "PROC KAV ITEMS=items;\nITEM / ID=id;";
    // The return code is not checked, because this test is about the trace and about the run
    // having started, not about its result.
    rt().runStep(src);
    bool sem = false, syn = false, ran = false;
    for (const std::string &l : host_.log()) {
        sem |= l.rfind("SEM: ", 0) == 0;
        syn |= l.rfind("SYN: ", 0) == 0;
        ran |= l.find("PROC version") != std::string::npos;
    }
    EXPECT_TRUE(sem);
    EXPECT_FALSE(syn);
    EXPECT_TRUE(ran);
    EXPECT_EQ(rt().macro("DI_KAV").rfind("STATUS=", 0), 0u);
}

} // namespace
