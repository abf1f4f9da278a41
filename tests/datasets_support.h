// Drives the data-set services the way the module does (open, check, bind,
// the read loop with the data set's own stepping routine and dsIoError; the
// output-writing pattern), with the engines' log captured.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/datasets.h"
#include "support/loglines.h"

namespace dstest {

struct Value {
    bool numeric = false;
    double num = 0;
    std::string text; // the bound field, blanks included
};
using Row = std::vector<Value>;

// What readAll saw, gathered before the data set is closed, so that tests can check how the loop
// ended as well as the rows.
struct ReadResult {
    std::vector<Row> rows;
    int lastStatus = 0;      // status that ended the loop
    // Stays 0 when dsIoError was never called, as well as when it returned 0.
    int ioErrorResult = 0;   // what dsIoError returned
    // True when the cursor no longer pointed to the data set after the loop, which is one of the
    // ways the loop ends.
    bool cursorCleared = false;
    int64_t obsCounted = 0;
};

class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Kept so that TearDown can put it back; the callbacks set below capture this fixture and
        // must not outlive it.
        saved_ = kavhost::dataLog();
        kavhost::DataLog log;
        log.error = [this](const std::string &s) { lines.push_back("ERROR: " + s); };
        log.warning = [this](const std::string &s) { lines.push_back("WARNING: " + s); };
        // Notes get no prefix, so errors() and warnings() pass over them unless their own text
        // starts that way.
        log.note = [this](const std::string &s) { lines.push_back(s); };
        log.outputFailed = [this] { ++outputFailures; };
        log.inputFailed = [this] { ++inputFailures; };
        kavhost::setDataLog(log);
        kavhost::installDataServices(v);
    }
    void TearDown() override {
        // Released while the capturing log is still in place, so messages raised by the release
        // reach this fixture and not the restored log.
        kavhost::releaseAll();
        kavhost::setDataLog(saved_);
    }

    std::vector<std::string> linesStarting(const std::string &prefix) const {
        return kavtest::linesStarting(lines, prefix);
    }
    std::vector<std::string> errors() const { return linesStarting("ERROR: "); }
    std::vector<std::string> warnings() const { return linesStarting("WARNING: "); }

    kavVarDesc varInfo(kavDataSet *ds, int n) {
        kavVarDesc d;
        EXPECT_EQ(v.input.dsVarInfo(ds, n, &d), 0) << "variable " << n;
        return d;
    }
    // Cuts the blanks that pad the name. For an all-blank name the search gives npos, and npos + 1
    // wraps to 0, which yields an empty string.
    static std::string name(const kavVarDesc &d) {
        std::string s(d.name, static_cast<size_t>(d.nameWidth));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }

    // Opens and checks, binds every variable (character ones with charWidth,
    // or their own length when 0) and runs the read loop to its end.
    ReadResult readAll(kavDataSet *ds, int charWidth = 0) {
        ReadResult res;
        int nvars = -1;
        EXPECT_EQ(v.input.dsOpen(ds, &nvars), 0);
        EXPECT_EQ(v.input.dsCheck(ds), 0);
        std::vector<kavVarDesc> descs;
        // Variables are numbered from 1 in the services, while the vectors here count from 0;
        // hence the i + 1 in the bind calls.
        for (int i = 1; i <= nvars; ++i) descs.push_back(varInfo(ds, i));
        kavReader *reader = nullptr;
        EXPECT_EQ(v.input.dsReaderCreate(ds, nvars, &reader), 0);
        // Both vectors get their full size before binding and are not resized later, since dsBind
        // is handed the addresses of their elements.
        std::vector<double> nums(static_cast<size_t>(nvars));
        std::vector<std::string> texts(static_cast<size_t>(nvars));
        for (int i = 0; i < nvars; ++i) {
            const kavVarDesc &d = descs[static_cast<size_t>(i)];
            if (d.type == KAV_VAR_NUMERIC) {
                EXPECT_EQ(v.input.dsBind(reader, i + 1, 0, &nums[static_cast<size_t>(i)], 8, 8, 0, 0), 0);
            } else {
                // The filler makes bytes that a fetch leaves unwritten show up in the row, where
                // blanks would hide them.
                texts[static_cast<size_t>(i)].assign(static_cast<size_t>(charWidth ? charWidth : d.length), '#');
                EXPECT_EQ(v.input.dsBind(reader, i + 1, 0, texts[static_cast<size_t>(i)].data(),
                                         static_cast<int>(texts[static_cast<size_t>(i)].size()), 8, 0, 0),
                          0);
            }
        }
        EXPECT_EQ(v.input.dsBindDone(reader), 0);
        kavCursor cursor{ds, 0, 0};
        while (cursor.ds) {
            int status = ds->nextObservation(ds);
            // A pending condition goes to dsIoError even when the status is 0. If the call returns
            // 0, the pass carries on and fetches the observation; otherwise the loop stops.
            if (status != 0 || ds->pending) {
                res.lastStatus = status;
                res.ioErrorResult = v.io.dsIoError(&cursor, status, KAV_IO_INPUT);
                if (res.ioErrorResult) break;
            }
            // The caller does the counting, not nextObservation, so obsCounted covers just the
            // passes that got beyond the error check.
            ++ds->obsCounted;
            EXPECT_EQ(v.input.dsFetch(reader, 0), 0);
            Row row;
            for (int i = 0; i < nvars; ++i) {
                Value val;
                val.numeric = descs[static_cast<size_t>(i)].type == KAV_VAR_NUMERIC;
                if (val.numeric) val.num = nums[static_cast<size_t>(i)];
                else val.text = texts[static_cast<size_t>(i)];
                row.push_back(val);
            }
            res.rows.push_back(row);
            // The row is added before the test, so the loop gives up with 100001 rows.
            if (res.rows.size() > 100000) break; // a loop that never ends is a fault
        }
        // Cursor and count are read before dsClose, which is free to change the data set.
        res.cursorCleared = cursor.ds == nullptr;
        res.obsCounted = ds->obsCounted;
        v.input.dsReaderFree(reader);
        v.input.dsClose(ds, 1);
        return res;
    }

    // The output-writing pattern over numeric variables.
    struct OutVar {
        std::string name;
        std::string label;
    };
    // Returns nothing because ASSERT_EQ leaves the function with a bare return; a failed dsCreate
    // ends the writing but not the calling test.
    void writeAll(kavDataSet *ds, const std::vector<OutVar> &vars,
                  const std::vector<std::vector<double>> &rows) {
        kavOutput *out = nullptr;
        ASSERT_EQ(v.output.dsCreate(ds, static_cast<int>(vars.size()), 0, &out), 0);
        // One double per variable, sized once: dsDefine receives the address of each, and every
        // dsWrite is preceded by refilling them.
        std::vector<double> buffers(vars.size());
        for (size_t i = 0; i < vars.size(); ++i) {
            kavVarDesc d;
            // Initialised first, so that the fields not set below hold the service's defaults.
            v.output.dsVarInit(&d);
            d.type = KAV_VAR_NUMERIC;
            // No terminator is copied; the name's extent is carried by nameWidth, and the label's
            // by labelLength.
            std::memcpy(d.name, vars[i].name.data(), vars[i].name.size());
            d.nameWidth = static_cast<int32_t>(vars[i].name.size());
            std::memcpy(d.label, vars[i].label.data(), vars[i].label.size());
            d.labelLength = static_cast<int32_t>(vars[i].label.size());
            d.length = 8;
            v.output.dsDefine(out, &d, 0, &buffers[i], 8, 0, 0);
        }
        v.output.dsOpenOut(out);
        kavCursor cursor{ds, 0, 0};
        for (const auto &row : rows) {
            // A short row leaves the earlier values in the remaining buffers: after {1, 2}, the
            // row {3} is written as 3, 2. Surplus values are ignored.
            for (size_t i = 0; i < row.size() && i < buffers.size(); ++i) buffers[i] = row[i];
            v.output.dsWrite(out, 0);
            // The observation is committed only after dsWrite has taken the buffers, and the
            // status of that commit decides whether dsIoError is called.
            int status = ds->commitObservation(ds);
            if (status != 0 || ds->pending) v.io.dsIoError(&cursor, status, KAV_IO_OUTPUT);
        }
        v.output.dsCloseOut(out);
    }

    // Empty until SetUp installs the services, so tests call through it only from their own
    // bodies.
    kavServices v{};
    std::vector<std::string> lines;
    int outputFailures = 0;
    int inputFailures = 0;

private:
    kavhost::DataLog saved_;
};

} // namespace dstest
