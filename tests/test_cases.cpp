// Whole runs of `kav` on cases written by the generator: every knob
// combination must run to a successful status.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

using kavtest::CommandResult;
using kavtest::runCommand;
using kavtest::shellQuote;

// Emptying the directory on each run keeps an old out/kav.log from satisfying the status check.
fs::path scratchDir(const std::string &name) {
    return kavtest::emptyDir((fs::path(KAV_BINARY_DIR) / "test-cases" / name).string());
}

struct GenCase {
    const char *name;
    // Extra generator options as shell text. They are inserted unquoted because one string holds
    // several words.
    const char *knobs;
};

// Small problems, so that a few dozen run in seconds.
const GenCase kCases[] = {
    {"nspot_plain", "--opt-type N_SPOT"},
    {"onespot_plain", "--opt-type ONE_SPOT"},
    {"sofp_plain", "--opt-type S_OF_P --spots 2"},
    {"nspot_vehicles", "--opt-type N_SPOT --vehicles --vehicle-type PRICEANDSUPPORT"},
    {"supportonly", "--opt-type N_SPOT --vehicles --vehicle-type SUPPORTONLY"},
    {"initial_assignments", "--vehicles --initial-assignments --vehicle-type PRICEANDSUPPORT"},
    {"share_model", "--share-model"},
    {"cross_effects", "--cross-effects"},
    {"costs_by_week", "--costs-by-week"},
    {"vendor_tiers", "--vendor-tiers"},
    {"vat_inventory", "--vat --inventory"},
    {"margin_objective", "--objective MARGIN --targets 5"},
    {"units_objective", "--objective UNITSSOLD --targets 2"},
    {"non_original", "--non-original --items 20"},
    {"everything", "--share-model --cross-effects --vehicles --initial-assignments "
                   "--costs-by-week --vendor-tiers --vat --vehicle-type PRICEANDSUPPORT"},
    {"split_onespot", "--opt-type ONE_SPOT --split 1"},
    {"split_sofp", "--opt-type S_OF_P --split 1 --spots 2"},
    {"no_groups", "--groups 0"},
};

// Each parameter pairs a case with a seed; 18 cases and 2 seeds give 36 tests.
class GeneratedCase : public ::testing::TestWithParam<std::tuple<GenCase, int>> {};

TEST_P(GeneratedCase, RunsToSuccess) {
    const GenCase &c = std::get<0>(GetParam());
    int seed = std::get<1>(GetParam());
    // The seed is part of the directory name, as in nspot_plain_1, so the two runs of one case do
    // not overwrite each other's files.
    fs::path dir = scratchDir(std::string(c.name) + "_" + std::to_string(seed));
    // The base options keep the problem small. The knobs come last and may repeat one of them:
    // non_original passes --items 12 and then --items 20.
    std::string gen = "python3 " + shellQuote(std::string(KAV_SOURCE_DIR) + "/tools/kav-gen") +
                      " " + shellQuote(dir.string()) + " --seed " + std::to_string(seed) +
                      " --items 12 --locations 3 --weeks 5 --groups 5 --grid-points 3 " +
                      c.knobs;
    CommandResult g = runCommand(gen);
    // Without a generated program there is nothing to run, so the test stops here and shows the
    // generator's output.
    ASSERT_EQ(g.status, 0) << gen << "\n" << g.output;
    // The program and log paths are relative, hence the cd into the case directory.
    std::string run = "cd " + shellQuote(dir.string()) + " && " +
                      shellQuote(KAV_EXE_PATH) + " run program.kav --quiet --log out/kav.log";
    CommandResult r = runCommand(run);
    // Read before the checks so that a failing exit status can show the log too.
    const std::string logText = kavtest::readFile((dir / "out" / "kav.log").string());
    EXPECT_EQ(r.status, 0) << run << "\n" << r.output << "\n" << logText;
    // The exit status alone is not enough; the log must also carry the success status.
    EXPECT_NE(logText.find("STATUS=KAVRC_SUCCESSFUL"), std::string::npos) << logText;
}

INSTANTIATE_TEST_SUITE_P(Knobs, GeneratedCase,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(1, 2)),
                         [](const auto &info) {
                             // Test names may hold just letters, digits and underscores, so names
                             // in kCases must keep to these. The first case becomes
                             // nspot_plain_seed1.
                             return std::string(std::get<0>(info.param).name) + "_seed" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
