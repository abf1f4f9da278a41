// The CSV output engine: data sets written to a CSV file (with a labels
// file beside it) of a library directory or a path, or kept in memory. A
// file output goes to a temporary file beside the final one: committed rows
// are gathered in batches that threads format in the background while the
// step goes on, and the files are renamed into place when the output is
// closed, or, while a step's group is open, together when the step ends.
// Temporary files are removed when the output fails, when the process is
// ended by a signal, or by the next write into their directory once the
// process that wrote them no longer runs.
#pragma once

#include <string>

#include "host/csv_sets.h"
#include "host/datasets.h"
#include "kav/host_abi.h"

namespace kavhost::csvout {

kavDataSet *openFile(const std::string &display, const std::string &path, const std::string &dir,
                     bool libraryDir);
kavDataSet *openMemory(const std::string &display);

// The output services of this engine; each refuses what is not one of its
// records (dsCreate of one of the CSV input engine's records says so).
const kavOutputServices &services();
// dsIoError of a write, for a CSV record (an input's is refused).
int writeIoError(kavCursor *cursor, int status);

// See host/datasets.h: outputContents, outputFailed, the output part of
// dataSetInfo (written, observations, variables).
bool contents(kavDataSet *ds, TableContents *out);
bool failed(kavDataSet *ds);
void info(kavDataSet *ds, DataSetInfo *info);

// Releases every output record; files of outputs not committed are removed.
void releaseAll();

// The step's group of outputs (beginOutputGroup, endOutputGroup): true when
// every output was renamed into place, or, without the commit, when none
// was waiting for it.
void beginGroup();
bool endGroup(bool commit, const std::string &whyNot);

void removeTemporaryFilesOnSignals();

} // namespace kavhost::csvout
