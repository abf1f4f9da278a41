// Reading an item-location-week CSV file of a million rows through the
// data-set services, the way a reader does (open, count, bind five numbers,
// step and fetch), against Python's csv module reading the same file; and a
// header of many columns, whose names are checked for repeats.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "host/datasets.h"
#include "read_all.h"

namespace {

constexpr int64_t kRows = 1000000; // 2000 items x 50 locations x 10 weeks

struct IltFile {
    std::string dir;
    std::string path;
    uint64_t bytes = 0;

    IltFile() {
        char tmpl[] = "/tmp/kav-bench-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        path = dir + "/ilt.csv";
        FILE *f = std::fopen(path.c_str(), "w");
        if (!f) std::abort();
        std::fputs("item,loc,time,basefcst,discount\n", f);
        uint32_t seed = 12345;
        for (int item = 1; item <= 2000; ++item)
            for (int loc = 1; loc <= 50; ++loc)
                for (int week = 1; week <= 10; ++week) {
                    seed = seed * 1664525u + 1013904223u;
                    double fcst = (seed >> 8) % 100000 / 100.0;
                    int disc = static_cast<int>((seed >> 4) % 40);
                    if (disc < 30) std::fprintf(f, "%d,%d,%d,%.2f,\n", item, loc, week, fcst);
                    else std::fprintf(f, "%d,%d,%d,%.2f,0.%02d\n", item, loc, week, fcst, disc);
                }
        std::fclose(f);
        bytes = std::filesystem::file_size(path);
    }
    ~IltFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const IltFile &iltFile() {
    static IltFile file;
    return file;
}

double gEngineSeconds = 0; // best time of one full read through the services

// One full read as a reader does it; returns the rows read.
int64_t readThroughServices(const kavServices &v, const std::string &directory) {
    kavhost::DataSetName name;
    name.library = "WORK";
    name.member = "ILT";
    std::string error;
    kavDataSet *ds = kavhost::openCsvInput(name, directory, &error);
    if (!ds) return -1;
    return benchread::readFiveNumbers(v, ds);
}

void BM_ReadIltThroughServices(benchmark::State &state) {
    const IltFile &file = iltFile();
    kavServices v{};
    kavhost::installDataServices(v);
    kavhost::DataLog quiet;
    quiet.error = [](const std::string &s) { std::fprintf(stderr, "ERROR: %s\n", s.c_str()); };
    kavhost::setDataLog(quiet);
    double best = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int64_t rows = readThroughServices(v, file.dir);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rows != kRows) {
            state.SkipWithError("the file was not read in full");
            return;
        }
        if (best == 0 || s < best) best = s;
    }
    gEngineSeconds = best;
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes));
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["file_MB"] = static_cast<double>(file.bytes) / 1e6;
    state.counters["maxrss_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ReadIltThroughServices)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same file read by Python's csv module, every field converted to a
// float as the engine converts it; wall time of the whole process.
void BM_ReadIltWithPythonCsv(benchmark::State &state) {
    const IltFile &file = iltFile();
    const std::string command =
        "python3 -c 'import csv,sys\n"
        "n=0\n"
        "s=0.0\n"
        "with open(sys.argv[1], newline=\"\") as f:\n"
        "    r=csv.reader(f)\n"
        "    next(r)\n"
        "    for row in r:\n"
        "        v=[float(x) if x else float(\"nan\") for x in row]\n"
        "        s+=v[0]+v[3]\n"
        "        n+=1\n"
        "print(n)' " +
        file.path;
    double seconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        FILE *p = popen(command.c_str(), "r");
        long long rows = -1;
        if (p) {
            if (std::fscanf(p, "%lld", &rows) != 1) rows = -1;
            pclose(p);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rows != kRows) {
            state.SkipWithError("python3 did not read the file");
            return;
        }
        state.SetIterationTime(seconds);
    }
    if (gEngineSeconds == 0) {
        kavServices v{};
        kavhost::installDataServices(v);
        auto t0 = std::chrono::steady_clock::now();
        readThroughServices(v, file.dir);
        gEngineSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(file.bytes));
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.counters["engine_speedup"] = seconds / gEngineSeconds;
}
BENCHMARK(BM_ReadIltWithPythonCsv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// A header of N columns and one row: reading it checks every name against
// the earlier ones, which must stay linear in N.
void BM_WideHeader(benchmark::State &state) {
    const int64_t n = state.range(0);
    std::string text;
    for (int64_t i = 0; i < n; ++i) text += (i ? ",v" : "v") + std::to_string(i);
    text += "\n";
    for (int64_t i = 0; i < n; ++i) text += i ? ",1" : "1";
    text += "\n";
    for (auto _ : state) {
        kavDataSet *ds = kavhost::memoryInput(text);
        std::string error;
        benchmark::DoNotOptimize(kavhost::findVariable(ds, "v0", &error));
        kavhost::releaseAll();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_WideHeader)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(800000)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace
