// The program runner: statements, comments, macro statements, libraries and
// options, how steps are cut out of the program and submitted, the exit
// status and the summary; and `kav run` on a program file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/program.h"
#include "support/testhost.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

// Runs a program with a stand-in for the module: each step is recorded and
// ends with the next of the given DI_KAV values ("" leaves DI_KAV alone, as
// a step that never ran).
class Program : public ::testing::Test {
protected:
    kavhost::Runtime &rt() { return host_.runtime(); }

    kavhost::ProgramResult run(const std::string &text, std::vector<std::string> statuses = {}) {
        host_.clearLog();
        steps_.clear();
        size_t next = 0;
        kavhost::StepRunner runner = [&, statuses](const kavhost::StepSource &src) {
            steps_.push_back(src);
            std::string status = next < statuses.size() ? statuses[next] : "STATUS=KAVRC_SUCCESSFUL ";
            ++next;
            if (!status.empty()) rt().setMacro("DI_KAV", status);
            return status.empty() ? 1 : 0;
        };
        return kavhost::runProgramText(rt(), text, "prog.kav", runner);
    }
    bool logged(const std::string &line) { return host_.logged(line); }
    bool logHas(const std::string &piece) {
        const std::vector<std::string> &log = host_.log();
        return std::any_of(log.begin(), log.end(),
                           [&](const std::string &l) { return l.find(piece) != std::string::npos; });
    }

    kavtest::TestHost host_;
    std::vector<kavhost::StepSource> steps_;
};

TEST_F(Program, StepsAreSubmittedByRunQuitTheNextProcAndTheEndOfTheFile) {
    const std::string text =
        "PROC KAV CONFIG=a;\n"
        "  ITEM / ID=x;\n"
        "RUN;\n"
        "  proc kav ITEMS=b; QUIT;\n"
        "PROC KAV LOCATIONS=c;\n"
        "Proc Kav TSHARE=d;\n"
        "  TSHARE / BASE=base;\n";
    kavhost::ProgramResult r = run(text);
    ASSERT_EQ(steps_.size(), 4u);
    EXPECT_EQ(steps_[0].text, "PROC KAV CONFIG=a;\n  ITEM / ID=x;\n");
    EXPECT_EQ(steps_[0].firstLine, 1);
    EXPECT_EQ(steps_[0].firstColumn, 1);
    EXPECT_EQ(steps_[1].text, "proc kav ITEMS=b; ");
    EXPECT_EQ(steps_[1].firstLine, 4);
    EXPECT_EQ(steps_[1].firstColumn, 3);
    EXPECT_EQ(steps_[2].text, "PROC KAV LOCATIONS=c;\n");
    EXPECT_EQ(steps_[3].text, "Proc Kav TSHARE=d;\n  TSHARE / BASE=base;\n");
    EXPECT_EQ(steps_[3].firstLine, 6);
    for (const auto &s : steps_) EXPECT_EQ(s.fileName, "prog.kav");
    EXPECT_EQ(r.exitStatus, 0);
    ASSERT_EQ(r.steps.size(), 4u);
    EXPECT_EQ(r.steps[1].line, 4);
    EXPECT_TRUE(logged("NOTE: Step 1 (line 1): STATUS=KAVRC_SUCCESSFUL"));
    EXPECT_TRUE(logged("NOTE: Step 4 (line 6): STATUS=KAVRC_SUCCESSFUL"));
}

TEST_F(Program, HostStatementsInsideAStepRunWhenReadAndLeaveThePositionsAlone) {
    fs::path dir = fs::temp_directory_path();
    const std::string text = "PROC KAV CONFIG=a;\n"
                             "  %PUT inside; LIBNAME lib2 '" + dir.string() + "';\n"
                             "  OPTIONS DEBUG='SEM';\n"
                             "  /* a comment; with a semicolon */ * a comment statement;\n"
                             "  ITEM / ID='x;y'n;\n"
                             "RUN;\n";
    run(text);
    ASSERT_EQ(steps_.size(), 1u);
    const std::string &t = steps_[0].text;
    EXPECT_EQ(t.size(), text.find("RUN;"));
    EXPECT_EQ(t.find("ITEM"), text.find("ITEM"));
    EXPECT_EQ(t.find("%PUT"), std::string::npos);
    EXPECT_EQ(t.find("LIBNAME"), std::string::npos);
    EXPECT_EQ(t.find("OPTIONS"), std::string::npos);
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 5);
    EXPECT_NE(t.find("/* a comment; with a semicolon */"), std::string::npos);
    EXPECT_TRUE(logged("inside"));
    EXPECT_EQ(rt().libraryDirectory("LIB2"), dir.string());
}

TEST_F(Program, MacroVariablesAreSetAndResolved) {
    kavhost::ProgramResult r = run("%LET a = hello ;\n"
                                   "%let B=&a world;\n"
                                   "%put &A, &b.!;\n"
                                   "%Put   spaced   out   ;\n"
                                   "%LET empty = ;\n"
                                   "%PUT [&empty] & &;\n"
                                   "%put /* gone */&nosuch.x;\n");
    EXPECT_TRUE(logged("hello, hello world!"));
    EXPECT_TRUE(logged("spaced   out"));
    EXPECT_TRUE(logged("[] & &"));
    EXPECT_TRUE(logged("&nosuch.x"));
    std::vector<std::string> w = host_.warnings();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("prog.kav, line 7"), std::string::npos);
    EXPECT_NE(w[0].find("NOSUCH"), std::string::npos);
    EXPECT_EQ(rt().macro("B"), "hello world");
    EXPECT_EQ(r.exitStatus, 0);
}

TEST_F(Program, PutInsideAStepShowsThePreviousStepsStatus) {
    run("PROC KAV; RUN;\n"
        "PROC KAV;\n"
        "  %PUT before the run: &DI_KAV;\n"
        "RUN;\n"
        "%PUT after: &DI_KAV;\n",
        {"STATUS=KAVRC_DATAERROR ", "STATUS=KAVRC_SUCCESSFUL "});
    EXPECT_TRUE(logged("before the run: STATUS=KAVRC_DATAERROR "));
    EXPECT_TRUE(logged("after: STATUS=KAVRC_SUCCESSFUL "));
}

TEST_F(Program, ExitStatusAndSummaryFollowTheSteps) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<std::string> statuses;
        int exit;
        std::vector<std::string> summary;
    };
    const Case cases[] = {
        {"all successful", "PROC KAV; RUN; PROC KAV; RUN;", {}, 0,
         {"NOTE: Step 1 (line 1): STATUS=KAVRC_SUCCESSFUL",
          "NOTE: Step 2 (line 1): STATUS=KAVRC_SUCCESSFUL"}},
        {"a step with another status", "PROC KAV;\nRUN;\nPROC KAV;\nRUN;",
         {"STATUS=KAVRC_SUCCESSFUL ", "STATUS=KAVRC_DATAERROR "}, 1,
         {"NOTE: Step 2 (line 3): STATUS=KAVRC_DATAERROR"}},
        {"a step that did not run", "PROC KAV;\nRUN;\nPROC KAV;\nRUN;",
         {"", "STATUS=KAVRC_IOERROR "}, 2, {"NOTE: Step 1 (line 1): not run, end code 1"}},
        {"an unknown procedure", "PROC SORT;\nRUN;\nPROC KAV;\nRUN;", {}, 2,
         {"NOTE: Step 1 (line 1): procedure SORT is not known to this host",
          "NOTE: Step 2 (line 3): STATUS=KAVRC_SUCCESSFUL"}},
        {"a statement the host does not know", "DATA x;\nPROC KAV;\nRUN;", {}, 2,
         {"NOTE: Step 1 (line 2): STATUS=KAVRC_SUCCESSFUL"}},
        {"no steps at all", "%PUT nothing;", {}, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kavhost::ProgramResult r = run(c.text, c.statuses);
        EXPECT_EQ(r.exitStatus, c.exit);
        for (const std::string &line : c.summary) EXPECT_TRUE(logged(line)) << line;
    }
}

TEST_F(Program, AStepThatDidNotRunKeepsThePreviousStatus) {
    run("PROC KAV; RUN; PROC KAV; RUN; %PUT &DI_KAV;", {"STATUS=KAVRC_SUCCESSFUL ", ""});
    EXPECT_TRUE(logged("STATUS=KAVRC_SUCCESSFUL "));
}

TEST_F(Program, AnOutputThatCouldNotBeWrittenIsExitStatus2) {
    kavhost::StepRunner runner = [&](const kavhost::StepSource &) {
        rt().setMacro("DI_KAV", "STATUS=KAVRC_SUCCESSFUL ");
        rt().markOutputFailed();
        return 0;
    };
    kavhost::ProgramResult r = kavhost::runProgramText(rt(), "PROC KAV; RUN;", "p.kav", runner);
    EXPECT_EQ(r.exitStatus, 2);
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_TRUE(r.steps[0].hostFailure);
    EXPECT_TRUE(logged("NOTE: Step 1 (line 1): STATUS=KAVRC_SUCCESSFUL; an output could not be written"));
}

TEST_F(Program, AnInputThatCouldNotBeReadToItsEndIsExitStatus2) {
    kavhost::StepRunner runner = [&](const kavhost::StepSource &) {
        rt().setMacro("DI_KAV", "STATUS=KAVRC_SUCCESSFUL ");
        rt().markInputFailed();
        return 0;
    };
    kavhost::ProgramResult r = kavhost::runProgramText(rt(), "PROC KAV; RUN;", "p.kav", runner);
    EXPECT_EQ(r.exitStatus, 2);
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_TRUE(r.steps[0].hostFailure);
    EXPECT_TRUE(r.steps[0].inputFailed);
    EXPECT_TRUE(
        logged("NOTE: Step 1 (line 1): STATUS=KAVRC_SUCCESSFUL; an input could not be read to its end"));
}

TEST_F(Program, LibnameStatements) {
    fs::path dir = fs::temp_directory_path();
    struct Case {
        std::string text;
        const char *error;   // piece of the error, or nullptr
        const char *warning; // piece of the warning, or nullptr
    };
    const Case cases[] = {
        {"LIBNAME data_1 '" + dir.string() + "';", nullptr, nullptr},
        {"libname Mine \"" + dir.string() + "\";", nullptr, nullptr},
        {"LIBNAME nothere '/no/such/directory';", nullptr, "/no/such/directory"},
        {"LIBNAME toolongname '" + dir.string() + "';", "toolongname", nullptr},
        {"LIBNAME 9lib '" + dir.string() + "';", "9", nullptr},
        {"LIBNAME lib;", "quoted directory", nullptr},
        {"LIBNAME lib " + dir.string() + ";", "quoted directory", nullptr},
        {"LIBNAME;", "no library", nullptr},
        {"LIBNAME lib '';", "empty directory", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kavhost::ProgramResult r = run(c.text);
        std::vector<std::string> e = host_.errors(), w = host_.warnings();
        if (c.error) {
            ASSERT_EQ(e.size(), 1u);
            EXPECT_NE(e[0].find("prog.kav, line 1, column"), std::string::npos) << e[0];
            EXPECT_NE(e[0].find(c.error), std::string::npos) << e[0];
            EXPECT_EQ(r.exitStatus, 2);
        } else {
            EXPECT_TRUE(e.empty()) << ::testing::PrintToString(e);
            EXPECT_EQ(r.exitStatus, 0);
        }
        EXPECT_EQ(w.size(), c.warning ? 1u : 0u);
        if (c.warning && !w.empty()) {
            EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
        }
    }
    EXPECT_EQ(rt().libraryDirectory("DATA_1"), dir.string());
    EXPECT_EQ(rt().libraryDirectory("MINE"), dir.string());
    EXPECT_EQ(rt().libraryDirectory("NOTHERE"), "/no/such/directory");
}

TEST_F(Program, OptionsStatementSetsTheDebugOptionOfTheNextStep) {
    rt().setLibrary("WORK", fs::temp_directory_path().string());
    kavhost::ProgramResult r = kavhost::runProgramText(
        rt(), "OPTIONS DEBUG='syntax'; PROC KAV;\nRUN;\nOPTIONS DEBUG=none colour=red;\nPROC KAV; RUN;",
        "opts.kav");
    ASSERT_EQ(r.steps.size(), 2u);
    const std::vector<std::string> &log = host_.log();
    auto firstSummary = std::find_if(log.begin(), log.end(), [](const std::string &l) {
        return l.rfind("NOTE: Step 1", 0) == 0;
    });
    auto synBefore = [&](std::vector<std::string>::const_iterator end) {
        return std::count_if(log.begin(), end, [](const std::string &l) { return l.rfind("SYN: ", 0) == 0; });
    };
    // both steps ran through the module (the readers then stop: no CONFIG=)
    EXPECT_EQ(r.steps[0].status.rfind("STATUS=", 0), 0u);
    EXPECT_EQ(r.steps[1].status.rfind("STATUS=", 0), 0u);
    EXPECT_GT(synBefore(log.end()), 0);
    // the second step ran without traces
    auto second = std::find_if(log.begin(), log.end(), [](const std::string &l) {
        return l.find("COLOUR") != std::string::npos;
    });
    ASSERT_NE(second, log.end()); // the unknown option is a warning
    EXPECT_EQ(synBefore(second), synBefore(log.end()));
    EXPECT_NE(firstSummary, log.end());
}

TEST_F(Program, CommentsAndBadText) {
    struct Case {
        std::string text;
        int exit;
        const char *error; // piece of the only error, or nullptr
    };
    const Case cases[] = {
        {"/* a comment */ * another comment statement ; %PUT ok;", 0, nullptr},
        {"* a comment statement without its end", 0, nullptr},
        {"%PUT fine; /* never closed", 2, "line 1, column 12: The comment is not closed"},
        {"LIBNAME x 'never closed;", 2, "line 1, column 11: The quoted string is not closed"},
        {"\n  proc_kav;", 2, "line 2, column 3: Statement PROC_KAV is not valid outside a PROC KAV step"},
        {"@;", 2, "line 1, column 1: Unexpected character"},
        {"%MACRO m; %PUT x;", 2, "macro statement %MACRO"},
        {"%LET = 3;", 2, "names no macro variable"},
        {"%LET x 3;", 2, "expected \"=\""},
        {"%PUT unended", 2, "not ended"},
        {"PROC;", 2, "names no procedure"},
        {"RUN; QUIT; ;;", 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kavhost::ProgramResult r = run(c.text);
        EXPECT_EQ(r.exitStatus, c.exit);
        std::vector<std::string> e = host_.errors();
        if (c.error) {
            ASSERT_EQ(e.size(), 1u);
            EXPECT_NE(e[0].find(c.error), std::string::npos) << e[0];
        } else {
            EXPECT_TRUE(e.empty()) << ::testing::PrintToString(e);
        }
    }
}

TEST_F(Program, AProgramFileThatCannotBeReadIsExitStatus2) {
    kavhost::ProgramResult r = kavhost::runProgram(rt(), "/no/such/program.kav");
    EXPECT_EQ(r.exitStatus, 2);
    ASSERT_EQ(host_.errors().size(), 1u);
    EXPECT_NE(host_.errors()[0].find("/no/such/program.kav"), std::string::npos);
    r = kavhost::runProgram(rt(), fs::temp_directory_path().string());
    EXPECT_EQ(r.exitStatus, 2);
}

// ---------------------------------------------------------------------------
// kav run
// ---------------------------------------------------------------------------

using Command = kavtest::CommandResult;
using kavtest::runCommand;

std::string shellQuoted(const std::string &s) { return kavtest::shellQuote(s); }

TEST(KavRun, RunsBothStepsOfAProgramWithKeywordNamesPathsAndNameLiterals) {
    char tmpl[] = "/tmp/kav-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string out = tmpl;
    std::string programs = std::string(KAV_SOURCE_DIR) + "/tests/programs";
    Command c = runCommand("cd " + shellQuoted(programs) + " && " + shellQuoted(KAV_EXE_PATH) +
                           " run two_steps.kav --work data --lib OUT=" + shellQuoted(out));
    SCOPED_TRACE(c.output);
    // both steps were parsed and ran to a status of the module's
    EXPECT_NE(c.output.find("NOTE: Step 1 (line 8): STATUS="), std::string::npos);
    EXPECT_NE(c.output.find("NOTE: Step 2 (line 37): STATUS="), std::string::npos);
    EXPECT_NE(c.output.find("The first step ended with STATUS="), std::string::npos);
    EXPECT_EQ(c.output.find("Syntax error"), std::string::npos);
    EXPECT_TRUE(c.status == 0 || c.status == 1) << c.status;
    EXPECT_TRUE(fs::exists(out + "/decout.csv"));
    EXPECT_TRUE(fs::exists(out + "/decout2.csv"));
    std::error_code ec;
    fs::remove_all(out, ec);
}

TEST(KavRun, ASyntaxErrorInAProgramFileIsExitStatus2WithItsPosition) {
    char tmpl[] = "/tmp/kav-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::ofstream(dir + "/items.csv") << "item,isorig\n1,1\n";
    std::ofstream(dir + "/bad.kav") << "/* line 1 */\nPROC KAV ITEMS=items;\n  ITEM / ID=item ISORIG=isorg;\nRUN;\n";
    Command c = runCommand("cd " + shellQuoted(dir) + " && " + shellQuoted(KAV_EXE_PATH) + " run bad.kav");
    EXPECT_EQ(c.status, 2) << c.output;
    EXPECT_NE(c.output.find("bad.kav, line 3, column 25:"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("isorg"), std::string::npos) << c.output;
    EXPECT_NE(c.output.find("NOTE: Step 1 (line 2): not run"), std::string::npos) << c.output;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
