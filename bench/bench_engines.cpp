// Reading an item-location-week input of a million rows through the data-set
// services from a SQLite table and from columns in memory (the Python
// package's DataFrames), the way a reader does: open, count, bind five
// numbers, step and fetch.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "host/datasets.h"
#include "host/frame_engine.h"
#include "host/sqlite_engine.h"
#include "read_all.h"

namespace {

constexpr int kItems = 2000, kLocs = 50, kWeeks = 10; // a million rows

// The same rows twice, as a SQLite table and as columns in memory, filled in one pass so that both
// readers face identical data.
struct Ilt {
    std::string dir, db;
    std::shared_ptr<kavhost::frames::Frame> frame = std::make_shared<kavhost::frames::Frame>();

    Ilt() {
        char tmpl[] = "/tmp/kav-bench-engines-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        db = dir + "/ilt.db";
        const char *names[] = {"item", "loc", "time", "basefcst", "discount"};
        for (const char *n : names) frame->columns.push_back({n, false, {}, {}, 0});
        sqlite3 *h = nullptr;
        if (sqlite3_open(db.c_str(), &h) != SQLITE_OK) std::abort();
        // One transaction spans all the inserts; otherwise each row would be committed on its own,
        // which is far slower.
        sqlite3_exec(h, "CREATE TABLE iltinfo (item INTEGER, loc INTEGER, time INTEGER, basefcst REAL, discount REAL);"
                        "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(h, "INSERT INTO iltinfo VALUES (?, ?, ?, ?, ?)", -1, &s, nullptr);
        uint32_t seed = 12345;
        for (int item = 1; item <= kItems; ++item)
            for (int loc = 1; loc <= kLocs; ++loc)
                for (int week = 1; week <= kWeeks; ++week) {
                    // Unsigned arithmetic wraps at 32 bits, and the fixed seed makes every run
                    // generate the same rows.
                    seed = seed * 1664525u + 1013904223u;
                    // Two decimals from 0.00 to 999.99: a remainder of 12345 gives 123.45.
                    const double fcst = (seed >> 8) % 100000 / 100.0;
                    const int disc = static_cast<int>((seed >> 4) % 40);
                    // disc runs from 0 to 39: below 30 the discount is missing, and 35 gives 0.35.
                    const double row[] = {double(item), double(loc), double(week), fcst,
                                          disc < 30 ? std::nan("") : disc / 100.0};
                    // A stepped statement must be reset before it takes new bindings.
                    sqlite3_reset(s);
                    for (int i = 0; i < 5; ++i) {
                        frame->columns[size_t(i)].numbers.push_back(row[i]);
                        // Only NaN differs from itself, so a missing value becomes NULL in the
                        // table and stays NaN in the column.
                        if (row[i] != row[i]) sqlite3_bind_null(s, i + 1);
                        else sqlite3_bind_double(s, i + 1, row[i]);
                    }
                    sqlite3_step(s);
                }
        // The statement goes first, since sqlite3_close refuses a connection that still has one
        // open.
        sqlite3_finalize(s);
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(h);
        frame->rows = frame->columns[0].numbers.size();
    }
    ~Ilt() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call and shared by both benchmarks, which call it before their timed loops;
// the directory is removed at exit.
const Ilt &ilt() {
    static Ilt data;
    return data;
}

// open is called inside the timed loop, so each iteration pays for opening its data set as well as
// reading it.
template <class Open>
void readBench(benchmark::State &state, Open open) {
    kavServices v{};
    kavhost::installDataServices(v);
    int64_t rows = 0;
    for (auto _ : state) {
        rows = benchread::readFiveNumbers(v, open());
        if (rows < 0) state.SkipWithError("the input was not read to its end");
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ReadIltFromSqlite(benchmark::State &state) {
    const Ilt &data = ilt();
    readBench(state, [&] {
        kavhost::DataSetName name;
        name.library = "WORK";
        name.member = "ILTINFO";
        std::string error;
        return kavhost::sqlite::openInput(name, data.db, &error);
    });
}
BENCHMARK(BM_ReadIltFromSqlite)->Unit(benchmark::kMillisecond);

void BM_ReadIltFromColumns(benchmark::State &state) {
    const Ilt &data = ilt();
    readBench(state, [&] { return kavhost::frames::input(data.frame, "WORK.ILTINFO"); });
}
BENCHMARK(BM_ReadIltFromColumns)->Unit(benchmark::kMillisecond);

} // namespace
