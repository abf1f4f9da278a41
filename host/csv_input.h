// The CSV input engine: data sets read from CSV files of a library
// directory or a path, or from CSV text in memory. An input is read twice:
// once when opened, to learn the variables, their types and widths and the
// number of observations and to find bad input before any observation is
// handed out; then once more, record by record, by the data set's own
// stepping routine. Only one record is held in memory at a time (a large
// file of numbers is read ahead on a thread of its own, block by block).
#pragma once

#include <cstdint>
#include <string>

#include "host/csv_sets.h"
#include "host/datasets.h"
#include "kav/host_abi.h"

namespace kavhost::csvin {

// An input of a CSV file (path in the directory dir, that of a library when
// libraryDir) that could be opened; NULL with *error (words that follow the
// data set's name) when it cannot.
kavDataSet *openFile(const std::string &display, const std::string &path, const std::string &dir,
                     bool libraryDir, std::string *error);
kavDataSet *openText(const std::string &csvText, const std::string &display);

// The input services of this engine; each refuses what is not one of its
// records.
const kavInputServices &services();
// dsIoError of a read, for a CSV record (an output's is refused).
int readIoError(kavCursor *cursor, int status);

// findVariable of an input record (see host/datasets.h).
int32_t findVariable(kavDataSet *ds, const std::string &name, std::string *error);

// Releases every input record.
void releaseAll();

} // namespace kavhost::csvin
