// The optional progress service: a host without it runs the module just the
// same; with it, the module reports every read loop (a few calls, not one per
// observation) and every evaluated candidate of the searches and evaluation
// runs, without changing any output or log line; the terminal's progress
// line appears only after its delay, gives way to log lines and is cleared.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/datasets.h"
#include "host/observer.h"
#include "host/program.h"
#include "host/progress_line.h"
#include "host/runtime.h"
#include "kav/host_abi.h"
#include "support/shell.h"

// Runs copies of the bundled example in the host twice, first without the progress service and
// then with it and a recording observer, and compares log lines and output files. exampleCase
// prepares a directory, and runCase runs the program there, collects the results and empties the
// out directory, so that both runs start alike. The observer's reports are then checked for their
// order and totals. The terminal line is tested apart from the module: the tests call its observer
// methods directly and read back what it wrote to an in-memory stream.
extern "C" const kavImageInfo *mcn_main(const kavServices *, void *);

namespace fs = std::filesystem;

namespace {

// Keeps the reports in arrival order, so the tests can check the sequence as well as the final
// value. ASSERT_TRUE is usable in readProgress because that method returns void; on failure it
// returns before storing anything.
struct Recorder : kavhost::StepObserver {
    std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> reads; // by data set
    std::vector<std::pair<int64_t, int64_t>> search;
    void readProgress(kavDataSet *ds, int64_t read, int64_t total) override {
        kavhost::DataSetInfo info;
        ASSERT_TRUE(kavhost::dataSetInfo(ds, &info));
        reads[info.display].emplace_back(read, total);
    }
    void searchProgress(int64_t done, int64_t total) override { search.emplace_back(done, total); }
};

std::string readFile(const fs::path &p) { return kavtest::readFile(p.string()); }

// A copy of the bundled example with some settings replaced.
fs::path exampleCase(const std::string &name, const std::map<std::string, std::string> &config) {
    fs::path dir = kavtest::emptyDir((fs::path(KAV_BINARY_DIR) / "progress-runs" / name).string());
    fs::create_directories(dir / "out");
    kavtest::copyExample(dir.string());
    std::istringstream in(readFile(dir / "config.csv"));
    std::string line, out;
    // The header line is copied unconditionally, so it is never matched against the names of the
    // settings.
    std::getline(in, line);
    out = line + "\n";
    // The text before the first comma is the setting's name. Lines whose name is in config are
    // dropped here and appended below with the new value, so a setting appears once; one that the
    // example lacks is simply added.
    while (std::getline(in, line))
        if (!config.count(line.substr(0, line.find(',')))) out += line + "\n";
    for (const auto &[k, v] : config) out += k + "," + v + "\n";
    std::ofstream(dir / "config.csv") << out;
    std::string program = readFile(dir / "program.kav");
    const std::string last = "TRVOUT=out.trvout;";
    // The example's program must contain this exact text: otherwise find returns npos and replace
    // throws std::out_of_range. The two added options make the run write more outputs to compare.
    program.replace(program.find(last), last.size(),
                    "TRVOUT=out.trvout SOLOUT=out.solout TGTOUT=out.tgtout;");
    std::ofstream(dir / "program.kav") << program;
    return dir;
}

struct RunResult {
    std::vector<std::string> log;
    std::map<std::string, std::string> outputs;
};

// The program is named by a relative path, so the process's working directory is moved to dir for
// the run and put back afterwards. The observer may be null. Failures are reported with EXPECT
// because ASSERT cannot be used in a function that returns a value.
RunResult runCase(const fs::path &dir, bool progressService, kavhost::StepObserver *observer) {
    kavhost::Runtime rt;
    rt.setQuiet(true);
    rt.setProgressService(progressService);
    std::string error;
    EXPECT_TRUE(rt.useModule(mcn_main, &error)) << error;
    if (observer) rt.addObserver(observer);
    fs::path cwd = fs::current_path();
    fs::current_path(dir);
    kavhost::ProgramResult r = kavhost::runProgram(rt, "program.kav");
    fs::current_path(cwd);
    EXPECT_EQ(r.exitStatus, 0);
    RunResult out;
    out.log = rt.logLines();
    for (const auto &f : fs::directory_iterator(dir / "out"))
        out.outputs[f.path().filename().string()] = readFile(f.path());
    // Done after the files have been read into the result: the next run in this directory must not
    // find, or be credited with, the outputs of this one.
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    return out;
}

TEST(ProgressService, AHostWithoutItRunsTheModuleAlikeAndReportingChangesNothing) {
    struct Case {
        const char *name;
        std::map<std::string, std::string> config;
        int64_t candidates; // the total the search ends with
    };
    // A total of -1 leaves the final count unchecked. Splitting the problem does not change the
    // total: ONE_SPOT ends at 48 with and without SPLIT_PROBLEM.
    const Case cases[] = {
        {"nspot", {}, -1},
        {"onespot", {{"OPT_TYPE", "ONE_SPOT"}}, 48},
        {"sofp", {{"OPT_TYPE", "S_OF_P"}, {"SPOTSNUMBER", "2"}}, 66},
        {"onespot-split", {{"OPT_TYPE", "ONE_SPOT"}, {"SPLIT_PROBLEM", "1"}}, 48},
        {"sofp-split", {{"OPT_TYPE", "S_OF_P"}, {"SPOTSNUMBER", "3"}, {"SPLIT_PROBLEM", "1"}}, 220},
        {"support", {{"OPT_TYPE", "ONE_SPOT"}, {"VEHICLETYPE", "SUPPORTONLY"}}, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = exampleCase(c.name, c.config);
        RunResult without = runCase(dir, false, nullptr);
        Recorder rec;
        RunResult with = runCase(dir, true, &rec);
        EXPECT_EQ(with.log, without.log);
        EXPECT_EQ(with.outputs, without.outputs);
        // Two empty maps would also compare equal, so the run must have written something.
        EXPECT_FALSE(with.outputs.empty());

        // Each read loop reports at its end; 2600 observations give no
        // report before that.
        ASSERT_TRUE(rec.reads.count("WORK.ILTINFO"));
        EXPECT_EQ(rec.reads["WORK.ILTINFO"],
                  (std::vector<std::pair<int64_t, int64_t>>{{2600, 2600}}));
        EXPECT_EQ(rec.reads["WORK.ITEMS"], (std::vector<std::pair<int64_t, int64_t>>{{40, 40}}));

        // The search: 0 before the first candidate, then one report per
        // candidate, never beyond the total, ending at it.
        ASSERT_FALSE(rec.search.empty());
        EXPECT_EQ(rec.search.front().first, 0);
        // Report i must carry exactly i, which rules out skipped and repeated candidates. A search
        // of 48 candidates therefore gives 49 reports, 0 to 48.
        for (size_t i = 1; i < rec.search.size(); ++i) {
            EXPECT_EQ(rec.search[i].first, static_cast<int64_t>(i));
            EXPECT_LE(rec.search[i].first, rec.search[i].second);
        }
        EXPECT_EQ(rec.search.back().first, rec.search.back().second);
        if (c.candidates >= 0) {
            EXPECT_EQ(rec.search.back().second, c.candidates);
        }
    }
}

TEST(ProgressService, AbsentWhenTheVectorEndsBeforeIt) {
    kavhost::Runtime rt;
    EXPECT_TRUE(KAV_HAS_PROGRESS(rt.services()));
    rt.setProgressService(false);
    // Switching the service off shortens the size stated in the vector, and KAV_HAS_PROGRESS must
    // then be false; switching it on again must bring back a callable function.
    EXPECT_EQ(rt.services()->size, KAV_SERVICES_BASE_SIZE);
    EXPECT_FALSE(KAV_HAS_PROGRESS(rt.services()));
    rt.setProgressService(true);
    EXPECT_TRUE(KAV_HAS_PROGRESS(rt.services()));
    EXPECT_NE(rt.services()->progress.progressSearch, nullptr);
}

struct Terminal {
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    ~Terminal() {
        std::fclose(f);
        std::free(data);
    }
    std::string text() {
        std::fflush(f);
        return std::string(data, size);
    }
};

TEST(ProgressLine, AppearsAfterItsDelayGivesWayToLogLinesAndIsCleared) {
    kavhost::StepSource source;
    source.firstLine = 4;
    {
        Terminal t;
        kavhost::ProgressLine line(t.f, std::chrono::hours(1));
        line.stepStarted(source);
        line.searchProgress(3, 10);
        line.stepEnded(0);
        EXPECT_EQ(t.text(), "") << "a short step shows no line";
    }
    Terminal t;
    // With no delay and no interval, each progress call draws at once, which makes the output
    // predictable.
    kavhost::ProgressLine line(t.f, std::chrono::seconds(0), std::chrono::seconds(0));
    line.stepStarted(source);
    kavhost::Runtime rt;
    kavDataSet *ds = kavhost::memoryInput("a\n1\n", "WORK.ILTINFO");
    line.readProgress(ds, 4096, 10000);
    EXPECT_EQ(t.text(), "\rkav: step 1 (line 4): reading WORK.ILTINFO, 4096 of 10000 observations\033[K");
    line.beforeStandardError();
    // A carriage return followed by the escape sequence that erases to the end of the line: the
    // log message then starts on an empty line.
    EXPECT_EQ(t.text().substr(t.text().size() - 4), "\r\033[K");
    line.searchProgress(0, 48);
    line.searchProgress(12, 48);
    std::string shown = line.text(kavhost::ProgressLine::Clock::now());
    // rfind with position 0 matches at the start only, so this is a prefix test and whatever
    // follows the text is left open.
    EXPECT_EQ(shown.rfind("kav: step 1 (line 4): search, 12 of 48 candidates, 0:00 elapsed, about 0:00 left", 0),
              0u)
        << shown;
    // Three draws: one for the read report and two for the search reports. The clearing before the
    // log line is not counted.
    long draws = line.draws();
    line.stepEnded(0);
    EXPECT_EQ(t.text().substr(t.text().size() - 4), "\r\033[K");
    EXPECT_EQ(draws, 3);
    kavhost::releaseAll();
}

TEST(ProgressLine, RedrawsAtMostEveryInterval) {
    Terminal t;
    kavhost::ProgressLine line(t.f, std::chrono::seconds(0), std::chrono::hours(1));
    line.stepStarted(kavhost::StepSource{});
    // The first call draws because the delay is zero; the other 100000 fall within the hour's
    // interval and draw nothing.
    for (int i = 0; i <= 100000; ++i) line.searchProgress(i, 100000);
    EXPECT_EQ(line.draws(), 1);
}

TEST(ProgressLine, Durations) {
    // Hours appear only when needed, with the minutes then padded to two digits: 43203 seconds
    // give 12:00:03. The fraction of 65.4 is not shown, and a negative duration is shown as zero.
    EXPECT_EQ(kavhost::formatDuration(0), "0:00");
    EXPECT_EQ(kavhost::formatDuration(65.4), "1:05");
    EXPECT_EQ(kavhost::formatDuration(3600 * 12 + 3), "12:00:03");
    EXPECT_EQ(kavhost::formatDuration(-1), "0:00");
}

} // namespace
