// The in-memory column engine (see host/frame_engine.h).
#include "host/frame_engine.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "host/ascii.h"
#include "host/datasets.h"
#include "host/printable.h"
#include "host/table_engine.h"

namespace kavhost::frames {

namespace {


// Serves input data sets from columns in memory and keeps output rows there, as the source and
// sink of the table engine. FrameSource checks and describes its frame in scan, then walks it with
// begin and next, while number and text read the current row. FrameSink gathers rows that contents
// gives out only after commit. The functions input and output wrap a source or a sink as a data
// set. A source shares its frame and does not change it; a sink holds its own copy of the rows.
class FrameSource : public table::Source {
public:
    explicit FrameSource(std::shared_ptr<const Frame> frame) : frame_(std::move(frame)) {}

    bool names(std::vector<std::string> *out, std::string *error) override {
        out->clear();
        std::map<std::string, size_t> seen;
        for (size_t i = 0; i < frame_->columns.size(); ++i) {
            const Column &c = frame_->columns[i];
            if (c.name.empty() || c.name.size() > KAV_NAME_WIDTH) {
                *error = ": column " + std::to_string(i + 1) + " has " +
                         (c.name.empty() ? "no name" : "a name longer than " + std::to_string(KAV_NAME_WIDTH) +
                                                           " characters") + ".";
                return false;
            }
            // Maps the upper-cased name to its 1-based column, so that "Price" in column 1 and
            // "PRICE" in column 3 are refused with both positions in the message.
            auto [it, fresh] = seen.emplace(upperAscii(c.name), i + 1);
            if (!fresh) {
                *error = ": the column name " + printable(c.name) + " of column " + std::to_string(i + 1) +
                         " repeats column " + std::to_string(it->second) +
                         " (names are compared without regard to case).";
                return false;
            }
            // Each column must hold exactly rows values, because number and text index it by row
            // without a bounds check.
            const size_t n = c.character ? c.texts.size() : c.numbers.size();
            if (n != frame_->rows) {
                *error = ": column " + printable(c.name) + " has " + std::to_string(n) + " values, not " +
                         std::to_string(frame_->rows) + ".";
                return false;
            }
            out->push_back(c.name);
        }
        return true;
    }

    bool scan(std::vector<table::Variable> *vars, int64_t *observations, std::vector<std::string> *notes,
              std::string *error) override {
        std::vector<std::string> names;
        // Names and column lengths are checked before any variable is described, so a malformed
        // frame fails here.
        if (!this->names(&names, error)) return false;
        vars->clear();
        for (const Column &c : frame_->columns) {
            table::Variable v;
            v.name = c.name;
            if (!c.character) {
                // Only infinities are refused. A NaN passes, since number turns it into the host's
                // missing value.
                for (size_t r = 0; r < c.numbers.size(); ++r)
                    if (std::isinf(c.numbers[r])) {
                        *error = ", observation " + std::to_string(r + 1) + ": the value " +
                                 (c.numbers[r] > 0 ? "inf" : "-inf") + " of numeric variable " + printable(c.name) +
                                 " is not a finite number.";
                        return false;
                    }
                vars->push_back(v);
                continue;
            }
            v.type = KAV_VAR_CHARACTER;
            size_t longest = 0, truncated = 0;
            for (size_t r = 0; r < c.texts.size(); ++r) {
                longest = std::max(longest, c.texts[r].size());
                // Remembers the first observation that is too long, so a column gives at most one
                // note however many values exceed its width.
                if (c.width > 0 && c.texts[r].size() > static_cast<size_t>(c.width) && !truncated) truncated = r + 1;
            }
            // A declared width wins; otherwise the longest text decides. Texts of 2 and 5 bytes
            // give width 5, and a column with no rows or only empty texts gives 1.
            v.width = c.width > 0 ? c.width : static_cast<int32_t>(std::min<size_t>(std::max<size_t>(longest, 1), INT32_MAX));
            if (truncated)
                notes->push_back("WARNING: , observation " + std::to_string(truncated) + ": values of variable " +
                                 printable(c.name) + " longer than its declared width " + std::to_string(c.width) +
                                 " are truncated.");
            vars->push_back(v);
        }
        *observations = static_cast<int64_t>(frame_->rows);
        return true;
    }

    bool begin(std::string *) override {
        row_ = 0;
        started_ = false;
        return true;
    }
    int next(std::string *) override {
        // The first call after begin stays on row 0 and later ones advance: a frame of two rows
        // gives 1, 1, 0. The value functions may be called only after a 1.
        if (started_) ++row_;
        started_ = true;
        return row_ < frame_->rows ? 1 : 0;
    }
    double number(size_t var) override {
        double v = frame_->columns[var].numbers[row_];
        return std::isnan(v) ? hostMissingValue() : v;
    }
    // The view points into the frame's own string, which frame_ keeps alive. It has the full
    // length; the declared width is not applied here.
    std::string_view text(size_t var) override { return frame_->columns[var].texts[row_]; }
    void end() override {}
    std::string describe() const override { return "a DataFrame"; }

private:
    std::shared_ptr<const Frame> frame_;
    size_t row_ = 0;
    bool started_ = false;
};

class FrameSink : public table::Sink {
public:
    bool open(const std::vector<table::OutputVariable> &vars, std::string *error) override {
        // Opening starts from nothing: rows of an earlier use are dropped and the sink counts as
        // uncommitted again.
        discard();
        for (const table::OutputVariable &v : vars)
            if (v.type != KAV_VAR_NUMERIC) {
                *error = "variable " + printable(v.name) + " is character; outputs kept in memory hold numeric "
                         "variables only.";
                return false;
            }
        vars_ = vars;
        return true;
    }
    bool write(const std::vector<table::Cell> &row, std::string *) override {
        std::vector<double> values(vars_.size());
        // Copying only the number is enough because open refused character variables. The row
        // needs a cell for each variable, in the order given to open.
        for (size_t i = 0; i < vars_.size(); ++i) values[i] = row[i].number;
        rows_.push_back(std::move(values));
        return true;
    }
    bool finish(std::string *) override { return true; }
    bool prepare(std::string *) override { return true; }
    bool commit(std::string *) override {
        // The rows are already in memory, so committing only sets the flag that lets contents give
        // them out.
        committed_ = true;
        return true;
    }
    void discard() override {
        rows_.clear();
        committed_ = false;
    }
    bool contents(TableContents *out) override {
        if (!committed_) return false;
        for (const table::OutputVariable &v : vars_) {
            // Names and labels are appended while the rows are replaced, so the caller passes an
            // empty TableContents.
            out->names.push_back(v.name);
            out->labels.push_back(v.label);
        }
        out->rows = rows_;
        return true;
    }
    std::string describe() const override { return "kept in memory"; }

private:
    std::vector<table::OutputVariable> vars_;
    std::vector<std::vector<double>> rows_;
    bool committed_ = false;
};

} // namespace

kavDataSet *input(std::shared_ptr<const Frame> frame, const std::string &display) {
    return table::newInput(std::make_unique<FrameSource>(std::move(frame)), display);
}

kavDataSet *output(const std::string &display) { return table::newOutput(std::make_unique<FrameSink>(), display); }

} // namespace kavhost::frames
