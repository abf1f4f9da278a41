// Reading a data set of five numeric variables to its end through the
// data-set services, as the module's readers do: the benchmarks of the
// engines time this loop, whatever engine serves the data set.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "host/datasets.h"

namespace benchread {

// The observations read, or -1 when the data set does not open with five
// variables or ends before its count.
inline int64_t readFiveNumbers(const kavServices &v, kavDataSet *ds) {
    int nvars = 0;
    if (!ds || v.input.dsOpen(ds, &nvars) || v.input.dsCheck(ds) || nvars != 5) return -1;
    int64_t count = 0;
    v.input.dsInfo(ds, 2, &count);
    kavReader *reader = nullptr;
    v.input.dsReaderCreate(ds, nvars, &reader);
    double values[5];
    for (int i = 0; i < 5; ++i) v.input.dsBind(reader, i + 1, 0, &values[i], 8, 8, 0, 0);
    v.input.dsBindDone(reader);
    kavCursor cursor{ds, 0, 0};
    int64_t rows = 0;
    double sum = 0;
    while (cursor.ds) {
        int status = ds->nextObservation(ds);
        if ((status != 0 || ds->pending) && v.io.dsIoError(&cursor, status, KAV_IO_INPUT)) break;
        ++ds->obsCounted;
        v.input.dsFetch(reader, 0);
        sum += values[0] + values[3];
        ++rows;
    }
    benchmark::DoNotOptimize(sum);
    v.input.dsReaderFree(reader);
    v.input.dsClose(ds, 1);
    kavhost::releaseAll();
    return rows == count ? rows : -1;
}

} // namespace benchread
