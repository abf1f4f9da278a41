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

    // Clears the log and the recorded steps, so several runs in one test can be checked
    // separately; macro variables and libraries stay in host_ from one run to the next. Step i
    // ends with statuses[i], and steps beyond the list succeed.
    kavhost::ProgramResult run(const std::string &text, std::vector<std::string> statuses = {}) {
        host_.clearLog();
        steps_.clear();
        size_t next = 0;
        kavhost::StepRunner runner = [&, statuses](const kavhost::StepSource &src) {
            steps_.push_back(src);
            std::string status = next < statuses.size() ? statuses[next] : "STATUS=KAVRC_SUCCESSFUL ";
            ++next;
            // With an empty status DI_KAV keeps its earlier value, and the returned 1 is what
            // tells the program runner that the step did not run.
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

    // GoogleTest builds a new fixture object for each test, so macros, libraries and options set
    // here do not reach another test.
    kavtest::TestHost host_;
    std::vector<kavhost::StepSource> steps_;
};

// The four steps end in four ways, in this order: RUN, QUIT, the next PROC, and the end of the
// text.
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
    // The text stops right before RUN and keeps the line break ahead of it; the ending statement
    // is not part of the step.
    EXPECT_EQ(steps_[0].text, "PROC KAV CONFIG=a;\n  ITEM / ID=x;\n");
    EXPECT_EQ(steps_[0].firstLine, 1);
    EXPECT_EQ(steps_[0].firstColumn, 1);
    // The text starts at the keyword, after two blanks of indentation, hence column 3. It keeps
    // the blank between the semicolon and QUIT.
    EXPECT_EQ(steps_[1].text, "proc kav ITEMS=b; ");
    EXPECT_EQ(steps_[1].firstLine, 4);
    EXPECT_EQ(steps_[1].firstColumn, 3);
    // With no RUN or QUIT, the step reaches up to the first letter of the next PROC, so the line
    // break between them belongs to this step.
    EXPECT_EQ(steps_[2].text, "PROC KAV LOCATIONS=c;\n");
    EXPECT_EQ(steps_[3].text, "Proc Kav TSHARE=d;\n  TSHARE / BASE=base;\n");
    EXPECT_EQ(steps_[3].firstLine, 6);
    for (const auto &s : steps_) EXPECT_EQ(s.fileName, "prog.kav");
    EXPECT_EQ(r.exitStatus, 0);
    ASSERT_EQ(r.steps.size(), 4u);
    // The line in the result is where the step's PROC stands, the same number the summary prints.
    EXPECT_EQ(r.steps[1].line, 4);
    EXPECT_TRUE(logged("NOTE: Step 1 (line 1): STATUS=KAVRC_SUCCESSFUL"));
    EXPECT_TRUE(logged("NOTE: Step 4 (line 6): STATUS=KAVRC_SUCCESSFUL"));
}

TEST_F(Program, HostStatementsInsideAStepRunWhenReadAndLeaveThePositionsAlone) {
    fs::path dir = fs::temp_directory_path();
    // Puts four semicolons where a careless cut would go wrong: in a comment, after a host
    // statement, after a comment statement and in a quoted name. The step still has to run on to
    // RUN.
    const std::string text = "PROC KAV CONFIG=a;\n"
                             "  %PUT inside; LIBNAME lib2 '" + dir.string() + "';\n"
                             "  OPTIONS DEBUG='SEM';\n"
                             "  /* a comment; with a semicolon */ * a comment statement;\n"
                             "  ITEM / ID='x;y'n;\n"
                             "RUN;\n";
    run(text);
    ASSERT_EQ(steps_.size(), 1u);
    const std::string &t = steps_[0].text;
    // The step begins at offset 0, so a length equal to the offset of RUN means that host
    // statements were overwritten in place and not cut out. That keeps the line and column numbers
    // the module reports equal to those of the program file.
    EXPECT_EQ(t.size(), text.find("RUN;"));
    EXPECT_EQ(t.find("ITEM"), text.find("ITEM"));
    EXPECT_EQ(t.find("%PUT"), std::string::npos);
    EXPECT_EQ(t.find("LIBNAME"), std::string::npos);
    EXPECT_EQ(t.find("OPTIONS"), std::string::npos);
    // One line break for each of the five lines ahead of RUN: blanking a statement must not
    // swallow the break after it.
    EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 5);
    // Comments go to the module unchanged; the statements that the host has carried out are the
    // ones taken out of the text.
    EXPECT_NE(t.find("/* a comment; with a semicolon */"), std::string::npos);
    EXPECT_TRUE(logged("inside"));
    // The statement says lib2 and the lookup says LIB2: library names are kept in upper case.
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
    // Names ignore case, so a and b are found as &A and &b. The blank before the semicolon is not
    // part of the value of A, and the dot in &b. ends the name and disappears, which puts the "!"
    // right after "world".
    EXPECT_TRUE(logged("hello, hello world!"));
    EXPECT_TRUE(logged("spaced   out"));
    // A variable set to nothing resolves to nothing, and an ampersand with no name after it is
    // plain text. Neither gives a warning, as the count below shows.
    EXPECT_TRUE(logged("[] & &"));
    // An unknown variable stays as written, its dot included; the comment before it is dropped.
    EXPECT_TRUE(logged("&nosuch.x"));
    std::vector<std::string> w = host_.warnings();
    // The unknown variable is the one warning of the program, named in upper case, and it does not
    // change the exit status.
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("prog.kav, line 7"), std::string::npos);
    EXPECT_NE(w[0].find("NOSUCH"), std::string::npos);
    EXPECT_EQ(rt().macro("B"), "hello world");
    EXPECT_EQ(r.exitStatus, 0);
}

TEST_F(Program, PutInsideAStepShowsThePreviousStepsStatus) {
    // %PUT runs when it is read, and the step around it is submitted only at its RUN. The first
    // %PUT therefore still sees the DATAERROR of step 1, the second sees the status of step 2.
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
    // The worst outcome decides: 0 if the steps succeed, 1 for a step with another status, 2 for
    // trouble on the host's side. In the third case a step that did not run (2) outweighs an
    // IOERROR (1). PROC SORT counts as step 1 although it is unknown, while DATA is no step, so
    // the PROC KAV after it is step 1.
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
    // Needs a runner of its own because the failure has to be marked while the step runs. DI_KAV
    // stays successful: the module knows nothing of the lost output, so the host has to raise the
    // exit status itself.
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
    // hostFailure is set for failed outputs and failed inputs alike; this field tells that it was
    // an input, and so selects the wording in the summary.
    EXPECT_TRUE(r.steps[0].inputFailed);
    EXPECT_TRUE(
        logged("NOTE: Step 1 (line 1): STATUS=KAVRC_SUCCESSFUL; an input could not be read to its end"));
}

TEST_F(Program, LibnameStatements) {
    fs::path dir = fs::temp_directory_path();
    // An error goes with exit status 2; a warning, or neither, goes with 0.
    struct Case {
        std::string text;
        const char *error;   // piece of the error, or nullptr
        const char *warning; // piece of the warning, or nullptr
    };
    // A directory or database file that does not exist is just a warning, and the library is set
    // all the same. A name may hold digits and underscores but not begin with a digit, and
    // "toolongname" with its 11 characters is refused.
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
        {"LIBNAME db SQLITE '" + (dir / "kav-libname-test.db").string() + "';", nullptr, nullptr},
        {"LIBNAME nodb sqlite '/no/such/file.db';", nullptr, "database file /no/such/file.db of library NODB does not exist"},
        {"LIBNAME dirdb SQLITE '" + dir.string() + "';", nullptr, "is a directory"},
        {"LIBNAME db SQLITE;", "needs a quoted database file: LIBNAME DB SQLITE 'file.db';", nullptr},
        {"LIBNAME db SQLITE '';", "names an empty database file", nullptr},
        {"LIBNAME db ORACLE 'x';", "names the engine ORACLE, which this host does not have", nullptr},
        {"LIBNAME db SQLITE 'x.db' more;", "found \"more\", expected \";\"", nullptr},
    };
    // The file must exist before the first SQLITE case, or that case would get the same
    // missing-file warning as NODB. Its content does not matter here, so it stays empty.
    std::ofstream(dir / "kav-libname-test.db").close();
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
        // Checked in the error cases too, so a refused statement must not add a warning to its
        // error.
        EXPECT_EQ(w.size(), c.warning ? 1u : 0u);
        if (c.warning && !w.empty()) {
            EXPECT_NE(w[0].find(c.warning), std::string::npos) << w[0];
        }
    }
    EXPECT_EQ(rt().libraryDirectory("DATA_1"), dir.string());
    EXPECT_EQ(rt().libraryDirectory("MINE"), dir.string());
    // The mapping is kept in spite of the warning that the directory does not exist.
    EXPECT_EQ(rt().libraryDirectory("NOTHERE"), "/no/such/directory");
    EXPECT_EQ(rt().libraryEngine("DB"), kavhost::LibraryEngine::Sqlite);
    // Four later statements for DB were refused, and none of them disturbed the mapping made by
    // the one that succeeded.
    EXPECT_EQ(rt().libraryDirectory("DB"), (dir / "kav-libname-test.db").string());
    // A LIBNAME without an engine name gives the CSV engine.
    EXPECT_EQ(rt().libraryEngine("MINE"), kavhost::LibraryEngine::Csv);
    fs::remove(dir / "kav-libname-test.db");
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
    // Counts the trace lines from the start of the log up to the given place.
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
    // As many trace lines before the warning as in the whole log means that none came after it:
    // DEBUG=none took effect for step 2.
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
            // One error for each bad text: the %PUT after %MACRO, for example, must not add a
            // second one.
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
    // A directory is a path that exists but cannot be read as a program. The log still holds the
    // first error, so just the exit status is checked.
    r = kavhost::runProgram(rt(), fs::temp_directory_path().string());
    EXPECT_EQ(r.exitStatus, 2);
}

// --- what a program may make the host hold ----------------------------------

TEST_F(Program, AMacroValuePastItsLimitIsRefusedNamingTheLine) {
    // Doubling a value: each %LET doubles A until the next would pass the
    // limit; that one, and every later one, is refused and A keeps its value.
    std::string text = "%LET a = 0123456789abcdef;\n";
    for (int i = 0; i < 20; ++i) text += "%LET a = &a&a;\n";
    text += "%PUT &a&a&a&a;\n";
    kavhost::ProgramResult r = run(text);
    EXPECT_EQ(r.exitStatus, 2);
    std::string a = rt().macro("A");
    EXPECT_EQ(a.size(), 16u << 11); // 32768: 16 bytes doubled 11 times
    std::vector<std::string> e = host_.errors();
    // Nine refused %LET statements and the %PUT make ten. A refused %LET leaves A at 32768 bytes,
    // so the next one fails in the same way, and the %PUT asks for four times that, 131072 bytes.
    ASSERT_EQ(e.size(), 10u);      // lines 13 to 21, and the %PUT
    EXPECT_EQ(e[0], "ERROR: prog.kav, line 13, column 1: The value of macro variable A would be "
                    "longer than " + std::to_string(kavhost::kMaxMacroValueBytes) +
                    " bytes; the %LET statement is refused and A keeps its value.");
    // The ninth and last refused %LET, which shows that the program was read on after the first
    // error.
    EXPECT_NE(e[8].find("line 21, column 1"), std::string::npos) << e[8];
    EXPECT_EQ(e[9], "ERROR: prog.kav, line 22, column 1: The text of the %PUT statement would be "
                    "longer than " + std::to_string(kavhost::kMaxMacroValueBytes) +
                    " bytes; it is not written.");
}

TEST_F(Program, TheMacroVariablesTogetherHaveALimit) {
    std::string text = "%LET a = " + std::string(60000, 'x') + ";\n";
    // The number of 60000-byte values that fit by their length alone. The variable a takes one of
    // these places, so of v0 to v<fit> the last two are refused. With fit = 3, a, v0 and v1 would
    // be stored, v2 and v3 not.
    const size_t fit = kavhost::kMaxMacroTableBytes / 60000;
    for (size_t i = 0; i <= fit; ++i) text += "%LET v" + std::to_string(i) + " = &a;\n";
    kavhost::ProgramResult r = run(text);
    EXPECT_EQ(r.exitStatus, 2);
    std::vector<std::string> e = host_.errors();
    ASSERT_EQ(e.size(), 2u); // the last two of them
    EXPECT_NE(e[0].find("The macro variables would hold more than " +
                        std::to_string(kavhost::kMaxMacroTableBytes) + " bytes together"),
              std::string::npos)
        << e[0];
    // A refused variable was not created, and reading it gives an empty string; V0, stored before
    // the limit, is intact.
    EXPECT_EQ(rt().macro("V" + std::to_string(fit)), "");
    EXPECT_EQ(rt().macro("V0").size(), 60000u);
}

TEST_F(Program, AProgramFilePastItsLimitIsRefusedAndADeviceIsNotReadForever) {
    kavhost::ProgramResult r = kavhost::runProgram(rt(), "/dev/zero");
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_TRUE(r.steps.empty());
    EXPECT_EQ(host_.errors(), std::vector<std::string>{
                                  "ERROR: The program file /dev/zero is larger than " +
                                  std::to_string(kavhost::kMaxProgramBytes) +
                                  " bytes, the most a program may have (the limit is passed on line "
                                  "1); it is not run."});

    // The process id keeps test runs that go on at the same time from writing the same file.
    fs::path big = fs::temp_directory_path() / ("kav-big-" + std::to_string(getpid()) + ".kav");
    {
        // The inner block closes the stream, so the file is completely written before runProgram
        // opens it.
        std::ofstream out(big, std::ios::binary);
        std::string line(1023, '*');
        line += '\n';
        for (size_t n = 0; n <= kavhost::kMaxProgramBytes; n += line.size()) out << line;
    }
    host_.clearLog();
    r = kavhost::runProgram(rt(), big.string());
    EXPECT_EQ(r.exitStatus, 2);
    ASSERT_EQ(host_.errors().size(), 1u);
    EXPECT_NE(host_.errors()[0].find("(the limit is passed on line " +
                                     std::to_string(kavhost::kMaxProgramBytes / 1024 + 1) + ")"),
              std::string::npos)
        << host_.errors()[0];
    fs::remove(big);
}

// --- the summary, --strict, smaller surprises --------------------------------

TEST_F(Program, TheSummaryCountsTheErrorsAndWarningsOfEachStepAndStrictFailsOnThem) {
    struct Logged {
        int errors, warnings;
        const char *status;
    };
    // The statuses are the same throughout, so a different summary or exit status can come only
    // from the logged errors and warnings.
    const Logged steps[] = {{2, 1, "STATUS=KAVRC_SUCCESSFUL "},
                            {0, 1, "STATUS=KAVRC_SUCCESSFUL "},
                            {1, 0, "STATUS=KAVRC_SUCCESSFUL "},
                            {0, 0, "STATUS=KAVRC_SUCCESSFUL "}};
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict ? "strict" : "not strict");
        rt().setStrict(strict);
        host_.clearLog();
        size_t next = 0;
        kavhost::StepRunner runner = [&](const kavhost::StepSource &) {
            // Takes one entry per step; the program below must not have more steps than the array
            // has entries.
            const Logged &l = steps[next++];
            for (int i = 0; i < l.errors; ++i) rt().logError("an error");
            for (int i = 0; i < l.warnings; ++i) rt().logWarning("a warning");
            rt().setMacro("DI_KAV", l.status);
            return 0;
        };
        // A warning outside the steps is the program's, not a step's.
        kavhost::ProgramResult r = kavhost::runProgramText(
            rt(), "%PUT &nosuch; PROC KAV; RUN; PROC KAV; RUN; PROC KAV; RUN; PROC KAV; RUN;",
            "p.kav", runner);
        // The %PUT before the first step also logs a warning, so counting it here would give 2
        // warnings. The words follow the number ("1 warning", "2 errors"), and a count of zero is
        // left out, as in steps 2 to 4.
        EXPECT_TRUE(logged("NOTE: Step 1 (line 1): STATUS=KAVRC_SUCCESSFUL, 2 errors and 1 warning logged"));
        EXPECT_TRUE(logged("NOTE: Step 2 (line 1): STATUS=KAVRC_SUCCESSFUL, 1 warning logged"));
        EXPECT_TRUE(logged("NOTE: Step 3 (line 1): STATUS=KAVRC_SUCCESSFUL, 1 error logged"));
        EXPECT_TRUE(logged("NOTE: Step 4 (line 1): STATUS=KAVRC_SUCCESSFUL"));
        // DI_KAV stays the module's; only the exit status follows --strict.
        EXPECT_EQ(r.steps[0].status, "STATUS=KAVRC_SUCCESSFUL ");
        // Strict turns logged messages into 1, the code of a step that was not successful, and not
        // into the 2 of a host failure.
        EXPECT_EQ(r.exitStatus, strict ? 1 : 0);
        EXPECT_EQ(r.steps[0].errors, 2u);
        EXPECT_EQ(r.steps[0].warnings, 1u);
    }
    rt().setStrict(false);
}

TEST_F(Program, AStepEndedByTheEndOfTheFileIsWarnedAbout) {
    kavhost::ProgramResult r = run("PROC KAV CONFIG=a;\nRUN;\n\n  PROC KAV CONFIG=b;\n  ITEM / ID=x;\n");
    ASSERT_EQ(steps_.size(), 2u);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(host_.warnings(), std::vector<std::string>{
                                    "WARNING: prog.kav, line 4, column 3: The PROC KAV step that starts "
                                    "on line 4 is not ended by RUN; it runs at the end of the program."});
    // QUIT ends a step as well as RUN does, so neither step is warned about.
    run("PROC KAV; QUIT; PROC KAV; RUN;");
    EXPECT_TRUE(host_.warnings().empty());
}

TEST_F(Program, ALibnameThatReplacesACommandLineMappingSaysSo) {
    fs::path dir = fs::temp_directory_path();
    // The third argument is the option as the user typed it; the warning below quotes it.
    rt().setCommandLineLibrary("OUT", "/somewhere/else", "--lib OUT=/somewhere/else");
    // The statement is given twice but warned about once: after the first, the mapping it replaces
    // is no longer the one of the command line.
    run("LIBNAME out '" + dir.string() + "';\nLIBNAME out '" + dir.string() + "';");
    EXPECT_EQ(host_.warnings(), std::vector<std::string>{
                                    "WARNING: prog.kav, line 1, column 1: The LIBNAME statement for OUT "
                                    "replaces the mapping --lib OUT=/somewhere/else of the command line; "
                                    "the library is now the directory " + dir.string() + "."});
    EXPECT_EQ(rt().libraryDirectory("OUT"), dir.string());
    // The same directory as the command line's replaces nothing.
    rt().setCommandLineLibrary("IN", dir.string(), "--lib IN=" + dir.string());
    run("LIBNAME in '" + dir.string() + "';");
    EXPECT_TRUE(host_.warnings().empty());
}

TEST_F(Program, AByteOrderMarkAtTheStartIsAccepted) {
    // The three bytes are the UTF-8 byte order mark. They must not be taken for text of the first
    // statement, which would make %PUT an unexpected character.
    kavhost::ProgramResult r = run("\xEF\xBB\xBF%PUT hello;\nPROC KAV CONFIG=a;\nRUN;\n");
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_TRUE(host_.errors().empty()) << ::testing::PrintToString(host_.errors());
    EXPECT_TRUE(logged("hello"));
    ASSERT_EQ(steps_.size(), 1u);
    // The mark does not shift the line count: PROC KAV is on the second line.
    EXPECT_EQ(steps_[0].firstLine, 2);
    EXPECT_EQ(steps_[0].text, "PROC KAV CONFIG=a;\n");
    // Elsewhere it is text like any other.
    r = run("%PUT a;\xEF\xBB\xBF");
    EXPECT_EQ(r.exitStatus, 2);
}

// ---------------------------------------------------------------------------
// kav run
// ---------------------------------------------------------------------------

using Command = kavtest::CommandResult;
using kavtest::runCommand;

std::string shellQuoted(const std::string &s) { return kavtest::shellQuote(s); }

TEST(KavRun, RunsBothStepsOfAProgramWithKeywordNamesPathsAndNameLiterals) {
    std::string out = kavtest::makeTempDir("kav-run");
    ASSERT_FALSE(out.empty());
    std::string programs = std::string(KAV_SOURCE_DIR) + "/tests/programs";
    // The relative paths two_steps.kav and data are resolved after the cd, so the test does not
    // depend on where it is started. OUT points to the temporary directory, which keeps the
    // results out of the source tree.
    Command c = runCommand("cd " + shellQuoted(programs) + " && " + shellQuoted(KAV_EXE_PATH) +
                           " run two_steps.kav --work data --lib OUT=" + shellQuoted(out));
    SCOPED_TRACE(c.output);
    // both steps were parsed and ran to a status of the module's
    EXPECT_NE(c.output.find("NOTE: Step 1 (line 8): STATUS="), std::string::npos);
    EXPECT_NE(c.output.find("NOTE: Step 2 (line 37): STATUS="), std::string::npos);
    EXPECT_NE(c.output.find("The first step ended with STATUS="), std::string::npos);
    EXPECT_EQ(c.output.find("Syntax error"), std::string::npos);
    // Either status of the module will do, as the test is about both steps being parsed and run; 2
    // would mean that the host or the syntax failed.
    EXPECT_TRUE(c.status == 0 || c.status == 1) << c.status;
    EXPECT_TRUE(fs::exists(out + "/decout.csv"));
    EXPECT_TRUE(fs::exists(out + "/decout2.csv"));
    std::error_code ec;
    // The error_code form does not throw, so a failed clean-up cannot turn into a failed test.
    fs::remove_all(out, ec);
}

TEST(KavRun, ASyntaxErrorInAProgramFileIsExitStatus2WithItsPosition) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kav-run-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the command starts.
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
