// Whole runs inside the process, as the Python package makes them: inputs
// from columns in memory beside a CSV library, outputs kept in memory unless
// the request maps their library, and two runs from two threads giving what
// two runs one after the other give.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "host/embedded_run.h"

namespace fs = std::filesystem;

namespace {

// Builds the request for the promo example: the program and most inputs come from files, while
// WORK.LOCATIONS is a column in memory. Each call makes its own frame, so two requests share no
// data.
kavhost::EmbeddedRequest promoRequest() {
    kavhost::EmbeddedRequest r;
    const fs::path promo = fs::path(KAV_SOURCE_DIR) / "examples" / "promo";
    r.program = (promo / "program.kav").string();
    r.programIsPath = true;
    r.modulePath = KAV_MODULE_PATH;
    r.work = promo.string(); // inputs from the example's files
    auto locations = std::make_shared<kavhost::frames::Frame>();
    locations->rows = 5;
    locations->columns.push_back({"loc", false, {1, 2, 3, 4, 5}, {}, 0});
    r.frames["WORK.LOCATIONS"] = locations;
    return r;
}

// Compares the exit status, the log line by line and every output value. The size check is fatal
// because the loop indexes both lists by the length of the first.
void expectSameRun(const kavhost::EmbeddedResult &a, const kavhost::EmbeddedResult &b) {
    ASSERT_TRUE(a.moduleLoaded && b.moduleLoaded);
    EXPECT_EQ(a.program.exitStatus, b.program.exitStatus);
    EXPECT_EQ(a.log, b.log);
    ASSERT_EQ(a.outputs.size(), b.outputs.size());
    for (size_t i = 0; i < a.outputs.size(); ++i) {
        EXPECT_EQ(a.outputs[i].dataSet, b.outputs[i].dataSet);
        EXPECT_EQ(a.outputs[i].contents.names, b.outputs[i].contents.names);
        EXPECT_EQ(a.outputs[i].contents.rows.size(), b.outputs[i].contents.rows.size());
        // A different number of rows has been reported just before without stopping, so the loop
        // stays within the shorter of the two.
        for (size_t r = 0; r < a.outputs[i].contents.rows.size() && r < b.outputs[i].contents.rows.size(); ++r)
            for (size_t k = 0; k < a.outputs[i].contents.rows[r].size(); ++k) {
                double x = a.outputs[i].contents.rows[r][k], y = b.outputs[i].contents.rows[r][k];
                // A missing value may be a NaN, which is not equal to itself; x != x is true for
                // NaN alone, so two of them count as the same.
                EXPECT_TRUE(x == y || (x != x && y != y)) << a.outputs[i].dataSet << " row " << r;
            }
    }
}

TEST(EmbeddedRun, OutputsOfLibrariesTheRequestDoesNotMapAreKeptInMemory) {
    kavhost::EmbeddedResult r = kavhost::runEmbedded(promoRequest());
    ASSERT_TRUE(r.moduleLoaded) << r.moduleError;
    EXPECT_EQ(r.program.exitStatus, 0);
    std::vector<std::string> members;
    for (const auto &o : r.outputs) members.push_back(o.member);
    EXPECT_EQ(members, (std::vector<std::string>{"decout", "trvout", "kpiout", "ildpout", "msgout"}));
    // The positions 2 and 3 rely on the order checked above: kpiout is third and ildpout fourth.
    EXPECT_EQ(r.outputs[2].contents.labels[0], "Base Revenue");
    EXPECT_EQ(r.outputs[3].contents.rows.size(), 2600u);
    EXPECT_FALSE(fs::exists(fs::path(KAV_SOURCE_DIR) / "examples" / "promo" / "out"));
}

TEST(EmbeddedRun, TwoRunsFromTwoThreadsGiveWhatTheyGiveAlone) {
    kavhost::EmbeddedRequest small = promoRequest();
    kavhost::EmbeddedRequest other = promoRequest();
    other.memoryLimit = 20000; // ends out of memory: a different run
    const kavhost::EmbeddedResult alone1 = kavhost::runEmbedded(small);
    const kavhost::EmbeddedResult alone2 = kavhost::runEmbedded(other);
    // The status 1 proves that the memory limit took effect, so the threads really run two
    // different requests.
    EXPECT_EQ(alone2.program.exitStatus, 1);
    kavhost::EmbeddedResult together1, together2;
    // Each thread writes a result of its own, and the results are read only after both joins.
    std::thread t1([&] { together1 = kavhost::runEmbedded(small); });
    std::thread t2([&] { together2 = kavhost::runEmbedded(other); });
    t1.join();
    t2.join();
    expectSameRun(alone1, together1);
    expectSameRun(alone2, together2);
}

TEST(EmbeddedRun, AModuleThatCannotBeLoadedSaysWhy) {
    kavhost::EmbeddedRequest r = promoRequest();
    r.modulePath = "/nonexistent/liboxlkav.so";
    kavhost::EmbeddedResult res = kavhost::runEmbedded(r);
    EXPECT_FALSE(res.moduleLoaded);
    EXPECT_NE(res.moduleError.find("cannot load the module /nonexistent/liboxlkav.so"), std::string::npos);
    // This check has to be fatal, because back() on an empty log is undefined.
    ASSERT_FALSE(res.log.empty());
    // Searching backwards from position 0 can match only at the start, so the result 0 means that
    // the last line begins with these words.
    EXPECT_EQ(res.log.back().rfind("ERROR: The module could not be loaded: ", 0), 0u);
}

} // namespace
