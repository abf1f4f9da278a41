// Arbitrary bytes as an in-memory CSV data set, read the way a reader reads
// one: open, check, count, bind every variable, step and fetch to the end.
// Besides crashes it traps when a clean open hands out a different number of
// observations than it counted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/datasets.h"

namespace {

const kavServices &services() {
    static const kavServices vector = [] {
        kavServices v{};
        kavhost::installDataServices(v);
        kavhost::DataLog quiet;
        quiet.error = [](const std::string &) {};
        quiet.warning = [](const std::string &) {};
        quiet.note = [](const std::string &) {};
        quiet.outputFailed = [] {};
        kavhost::setDataLog(quiet);
        return v;
    }();
    return vector;
}

void readAll(const kavServices &v, kavDataSet *ds) {
    int nvars = 0;
    if (v.input.dsOpen(ds, &nvars) != 0 || v.input.dsCheck(ds) != 0) return;
    int64_t count = -1;
    if (v.input.dsInfo(ds, 2, &count) != 0) __builtin_trap();
    kavReader *reader = nullptr;
    if (v.input.dsReaderCreate(ds, nvars, &reader) != 0) __builtin_trap();
    std::vector<double> numbers(static_cast<size_t>(nvars));
    std::vector<std::string> texts(static_cast<size_t>(nvars));
    for (int i = 0; i < nvars; ++i) {
        kavVarDesc d;
        if (v.input.dsVarInfo(ds, i + 1, &d) != 0) __builtin_trap();
        if (d.type == KAV_VAR_NUMERIC) {
            if (v.input.dsBind(reader, i + 1, 0, &numbers[static_cast<size_t>(i)], 8, 8, 0, 0) != 0)
                __builtin_trap();
        } else {
            // Alternately the variable's own width and a narrower field.
            size_t width = i % 2 ? 3 : static_cast<size_t>(d.length);
            texts[static_cast<size_t>(i)].assign(width, '#');
            if (v.input.dsBind(reader, i + 1, 0, texts[static_cast<size_t>(i)].data(), static_cast<int>(width), 8,
                               0, 0) != 0)
                __builtin_trap();
        }
    }
    v.input.dsBindDone(reader);
    kavCursor cursor{ds, 0, 0};
    int64_t rows = 0;
    bool condition = false;
    while (cursor.ds) {
        int status = ds->nextObservation(ds);
        if (status != 0 || ds->pending) {
            condition = status != KAV_DS_END;
            if (v.io.dsIoError(&cursor, status, KAV_IO_INPUT)) break;
        }
        ++ds->obsCounted;
        if (v.input.dsFetch(reader, 0) != 0) __builtin_trap();
        ++rows;
    }
    if (condition || rows != count) __builtin_trap();
    v.input.dsReaderFree(reader);
    v.input.dsClose(ds, 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const kavServices &v = services();
    std::string text(reinterpret_cast<const char *>(data), size);
    kavDataSet *ds = kavhost::memoryInput(text, "FUZZ");
    std::string error;
    kavhost::findVariable(ds, "item", &error);
    readAll(v, ds);
    readAll(v, ds); // a second read starts over and gives the same
    kavhost::releaseAll();
    return 0;
}
