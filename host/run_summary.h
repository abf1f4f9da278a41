// The run summary: one JSON document per program run, with each step's
// PROC line, status, exit meaning, the wall time of its reading, search and
// output phases, every output written, the errors and warnings it logged,
// and, from the outputs it wrote, the base and plan KPIs, the promoted
// groups with their discounts and the violated rules.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/observer.h"
#include "host/program.h"

namespace kavhost {

class SummaryRecorder : public StepObserver {
public:
    using Clock = std::chrono::steady_clock;

    struct Output {
        std::string option;  // "KPIOUT"
        std::string dataSet; // "OUT.KPIOUT"
        std::string path;
        int64_t observations = 0;
        size_t variables = 0;
    };
    struct Step {
        int line = 0;
        Clock::time_point start, lastRead, searchStart, searchEnd, end;
        bool read = false, searched = false, ended = false;
        std::vector<std::string> errors, warnings;
        std::vector<Output> outputs;
    };

    explicit SummaryRecorder(Runtime &runtime) : runtime_(runtime) {}

    void stepStarted(const StepSource &source) override;
    void stepEnded(int endCode) override;
    void logLine(const std::string &line) override;
    void readProgress(kavDataSet *ds, int64_t read, int64_t total) override;
    void searchProgress(int64_t done, int64_t total) override;

    const std::vector<Step> &steps() const { return steps_; }

private:
    Runtime &runtime_;
    std::vector<Step> steps_;
    bool inStep_ = false;
};

// The option name of a data-set slot ("KPIOUT"), "" for other slots.
std::string dataSetOptionName(int slot);

// The summary document of a program run. Throws ReportInputError when an
// output the document reads does not parse.
std::string summaryJson(const std::string &programPath, const ProgramResult &result,
                        const SummaryRecorder &recorder);

} // namespace kavhost
