// Out of memory at every stage of a run: whole programs run under many
// memory limits, from one that leaves no room to start to one that fits the
// whole run. Every run ends either successfully or out of memory with an
// error line that says so; none crashes, ends with another status or keeps
// memory after its step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/program.h"
#include "support/shell.h"
#include "support/testhost.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path &p) { return kavtest::readFile(p.string()); }

// A case of tests/runs copied to the build directory, with its program's
// output library pointed at the copy.
struct Case {
    fs::path dir;
    std::string program;
};

// "generated": a case of kav-gen large enough that the search and the split
// runs take more memory than the readers before them.
Case copyCase(const std::string &name) {
    Case c;
    const fs::path source = fs::path(KAV_SOURCE_DIR) / "tests" / "runs" / name;
    c.dir = fs::path(KAV_BINARY_DIR) / "memory-sweep" / name;
    if (name == "generated") {
        fs::remove_all(c.dir);
        fs::create_directories(c.dir.parent_path());
        std::string cmd = "/usr/bin/python3 '" + std::string(KAV_SOURCE_DIR) + "/tools/kav-gen' '" +
                          c.dir.string() + "' --seed 21 --items 60 --locations 6 --weeks 8 --groups 12 "
                          "--opt-type S_OF_P --split 1 --initial-assignments --vehicles "
                          "--vehicle-type PRICEANDSUPPORT --share-model --cross-effects > /dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        fs::create_directories(c.dir / "out");
    } else {
        kavtest::copyRunCase(source.string(), c.dir.string());
    }
    c.program = readFile(c.dir / "program.kav");
    const std::string lib = "LIBNAME out 'out';";
    size_t at = c.program.find(lib);
    if (at != std::string::npos)
        c.program.replace(at, lib.size(), "LIBNAME out '" + (c.dir / "out").string() + "';");
    return c;
}

struct Outcome {
    kavhost::ProgramResult result;
    std::vector<std::string> log;
    uint64_t bytesAfter = 0;
};

Outcome runCase(kavtest::TestHost &host, const Case &c, uint64_t limit) {
    kavhost::Runtime &rt = host.runtime();
    rt.setLibrary("WORK", c.dir.string());
    rt.setMemoryLimit(limit);
    host.clearLog();
    Outcome o;
    o.result = kavhost::runProgramText(rt, c.program, "program.kav");
    o.log = host.log();
    o.bytesAfter = rt.bytesInUse();
    rt.setMemoryLimit(0);
    return o;
}

bool hasLine(const std::vector<std::string> &log, const std::string &piece) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string &l) { return l.find(piece) != std::string::npos; });
}

// The limits that refuse, one after the other, every allocation of the run
// that raised the bytes it held to a new peak: each such allocation is then
// the first one refused. Together they reach every point of the run where a
// memory limit can make it fail; and the peak itself, which fits it all.
std::vector<uint64_t> sweepLimits(const std::vector<uint64_t> &peaksBefore, uint64_t peak) {
    std::vector<uint64_t> limits;
    for (uint64_t p : peaksBefore) limits.push_back(p == 0 ? 1 : p); // 0 would be no limit
    limits.push_back(peak);
    std::sort(limits.begin(), limits.end());
    limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
    return limits;
}

class MemorySweep : public ::testing::TestWithParam<const char *> {};

TEST_P(MemorySweep, EveryRunEndsSuccessfullyOrOutOfMemoryWithAnErrorLine) {
    kavtest::TestHost host;
    Case c = copyCase(GetParam());

    host.runtime().resetPeakBytes();
    host.runtime().recordPeaks(true);
    Outcome free = runCase(host, c, 0);
    host.runtime().recordPeaks(false);
    ASSERT_EQ(free.result.exitStatus, 0) << ::testing::PrintToString(free.log);
    const uint64_t peak = host.runtime().peakBytesInUse();
    const std::vector<uint64_t> limits = sweepLimits(host.runtime().recordedPeaks(), peak);
    ASSERT_GT(limits.size(), 20u);

    int succeeded = 0, outOfMemory = 0, notStarted = 0, moduleSilent = 0;
    for (uint64_t limit : limits) {
        SCOPED_TRACE("memory limit " + std::to_string(limit));
        Outcome o = runCase(host, c, limit);
        ASSERT_EQ(o.result.steps.size(), 1u);
        const kavhost::StepOutcome &step = o.result.steps[0];
        EXPECT_EQ(o.bytesAfter, 0u);
        const std::string limitLine = "ERROR: The step ran out of memory: an allocation of ";
        const std::string limitText = "would have passed the memory limit of " +
                                      std::to_string(limit) + " bytes";
        if (step.status == "STATUS=KAVRC_SUCCESSFUL ") {
            ++succeeded;
            EXPECT_EQ(o.result.exitStatus, 0);
            EXPECT_FALSE(hasLine(o.log, limitLine));
            continue;
        }
        EXPECT_TRUE(step.outOfMemory);
        EXPECT_EQ(o.result.exitStatus, 1) << ::testing::PrintToString(o.log);
        EXPECT_TRUE(hasLine(o.log, limitLine) && hasLine(o.log, limitText))
            << ::testing::PrintToString(o.log);
        EXPECT_EQ(std::count_if(o.log.begin(), o.log.end(),
                                [&](const std::string &l) { return l.rfind(limitLine, 0) == 0; }),
                  1);
        if (step.status.empty()) {
            // Not even the run's first records fitted.
            ++notStarted;
            EXPECT_EQ(step.endCode, 1016);
            EXPECT_TRUE(hasLine(o.log, "out of memory before the step could start, end code 1016"));
            continue;
        }
        ++outOfMemory;
        EXPECT_EQ(step.status, "STATUS=KAVRC_OUTOFMEMORY ") << ::testing::PrintToString(o.log);
        // Some allocations end the run with no message of the module's own:
        // the host's line is then the only word of it.
        if (std::count_if(o.log.begin(), o.log.end(),
                          [](const std::string &l) { return l.rfind("ERROR: ", 0) == 0; }) == 1)
            ++moduleSilent;
    }
    // The sweep reached every kind of ending.
    EXPECT_GT(notStarted, 0);
    EXPECT_GT(outOfMemory, 15);
    EXPECT_GT(succeeded, 0);
    if (std::string(GetParam()) == "generated") {
        EXPECT_GT(moduleSilent, 0);
    }
}

// A search on worker threads under every limit from its first record to
// its peak: a run that gets less room runs fewer workers (or none but the
// step's own thread) and writes the same bytes as the run without a limit;
// a run that cannot go on ends out of memory and says so.
TEST(MemorySweepThreads, FewerWorkersGiveTheSameOutputsOrTheRunSaysItRanOut) {
    kavtest::TestHost host;
    Case c = copyCase("nspot_everything");
    host.runtime().setOption("THREADS", "4");
    host.runtime().resetPeakBytes();
    host.runtime().recordPeaks(true);
    Outcome free = runCase(host, c, 0);
    host.runtime().recordPeaks(false);
    ASSERT_EQ(free.result.exitStatus, 0) << ::testing::PrintToString(free.log);
    const std::string decisions = readFile(c.dir / "out" / "decout.csv");
    const std::string kpis = readFile(c.dir / "out" / "kpiout.csv");
    const std::string weeks = readFile(c.dir / "out" / "ildpout.csv");
    const uint64_t peak = host.runtime().peakBytesInUse();
    std::vector<uint64_t> limits = sweepLimits(host.runtime().recordedPeaks(), peak);
    // Limits between the peaks too, where a worker's state is the one that
    // does not fit.
    for (uint64_t step = peak / 16, l = peak / 2; l < peak; l += step) limits.push_back(l);
    std::sort(limits.begin(), limits.end());
    int succeeded = 0, outOfMemory = 0;
    for (uint64_t limit : limits) {
        SCOPED_TRACE("memory limit " + std::to_string(limit));
        fs::remove_all(c.dir / "out");
        fs::create_directories(c.dir / "out");
        Outcome o = runCase(host, c, limit);
        ASSERT_EQ(o.result.steps.size(), 1u);
        EXPECT_EQ(o.bytesAfter, 0u);
        const kavhost::StepOutcome &step = o.result.steps[0];
        if (step.status == "STATUS=KAVRC_SUCCESSFUL ") {
            ++succeeded;
            EXPECT_EQ(readFile(c.dir / "out" / "decout.csv"), decisions);
            EXPECT_EQ(readFile(c.dir / "out" / "kpiout.csv"), kpis);
            EXPECT_EQ(readFile(c.dir / "out" / "ildpout.csv"), weeks);
            continue;
        }
        ++outOfMemory;
        EXPECT_TRUE(step.outOfMemory);
        EXPECT_TRUE(hasLine(o.log, "ERROR: The step ran out of memory"))
            << ::testing::PrintToString(o.log);
    }
    EXPECT_GT(succeeded, 1) << limits.size() << " limits";
    EXPECT_GT(outOfMemory, 10) << limits.size() << " limits";
}

// Grid points, split runs (SPLIT_PROBLEM 1 and 2) and initial assignments.
INSTANTIATE_TEST_SUITE_P(Runs, MemorySweep,
                         ::testing::Values("sofp_split", "split_by_hand", "onespot_split2_cross",
                                           "sofp_vehicles", "generated"),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
