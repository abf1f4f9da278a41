// Observers of the steps a runtime runs: the start and end of each step, the
// lines of its log and the progress the module reports. The terminal's
// progress line and the run summary are observers; none of them changes
// what a step does or logs.
#pragma once

#include <cstdint>
#include <string>

#include "host/runtime.h"
#include "kav/host_abi.h"

namespace kavhost {

class StepObserver {
public:
    virtual ~StepObserver() = default;
    // A step starts (its source, as the program runner handed it over).
    virtual void stepStarted(const StepSource &) {}
    // The step has ended with this end code; its data-set records and slots
    // are still alive.
    virtual void stepEnded(int) {}
    // A line of the log, as stored (after it went to standard error).
    virtual void logLine(const std::string &) {}
    // A line of the log is about to be printed on standard error.
    virtual void beforeStandardError() {}
    // The module's progress reports.
    virtual void readProgress(kavDataSet *, int64_t, int64_t) {}
    virtual void searchProgress(int64_t, int64_t) {}
};

} // namespace kavhost
