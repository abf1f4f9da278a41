/*
 * Keeps one terminal line up to date while a step runs. Each progress call stores its numbers and
 * then asks maybeDraw, which draws only after the initial delay and not too soon after the last
 * draw. No timer is involved: without progress calls the line stands still. Clearing erases a line
 * that is shown, and the next progress call may draw it again. stepStarted has to come first,
 * since it sets the start time and resets the counts.
 */
#include "host/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "host/datasets.h"

namespace kavhost {

std::string formatDuration(double seconds) {
    // Written as a negated test so that NaN becomes 0 as well.
    if (!(seconds >= 0)) seconds = 0;
    long s = static_cast<long>(std::llround(seconds));
    char buf[32];
    // 3905 seconds give "1:05:05"; 59.6 is rounded to 60 and gives "1:00".
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

ProgressLine::Clock::duration progressDelay() {
    const char *env = std::getenv("KAV_PROGRESS_AFTER_MS");
    if (env && *env) {
        char *end = nullptr;
        long ms = std::strtol(env, &end, 10);
        // An empty, negative or partly numeric value falls through to the default; 0 is accepted.
        if (end && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
    }
    return std::chrono::seconds(1);
}

ProgressLine::ProgressLine(std::FILE *out, Clock::duration after, Clock::duration every)
    : out_(out), after_(after), every_(every) {}

void ProgressLine::stepStarted(const StepSource &source) {
    ++step_;
    line_ = source.firstLine;
    start_ = Clock::now();
    shown_ = false;
    searching_ = false;
    readingDs_ = nullptr;
    reading_.clear();
    read_ = readTotal_ = done_ = total_ = 0;
}

void ProgressLine::stepEnded(int) {
    clear();
    searching_ = false;
    reading_.clear();
}

void ProgressLine::beforeStandardError() { clear(); }

void ProgressLine::readProgress(kavDataSet *ds, int64_t read, int64_t total) {
    // The name is looked up once per data set, not on each call.
    if (ds != readingDs_ || reading_.empty()) {
        DataSetInfo info;
        reading_ = dataSetInfo(ds, &info) ? info.display : std::string("a data set");
        readingDs_ = ds;
    }
    read_ = read;
    readTotal_ = total;
    maybeDraw();
}

void ProgressLine::searchProgress(int64_t done, int64_t total) {
    if (!searching_) {
        searching_ = true;
        // The clock starts at the first search report, so time spent reading does not distort the
        // estimate.
        searchStart_ = Clock::now();
    }
    done_ = done;
    total_ = total;
    maybeDraw();
}

std::string ProgressLine::text(Clock::time_point now) const {
    std::string s = "kav: step " + std::to_string(step_) + " (line " + std::to_string(line_) + "): ";
    if (searching_) {
        double elapsed = std::chrono::duration<double>(now - searchStart_).count();
        s += "search, " + std::to_string(done_) + " of " + std::to_string(total_) +
             " candidates, " + formatDuration(elapsed) + " elapsed";
        // 20 of 100 candidates in 10 seconds leave 80 at 0.5 seconds each, so 0:40. The test also
        // avoids a division by zero.
        if (done_ > 0 && total_ >= done_)
            s += ", about " +
                 formatDuration(elapsed / static_cast<double>(done_) *
                                static_cast<double>(total_ - done_)) +
                 " left";
    } else if (!reading_.empty()) {
        s += "reading " + reading_ + ", " + std::to_string(read_) + " of " +
             std::to_string(readTotal_) + " observations";
    } else {
        s += "working";
    }
    return s;
}

void ProgressLine::maybeDraw() {
    Clock::time_point now = Clock::now();
    if (now - start_ < after_) return;
    if (shown_ && now - lastDraw_ < every_) return;
    std::string s = text(now);
    // One terminal line: never wrap.
    struct winsize ws;
    size_t width = 80;
    if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) width = ws.ws_col;
    // One column stays free so that the cursor does not wrap.
    if (s.size() > width - 1) s.resize(width - 1);
    std::fprintf(out_, "\r%s\033[K", s.c_str());
    std::fflush(out_);
    shown_ = true;
    lastDraw_ = now;
    ++draws_;
}

void ProgressLine::clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    shown_ = false;
}

} // namespace kavhost
