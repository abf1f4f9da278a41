// `kav run` as a user meets it when things go wrong: outputs checked before
// the work, errors that --quiet cannot hide, --strict, out of memory before
// the first record, log lines that data cannot forge, temporary files that
// a killed run does not leave behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/datasets.h"
#include "kav/host_abi.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

using kavtest::CommandResult;
using kavtest::shellQuote;

// Takes an fs::path so that tests can pass dir / name directly; the qualified call reaches the
// string version in kavtest rather than this one.
std::string readFile(const fs::path &p) { return kavtest::readFile(p.string()); }

// A scratch directory for one test, removed afterwards.
class RunDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/kav-safety-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The error_code overloads keep cleanup from throwing, and the collected errors are
        // ignored on purpose: a directory that cannot be removed does not fail the test.
        std::error_code ec;
        // A test may have taken write permission from a directory, and remove_all could not delete
        // the entries inside it. Permissions are added from the top down: the iterator descends
        // into a directory only when it advances, by which time the loop body has already opened
        // that directory up.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto &e : fs::recursive_directory_iterator(dir, ec))
            if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    // Replaces any existing file and creates missing parent directories, so "out/x.csv" works in
    // an empty scratch directory. The stream is a temporary, closed at the end of its statement,
    // so the text is on disk before the caller goes on to start a command.
    void write(const std::string &file, const std::string &text) {
        fs::create_directories((dir / file).parent_path());
        std::ofstream(dir / file, std::ios::binary) << text;
    }
    // The files under the directory, with their contents.
    std::vector<std::pair<std::string, std::string>> snapshot() const {
        // Directory iteration has no fixed order, so the list is sorted by relative path to let
        // two snapshots be compared with ==. Only regular files count: a new empty directory or a
        // changed permission does not show.
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file())
                files.emplace_back(fs::relative(e.path(), dir).string(), readFile(e.path()));
        std::sort(files.begin(), files.end());
        return files;
    }
    // Runs in the scratch directory, so relative names in programs and expected messages, such as
    // ./items.csv, resolve there. The arguments go to the shell unquoted, which lets one string
    // carry several options; anything the shell treats specially must be quoted by the caller.
    CommandResult kav(const std::string &arguments) const {
        return kavtest::runCommand("cd " + shellQuote(dir.string()) + " && " + shellQuote(KAV_EXE_PATH) +
                                   " " + arguments);
    }
    // The bundled example, its program and data sets, with outputs in out/.
    void copyExample() {
        kavtest::copyExample(dir.string());
        // The library directory has to exist beforehand, because a run whose output library is
        // missing is refused.
        fs::create_directories(dir / "out");
    }
    // Changes the first occurrence only. A missing `from` is a failure, so an edit that no longer
    // matches the example cannot pass unnoticed; the assertion returns from this helper only, and
    // the calling test continues.
    void replaceIn(const std::string &file, const std::string &from, const std::string &to) {
        std::string text = readFile(dir / file);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
        write(file, text);
    }
    fs::path dir;
};

// A step with two inputs; `outputs` is the rest of its PROC statement.
std::string smallProgram(const std::string &outputs) {
    return "LIBNAME out 'out';\n"
           "PROC KAV CONFIG=config ITEMS=items " + outputs + ";\n"
           "  PARAM / ID=param VAL=value;\n"
           "  ITEM / ID=item ISORIG=isorig;\n"
           "RUN;\n";
}

// --- checks before the step runs ---------------------------------------------------

TEST_F(RunDir, AnOutputThatWouldReplaceAnInputOrAnotherOutputStopsTheStepBeforeItRuns) {
    write("config.csv", "param:char(20),value:char(20)\nOBJECTIVE,REVENUE\n");
    write("items.csv", "item,isorig\n1,1\n2,1\n");
    // An older output is already in place, so a run that truncated or rewrote it before refusing
    // would show up in the snapshot comparison.
    write("out/x.csv", "old\n");
    struct Case {
        const char *what;
        std::string outputs;
        std::string error; // after "ERROR: prog.kav, line 2, column N: "
    };
    // The cases differ in how the clash is spelled. items.csv and ./items.csv are different
    // strings for one file, OUT.X and out.x differ only in case, and in the last one the clash is
    // with the labels file that goes with DECOUT=, not with its data file.
    const Case cases[] = {
        {"an output naming an input", "KPIOUT=items",
         "Option KPIOUT= would write the file ./items.csv, which is the input of option ITEMS= (file "
         "./items.csv): an output may not replace an input of its own step; the step does not run."},
        {"the same file by another name", "KPIOUT=\"items.csv\"",
         "Option KPIOUT= would write the file items.csv, which is the input of option ITEMS= (file "
         "./items.csv): an output may not replace an input of its own step; the step does not run."},
        {"two outputs of one name", "DECOUT=out.x KPIOUT=OUT.X",
         "Options DECOUT= and KPIOUT= would both write the file out/x.csv; the step does not run."},
        {"an output's labels over another output", "DECOUT=out.x KPIOUT=\"out/x.labels.csv\"",
         "Options DECOUT= and KPIOUT= would both write the file out/x.labels.csv; the step does not run."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write("prog.kav", smallProgram(c.outputs));
        // Taken after prog.kav is written, so that the program itself is part of both snapshots.
        auto before = snapshot();
        CommandResult r = kav("run prog.kav");
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("NOTE: Step 1 (line 2): not run, end code 1, 1 error logged"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(snapshot(), before); // nothing touched
    }
}

TEST_F(RunDir, AnOutputLibraryThatDoesNotExistOrCannotBeWrittenStopsTheStepBeforeItRuns) {
    copyExample();
    replaceIn("program.kav", "LIBNAME out 'out';", "LIBNAME out 'outt';");
    auto before = snapshot();
    CommandResult r = kav("run program.kav --quiet");
    EXPECT_EQ(r.status, 2) << r.output;
    // Searching backwards from position 0 can match only at the very start, so this requires the
    // error to be the first thing printed, not merely present. The same idiom is used in the tests
    // below.
    EXPECT_EQ(r.output.rfind("ERROR: program.kav, line 23, column 12: The library OUT of data set "
                            "OUT.MSGOUT (option MSGOUT=) is the directory outt, which does not exist; "
                            "the step does not run.",
                             0),
              0u)
        << r.output;
    // Each output is named, and the module never started on the search.
    EXPECT_NE(r.output.find("OUT.TRVOUT (option TRVOUT=)"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("PROC version"), std::string::npos) << r.output;
    EXPECT_EQ(snapshot(), before);

    if (geteuid() == 0) return; // root writes into any directory
    replaceIn("program.kav", "LIBNAME out 'outt';", "LIBNAME out 'out';");
    // Replaces the mode, leaving the directory readable and searchable but not writable; TearDown
    // gives the permissions back.
    fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec);
    r = kav("run program.kav --quiet");
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("The library OUT of data set OUT.KPIOUT (option KPIOUT=) is the directory "
                            "out, which is not writable (Permission denied); the step does not run."),
              std::string::npos)
        << r.output;
}

// --- errors are seen; --strict --------------------------------------------------------

TEST_F(RunDir, AnErrorLineOfASuccessfulStepIsShownCountedAndFailsWithStrict) {
    copyExample();
    // Turns the value of OPT_TYPE into one the module does not know, which makes it log an error
    // while the step still ends successfully.
    replaceIn("config.csv", "OPT_TYPE,N_SPOT", "OPT_TYPE,NSPOT");
    CommandResult r = kav("run program.kav --quiet");
    // The module's status stands: the plan as read was evaluated.
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("ERROR: Wrong opt_type in config data set."), std::string::npos) << r.output;
    // --quiet shows errors only: no notes, no warnings.
    EXPECT_EQ(r.output.find("WARNING: "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("PROC version"), std::string::npos) << r.output;

    // With --quiet the notes are missing from the output but still reach the --log file, which is
    // where the step's closing note is looked up below.
    r = kav("run program.kav --quiet --strict --log out/kav.log --summary out/s.json");
    EXPECT_EQ(r.status, 1) << r.output;
    std::string summary = readFile(dir / "out" / "s.json");
    EXPECT_NE(summary.find("but logged errors or warnings (--strict)"), std::string::npos) << summary;
    // The summary counts them (an evaluation without OPT_TYPE logs one more).
    std::string log = readFile(dir / "out" / "kav.log");
    EXPECT_NE(log.find("NOTE: Step 1 (line 4): STATUS=KAVRC_SUCCESSFUL, 2 errors logged"), std::string::npos)
        << log;

    // Without the error, --strict changes nothing.
    replaceIn("config.csv", "OPT_TYPE,NSPOT", "OPT_TYPE,N_SPOT");
    r = kav("run program.kav --quiet --strict");
    EXPECT_EQ(r.status, 0) << r.output;
    // A clean run under --quiet prints nothing at all, so the comparison is with the whole output.
    EXPECT_EQ(r.output, "");
}

TEST_F(RunDir, AMemoryLimitTooSmallToStartSaysSoAndIsAFailedStep) {
    copyExample();
    for (const char *limit : {"1", "100", "600"}) {
        SCOPED_TRACE(limit);
        CommandResult r = kav(std::string("run program.kav --quiet --memory-limit ") + limit);
        // Status 1 is a step that failed, as under --strict above; status 2 is used where the
        // program or its outputs are refused.
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(std::string("would have passed the memory limit of ") + limit + " bytes."),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.rfind("ERROR: The step ran out of memory: an allocation of ", 0), 0u) << r.output;
    }
    // The process still ends with 1, while 1016 is the step's own end code, reported in the log
    // note.
    CommandResult r = kav("run program.kav --memory-limit 100 --log out/kav.log --quiet --summary out/s.json");
    EXPECT_NE(readFile(dir / "out" / "kav.log")
                  .find("NOTE: Step 1 (line 4): out of memory before the step could start, end code "
                        "1016, 1 error logged"),
              std::string::npos);
    std::string summary = readFile(dir / "out" / "s.json");
    EXPECT_NE(summary.find("\"exitMeaning\": \"the step ran out of memory before it could start\""),
              std::string::npos)
        << summary;
}

TEST_F(RunDir, DataCannotForgeALogLineOrSendATerminalEscape) {
    copyExample();
    // An unknown parameter's name is logged; this one holds a line break, a
    // forged error line and an escape sequence that would clear the screen.
    std::string config = readFile(dir / "config.csv");
    // The quotes make the line break part of one CSV cell, so the whole text arrives as a single
    // parameter name with the value 1.
    write("config.csv", config + "\"X\nERROR: gone\x1b[2J\",1\n");
    CommandResult r = kav("run program.kav");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.output.find("\nERROR: gone"), std::string::npos) << r.output;
    // The doubled backslashes stand for visible text: the log must show a backslash and an n in
    // place of the line break, and \x1b as four characters, all on one WARNING line.
    EXPECT_NE(r.output.find("WARNING: Unknown parameter: X\\nERROR: gone\\x1b[2J."), std::string::npos)
        << r.output;
}

// --- smaller surprises ------------------------------------------------------------------

TEST_F(RunDir, RunHelpAProgramWithAByteOrderMarkAndADevice) {
    CommandResult help = kav("run --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: kav run PROGRAM.kav", 0), 0u) << help.output;
    EXPECT_NE(help.output.find("--strict"), std::string::npos);

    copyExample();
    // The old text is read completely before write truncates the same file, since arguments are
    // evaluated before the call. The three bytes in front are the UTF-8 byte order mark.
    write("program.kav", "\xEF\xBB\xBF" + readFile(dir / "program.kav"));
    CommandResult r = kav("run program.kav --quiet");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "kpiout.csv"));

    // /dev/zero never reaches an end of file, so this run finishes only if reading stops at the
    // size limit.
    r = kav("run /dev/zero --quiet");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("ERROR: The program file /dev/zero is larger than"), std::string::npos)
        << r.output;
}

TEST_F(RunDir, AProgramAtItsSizeLimitIsReadInBoundedMemory) {
    // A host statement of more words than it may have is refused.
    std::string libname = "LIBNAME out 'out'";
    // The 5000 added words alone pass the limit of 4096.
    for (int i = 0; i < 5000; ++i) libname += " x";
    write("long.kav", libname + ";\n");
    CommandResult r = kav("run long.kav --quiet");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("ERROR: long.kav, line 1, column 1: The LIBNAME statement has more than 4096 words."),
              std::string::npos)
        << r.output;
#ifdef __SANITIZE_ADDRESS__
    // Leaves the test at this point; the word limit above has been checked by then.
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#else
    // One statement of three million words, inside a step and outside one:
    // the host keeps the words it looks at, not all of them.
    std::string words;
    // 6 << 20 is 6291456 bytes, and at two bytes a word that gives 3145728 words.
    words.reserve(6 << 20);
    while (words.size() < (6u << 20)) words += "x ";
    write("outside.kav", words + ";\n");
    write("inside.kav", "PROC KAV " + words + ";\nRUN;\n");
    for (const char *program : {"outside.kav", "inside.kav"}) {
        SCOPED_TRACE(program);
        // ulimit -v counts in KiB, so the run gets just under 300 MB of address space. The limit
        // holds for the shell started here and what it runs, not for the test process.
        r = kavtest::runCommand("cd " + shellQuote(dir.string()) + " && ulimit -v 300000 && " +
                                shellQuote(KAV_EXE_PATH) + " run " + program + " --quiet");
        EXPECT_EQ(r.status, 2) << r.output;
        // The run has to end with an ordinary error about the program, not with a failed
        // allocation.
        EXPECT_EQ(r.output.find("bad_alloc"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.rfind("ERROR: " + std::string(program) + ", line 1, column ", 0), 0u) << r.output;
    }
#endif
}

// --- temporary files -----------------------------------------------------------------------

std::vector<std::string> temporaryFiles(const fs::path &dir) {
    // Looks at one directory without descending. Hidden files are included, which matters because
    // the names used below start with a dot.
    std::vector<std::string> found;
    for (const auto &e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
    }
    return found;
}

TEST_F(RunDir, ASignalWhileOutputsAreWrittenLeavesNoTemporaryFile) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        // The signal ends the process that receives it, so the writing is done in a child and the
        // parent inspects what is left.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes two outputs part-way and is then signalled.
            kavhost::removeTemporaryFilesOnSignals();
            kavServices v{};
            kavhost::installDataServices(v);
            for (const char *member : {"kpiout", "decout"}) {
                kavDataSet *ds = kavhost::openCsvOutput({"OUT", member, ""}, dir.string(), nullptr);
                kavOutput *out = nullptr;
                v.output.dsCreate(ds, 1, 0, &out);
                double value = 1;
                kavVarDesc d;
                v.output.dsVarInit(&d);
                std::memcpy(d.name, "v", 1);
                d.nameWidth = 1;
                // The variable is bound to the address of value, 8 bytes long; dsWrite below is
                // passed no data of its own, so value is kept in scope until then.
                v.output.dsDefine(out, &d, 0, &value, 8, 0, 0);
                v.output.dsOpenOut(out);
                v.output.dsWrite(out, 0);
            }
            // Makes sure there is something to clean up; otherwise the final check would pass
            // without proving anything. Exit codes 3 and 4 are normal exits, so either one fails
            // the WIFSIGNALED check in the parent. _exit also keeps the child from running the
            // test program's exit handlers.
            if (temporaryFiles(dir).size() != 2) _exit(3);
            raise(sig);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must die of the signal itself: a handler that cleaned up and then called exit
        // would hide from the parent why the process ended.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(temporaryFiles(dir).empty()) << ::testing::PrintToString(temporaryFiles(dir));
    }
}

TEST_F(RunDir, TheNextWriteRemovesTheTemporaryFilesOfProcessesThatNoLongerRun) {
    pid_t gone = fork(); // a process that has ended
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    // Until it is waited for, an ended child remains as a zombie and its process number is still
    // taken.
    waitpid(gone, nullptr, 0);
    // The parent of the test process serves as a writer that is still running.
    const std::string dead = std::to_string(gone), alive = std::to_string(getppid());
    // The number before the last one is the writer's process: for process 4242 the first name is
    // .kpiout.csv.4242.1.tmp.
    const std::vector<std::string> left = {"." + std::string("kpiout.csv.") + dead + ".1.tmp",
                                           ".kpiout.labels.csv." + dead + ".2.tmp"};
    const std::vector<std::string> kept = {".decout.csv." + alive + ".3.tmp", // its writer still runs
                                           ".notes.txt." + dead + ".4.tmp",   // not a data set's
                                           "kpiout.csv." + dead + ".5.tmp"};  // not hidden
    for (const auto &f : left) write(f, "half");
    for (const auto &f : kept) write(f, "other");
    // The step writes msgout while the leftovers belong to kpiout, so the cleanup has to cover the
    // directory and not only the data set being written.
    write("prog.kav", "PROC KAV CONFIG=nothing MSGOUT=msgout; RUN;\n");
    write("nothing.csv", "param,value\n");
    // The status is not looked at; that msgout.csv exists at the end shows that a write took
    // place.
    kav("run prog.kav --quiet");
    for (const auto &f : left) EXPECT_FALSE(fs::exists(dir / f)) << f;
    for (const auto &f : kept) EXPECT_TRUE(fs::exists(dir / f)) << f;
    EXPECT_TRUE(fs::exists(dir / "msgout.csv"));
}

TEST_F(RunDir, KilledRunsLeaveNoTemporaryFiles) {
    // Whenever the signal comes, nothing is left beside the outputs.
    std::string gen = "/usr/bin/python3 " + shellQuote(std::string(KAV_SOURCE_DIR) + "/tools/kav-gen") +
                      " " + shellQuote((dir / "case").string()) +
                      " --seed 5 --items 150 --locations 12 --weeks 20 --groups 20 > /dev/null";
    ASSERT_EQ(kavtest::runCommand(gen).status, 0);
    fs::create_directories(dir / "case" / "out");
    // exec replaces the shell with kav, so the process number returned by fork is that of kav and
    // the signal reaches it directly.
    const std::string run = "cd " + shellQuote((dir / "case").string()) + " && exec " +
                            shellQuote(KAV_EXE_PATH) + " run program.kav --quiet";
    for (int i = 0; i < 8; ++i) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", run.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // The delays grow from 5 ms to 68 ms in steps of 9 ms, so the signals arrive at different
        // points of the run.
        usleep(static_cast<useconds_t>(5000 + 9000 * i));
        // Odd rounds send SIGINT, even ones SIGTERM. If the run has already ended, its number is
        // still reserved because it has not been waited for, so the signal cannot hit another
        // process.
        kill(child, i % 2 ? SIGINT : SIGTERM);
        waitpid(child, nullptr, 0);
        // Checked in every round, because a later run removes the files of dead processes and
        // would cover up what an earlier one left.
        EXPECT_TRUE(temporaryFiles(dir / "case" / "out").empty())
            << "after " << i << ": " << ::testing::PrintToString(temporaryFiles(dir / "case" / "out"));
    }
}

} // namespace
