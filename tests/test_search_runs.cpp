// Whole runs of `kav` on the committed programs of tests/runs: every output
// data set and the log's error and warning lines are compared with the
// case's expected files (see tests/runs/README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/loglines.h"
#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

using kavtest::readLines;

std::vector<std::string> splitCells(const std::string &line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, ',')) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.push_back("");
    return cells;
}

// Compares an output CSV with its expected file: the same header, the same
// number of rows, empty cells in the same places and numbers within a
// relative 1e-9.
void compareTable(const fs::path &expected, const fs::path &actual) {
    SCOPED_TRACE(actual.filename().string());
    ASSERT_TRUE(fs::exists(actual)) << "no output " << actual;
    std::vector<std::string> want = readLines(expected), got = readLines(actual);
    ASSERT_FALSE(want.empty());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], want[0]);
    ASSERT_EQ(got.size(), want.size()) << "rows";
    for (size_t r = 1; r < want.size(); ++r) {
        std::vector<std::string> w = splitCells(want[r]), g = splitCells(got[r]);
        ASSERT_EQ(g.size(), w.size()) << "row " << r;
        for (size_t c = 0; c < w.size(); ++c) {
            if (w[c].empty()) {
                EXPECT_TRUE(g[c].empty()) << "row " << r << " column " << c << ": " << g[c];
                continue;
            }
            ASSERT_FALSE(g[c].empty()) << "row " << r << " column " << c;
            double a = std::strtod(w[c].c_str(), nullptr), b = std::strtod(g[c].c_str(), nullptr);
            EXPECT_NEAR(b, a, 1e-9 * std::fmax(1.0, std::fabs(a)))
                << "row " << r << " column " << c;
        }
    }
}

class SearchRun : public ::testing::TestWithParam<const char *> {};

// Runs a copy of the case (without its expected outputs) in dir, with the
// extra arguments; the outputs and the log land in dir/out.
void runCase(const fs::path &source, const fs::path &dir, const std::string &extra) {
    kavtest::copyRunCase(source.string(), dir.string());
    kavtest::CommandResult r =
        kavtest::runCommand("cd " + kavtest::shellQuote(dir.string()) + " && " +
                            kavtest::shellQuote(KAV_EXE_PATH) +
                            " run program.kav --quiet --log out/kav.log" + extra);
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_P(SearchRun, OutputsAndLogAsExpected) {
    const std::string name = GetParam();
    const fs::path source = fs::path(KAV_SOURCE_DIR) / "tests" / "runs" / name;
    const fs::path dir = fs::path(KAV_BINARY_DIR) / "search-runs" / name;
    runCase(source, dir, "");

    // Every output data set, and no others.
    const fs::path expected = source / "expected";
    std::set<std::string> wantOutputs, gotOutputs;
    for (const auto &e : fs::directory_iterator(expected))
        if (e.path().extension() == ".csv") wantOutputs.insert(e.path().filename().string());
    for (const auto &e : fs::directory_iterator(dir / "out")) {
        std::string file = e.path().filename().string();
        if (e.path().extension() == ".csv" && file.find(".labels.") == std::string::npos)
            gotOutputs.insert(file);
    }
    EXPECT_EQ(gotOutputs, wantOutputs);
    for (const std::string &file : wantOutputs) compareTable(expected / file, dir / "out" / file);

    // The log's errors and warnings, in order.
    std::vector<std::string> log = readLines(dir / "out" / "kav.log");
    EXPECT_EQ(kavtest::errorAndWarningLines(log), readLines(expected / "log.txt"));

    // Notes the case names must appear in this order.
    if (fs::exists(expected / "notes.txt")) {
        size_t at = 0;
        for (const std::string &note : readLines(expected / "notes.txt")) {
            while (at < log.size() && log[at] != note) ++at;
            EXPECT_LT(at, log.size()) << "note missing or out of order: " << note;
            if (at < log.size()) ++at;
        }
    }
    bool success = false;
    for (const std::string &line : log)
        success = success || line.find("STATUS=KAVRC_SUCCESSFUL") != std::string::npos;
    EXPECT_TRUE(success);
}

// The bytes of every file a run leaves in out/, by name.
std::vector<std::pair<std::string, std::string>> outputBytes(const fs::path &out) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &e : fs::directory_iterator(out))
        files.emplace_back(e.path().filename().string(), kavtest::readFile(e.path().string()));
    std::sort(files.begin(), files.end());
    return files;
}

TEST_P(SearchRun, EveryThreadCountGivesTheSameBytes) {
    const std::string name = GetParam();
    const fs::path source = fs::path(KAV_SOURCE_DIR) / "tests" / "runs" / name;
    std::vector<std::pair<std::string, std::string>> first;
    for (int threads : {1, 2, 7}) {
        const fs::path dir =
            fs::path(KAV_BINARY_DIR) / "search-runs-threads" / (name + "-" + std::to_string(threads));
        runCase(source, dir, " --threads " + std::to_string(threads));
        auto files = outputBytes(dir / "out");
        if (threads == 1) {
            first = files;
            EXPECT_GT(first.size(), 2u);
            continue;
        }
        ASSERT_EQ(files.size(), first.size()) << threads << " threads";
        for (size_t k = 0; k < files.size(); ++k) {
            EXPECT_EQ(files[k].first, first[k].first);
            EXPECT_TRUE(files[k].second == first[k].second)
                << files[k].first << " differs with " << threads << " threads";
        }
    }
}

const char *const kCases[] = {
    // Worked out by hand (expected/README.md).
    "nspot_by_hand", "sofp_by_hand", "split_by_hand", "nspot_empty_pass",
    // Regression files, checked for plausibility when they were made.
    "onespot_share", "onespot_support", "onespot_split2_cross", "nspot_cross_costs",
    "nspot_support", "nspot_everything", "sofp_vehicles", "sofp_priceandsupport", "sofp_split",
};

INSTANTIATE_TEST_SUITE_P(Programs, SearchRun, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param); });

} // namespace
