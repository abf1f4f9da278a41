// The entry of the benchmark binary (every bench/*.cpp joins it).
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
