// Data sets held in memory as columns: the engine behind the Python package's
// DataFrames. An input is handed over as columns of numbers and texts (no
// text form of the data is made); an output's observations are kept in
// memory and read back with outputContents once the step has committed them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kav/host_abi.h"

namespace kavhost::frames {

struct Column {
    std::string name;
    bool character = false;
    std::vector<double> numbers;    // numeric: one per row, NaN for missing
    std::vector<std::string> texts; // character: one per row, "" for missing
    int32_t width = 0;              // character: the declared width, 0 for the longest value
};

struct Frame {
    std::vector<Column> columns;
    size_t rows = 0; // every column has this many values
};

// An input data set over a frame the caller no longer changes; `display`
// names it in messages ("WORK.ITEMS"). Several data sets may share a frame.
kavDataSet *input(std::shared_ptr<const Frame> frame, const std::string &display);
// An output data set kept in memory (numeric variables).
kavDataSet *output(const std::string &display);

} // namespace kavhost::frames
