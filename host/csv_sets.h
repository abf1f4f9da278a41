// What the CSV input engine (host/csv_input.h) and the CSV output engine
// (host/csv_output.h) share: the part of their records the service vector
// reads, their voice in the log, and the step's threads.
#pragma once

#include <string>

#include "host/datasets.h"
#include "kav/host_abi.h"

namespace kavhost::csvsets {

enum class Kind { FileInput, MemoryInput, FileOutput, MemoryOutput };

// The first part of every CSV data-set record: the public kavDataSet record
// first, so that hostPrivate points at both (the table engines' records
// never have it first).
struct CsvSet {
    kavDataSet ds;
    Kind kind;
    std::string display;
    std::string path;      // file kinds: the file
    std::string directory; // file kinds: the directory it lives in
    bool libraryDir = false;

    bool isInput() const { return kind == Kind::FileInput || kind == Kind::MemoryInput; }
    bool isOutput() const { return !isInput(); }
};

// The CSV record of a data set; NULL for any other.
inline CsvSet *setOf(kavDataSet *ds) {
    if (!ds || ds->magic != KAV_DATASET_MAGIC || !ds->hostPrivate) return nullptr;
    CsvSet *h = static_cast<CsvSet *>(ds->hostPrivate);
    return &h->ds == ds ? h : nullptr;
}

// Fills the public record of a new CSV data set.
void initRecord(CsvSet &set, Kind kind, const std::string &display);

// The engines' voice: the hooks of dataLog(), or stderr without them.
void logError(const std::string &s);
void logWarning(const std::string &s);
void logNote(const std::string &s);

// The threads of the step (setFormatThreads): for scanning large inputs,
// reading them ahead and formatting outputs.
int formatThreads();

std::string systemError(int err);
// The last component of a path.
std::string baseName(const std::string &path);
// "dir/x.labels.csv" for "dir/x.csv".
std::string labelsPath(const std::string &path);

} // namespace kavhost::csvsets
