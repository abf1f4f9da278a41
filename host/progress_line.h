// One updating line on a terminal that shows what a long step is doing: the
// data set being read with its observations read, or the search with the
// candidates evaluated out of the total, the time elapsed and an estimate
// of the time left. It appears once a step has run for a while, is redrawn
// a few times a second at most, gives way to every log line printed on the
// terminal, and is cleared when the step ends. It never reaches the log.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "host/observer.h"

namespace kavhost {

class ProgressLine : public StepObserver {
public:
    using Clock = std::chrono::steady_clock;

    // out: the terminal (standard error). after: how long a step runs
    // before the line appears. every: the shortest time between redraws.
    explicit ProgressLine(std::FILE *out, Clock::duration after = std::chrono::seconds(1),
                          Clock::duration every = std::chrono::milliseconds(200));

    void stepStarted(const StepSource &source) override;
    void stepEnded(int endCode) override;
    void beforeStandardError() override;
    void readProgress(kavDataSet *ds, int64_t read, int64_t total) override;
    void searchProgress(int64_t done, int64_t total) override;

    // The text the line would show now (tests), without the terminal codes.
    std::string text(Clock::time_point now) const;
    // The number of times the line was drawn.
    long draws() const { return draws_; }

private:
    void maybeDraw();
    void clear();

    std::FILE *out_;
    Clock::duration after_, every_;
    int step_ = 0;
    int line_ = 0;
    Clock::time_point start_, lastDraw_, searchStart_;
    bool shown_ = false;
    bool searching_ = false;
    kavDataSet *readingDs_ = nullptr;
    std::string reading_;
    int64_t read_ = 0, readTotal_ = 0;
    int64_t done_ = 0, total_ = 0;
    long draws_ = 0;
};

// How long a step runs before its progress line appears: one second, or
// the milliseconds of the environment variable KAV_PROGRESS_AFTER_MS.
ProgressLine::Clock::duration progressDelay();

// "1:05", "12:00:03": a duration in whole seconds.
std::string formatDuration(double seconds);

} // namespace kavhost
