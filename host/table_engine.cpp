// The reading and writing protocol of the data-set services for the engines
// beside the CSV one. It keeps the behaviour the CSV engine has: an input is
// learnt whole (scan) before its first observation is handed out, the read
// loop ends through dsIoError with the data set's pending flag, an output's
// observations are staged and committed one by one, and the outputs of a
// step are committed together when it ends, or none of them.
#include "host/table_engine.h"

#include <algorithm>
#include <cstring>
#include <set>


#include "host/ascii.h"

namespace kavhost::table {

namespace {

constexpr uint32_t kSetTag = 0x4B415654u;    // "KAVT"
constexpr uint32_t kReaderTag = 0x4B415653u; // "KAVS"
constexpr uint32_t kOutputTag = 0x4B415657u; // "KAVW"

void logError(const std::string &s) {
    if (dataLog().error) dataLog().error(s);
}
void logNote(const std::string &line) {
    if (dataLog().note) dataLog().note(line);
}
void signalOutputFailed() {
    if (dataLog().outputFailed) dataLog().outputFailed();
}
void signalInputFailed() {
    if (dataLog().inputFailed) dataLog().inputFailed();
}


enum class Step { NotDone, Ok, Failed };

struct TableSet;

struct Binding {
    int32_t var;
    void *buffer;
    int32_t width;
    int32_t type;
};

struct ReaderRec {
    uint32_t tag = kReaderTag;
    TableSet *owner = nullptr;
    std::vector<Binding> binds;
};

struct OutputRec {
    uint32_t tag = kOutputTag;
    TableSet *owner = nullptr;
    std::vector<OutputVariable> vars;
    std::vector<void *> buffers;
    bool opened = false;
    bool closed = false;
    bool failed = false;
    bool awaitingCommit = false;
    bool hasStaged = false;
    std::vector<double> stagedNumbers;
    std::vector<std::string> stagedTexts;
    std::vector<Cell> cells;
    int64_t rows = 0;
};

struct TableSet {
    uint32_t tag = kSetTag;
    kavDataSet ds; // not the first member (see table_engine.h)
    bool input = true;
    std::string display;

    // Input.
    std::unique_ptr<Source> source;
    bool namesKnown = false;
    std::vector<std::string> nameList;
    Step scan = Step::NotDone;
    std::vector<Variable> vars;
    int64_t nobs = 0;
    std::string openError;
    bool openErrorLogged = false;
    bool passOpen = false;
    bool ended = false;
    bool atRow = false;
    int64_t streamRows = 0;
    std::string streamError;
    bool streamErrorLogged = false;
    std::vector<std::unique_ptr<ReaderRec>> readers;

    // Output.
    std::unique_ptr<Sink> sink;
    std::unique_ptr<OutputRec> out;
    bool written = false;
};

std::vector<std::unique_ptr<TableSet>> gSets;
bool gGroupOpen = false;
std::vector<TableSet *> gAwaiting;
kavServices gCsv{}; // the CSV engine's services, for every other record

TableSet *setOf(kavDataSet *ds) {
    if (!ds || ds->magic != KAV_DATASET_MAGIC || !ds->hostPrivate) return nullptr;
    uint32_t tag;
    std::memcpy(&tag, ds->hostPrivate, sizeof tag);
    if (tag != kSetTag) return nullptr;
    TableSet *t = static_cast<TableSet *>(ds->hostPrivate);
    return &t->ds == ds ? t : nullptr;
}
TableSet *inputOf(kavDataSet *ds) {
    TableSet *t = setOf(ds);
    return t && t->input ? t : nullptr;
}
bool isOurReader(kavReader *r) {
    if (!r) return false;
    uint32_t tag;
    std::memcpy(&tag, r, sizeof tag);
    return tag == kReaderTag;
}
bool isOurOutput(kavOutput *o) {
    if (!o) return false;
    uint32_t tag;
    std::memcpy(&tag, o, sizeof tag);
    return tag == kOutputTag;
}
ReaderRec *readerOf(kavReader *r) {
    ReaderRec *rec = reinterpret_cast<ReaderRec *>(r);
    return isOurReader(r) && rec->owner ? rec : nullptr;
}
OutputRec *outputOf(kavOutput *o) {
    OutputRec *rec = reinterpret_cast<OutputRec *>(o);
    return isOurOutput(o) && rec->owner ? rec : nullptr;
}

// A source's or sink's message after the data set's name: ", rowid 7: ..."
// or ": the database file ...".
std::string follow(const std::string &message) {
    if (message.rfind(", ", 0) == 0 || message.rfind(": ", 0) == 0) return message;
    return ": " + message;
}

std::string where(const TableSet &t) {
    std::string d = t.input ? t.source->describe() : t.sink->describe();
    return "Data set " + t.display + (d.empty() ? "" : " (" + d + ")");
}

template <class F>
int guarded(F &&body) {
    try {
        return body();
    } catch (const std::exception &e) {
        logError(std::string("The data-set engine failed: ") + e.what() + ".");
    } catch (...) {
        logError("The data-set engine failed.");
    }
    return DS_STATUS_IOERROR;
}

// --- inputs -------------------------------------------------------------------

void reportOpenError(TableSet &t) {
    if (t.openError.empty() || t.openErrorLogged) return;
    t.openErrorLogged = true;
    logError(t.openError);
}

bool learnNames(TableSet &t) {
    if (t.namesKnown) return true;
    std::string error;
    if (!t.source->names(&t.nameList, &error)) {
        t.openError = where(t) + follow(error);
        t.openErrorLogged = false;
        t.scan = Step::Failed;
        return false;
    }
    t.namesKnown = true;
    return true;
}

bool scanInput(TableSet &t) {
    if (t.scan != Step::NotDone) return t.scan == Step::Ok;
    if (!learnNames(t)) return false;
    std::vector<std::string> notes;
    std::string error;
    t.vars.clear();
    t.nobs = 0;
    // The source may keep what it needs for the pass that follows (one
    // snapshot of a database for both); end() lets it go.
    bool ok = t.source->scan(&t.vars, &t.nobs, &notes, &error);
    if (ok) {
        bool same = t.vars.size() == t.nameList.size();
        for (size_t i = 0; same && i < t.vars.size(); ++i) same = t.vars[i].name == t.nameList[i];
        if (!same) {
            ok = false;
            error = "its variables are not the ones read before; the data changed after the data set was opened.";
        }
    }
    if (!ok) {
        if (t.source->failedToRead()) signalInputFailed();
        t.scan = Step::Failed;
        t.openError = where(t) + follow(error);
        t.openErrorLogged = false;
        t.vars.clear();
        return false;
    }
    t.scan = Step::Ok;
    for (const std::string &line : notes) {
        if (line.rfind("WARNING: ", 0) == 0) {
            if (dataLog().warning) dataLog().warning(where(t) + line.substr(9));
        } else if (line.rfind("NOTE: ", 0) == 0) {
            logNote("NOTE: " + where(t) + line.substr(6));
        }
    }
    return true;
}

void endPass(TableSet &t) {
    t.source->end();
    t.passOpen = false;
    t.atRow = false;
}

void resetStream(TableSet &t) {
    t.passOpen = false;
    t.atRow = false;
    t.ended = false;
    t.streamRows = 0;
    t.streamError.clear();
    t.streamErrorLogged = false;
    t.ds.pending = t.scan == Step::Failed ? 1 : 0;
}

int streamFail(TableSet &t, const std::string &message) {
    t.streamError = where(t) + follow(message);
    t.streamErrorLogged = false;
    endPass(t);
    t.ds.pending = 1;
    return DS_STATUS_IOERROR;
}

std::string changed(const std::string &what) {
    return what + "; the data changed after the data set was opened.";
}

int nextObservation(TableSet &t) {
    if (!scanInput(t) || !t.streamError.empty()) {
        t.ds.pending = 1;
        return DS_STATUS_IOERROR;
    }
    t.atRow = false;
    if (t.ended || t.vars.empty()) return KAV_DS_END;
    std::string error;
    if (!t.passOpen) {
        if (!t.source->begin(&error)) return streamFail(t, error);
        t.passOpen = true;
        t.streamRows = 0;
    }
    int res = t.source->next(&error);
    if (res < 0) return streamFail(t, error);
    if (res == 0) {
        if (t.streamRows < t.nobs)
            return streamFail(t, changed("the data end after " + std::to_string(t.streamRows) + " of the " +
                                         std::to_string(t.nobs) + " observations counted"));
        endPass(t);
        t.ended = true;
        return KAV_DS_END;
    }
    if (t.streamRows >= t.nobs)
        return streamFail(t, changed("there are more than the " + std::to_string(t.nobs) +
                                     " observations counted"));
    ++t.streamRows;
    t.atRow = true;
    return 0;
}

int dsNext(kavDataSet *ds) {
    return guarded([&] {
        TableSet *t = inputOf(ds);
        if (!t) return static_cast<int>(DS_STATUS_NOTOPEN);
        return nextObservation(*t);
    });
}

int dsNoNext(kavDataSet *ds) {
    if (ds) ds->pending = 1;
    return DS_STATUS_NOTOPEN;
}

int dsOpen(kavDataSet *ds, int *varCount) {
    TableSet *t = inputOf(ds);
    if (!t) return gCsv.input.dsOpen(ds, varCount);
    if (varCount) *varCount = 0;
    return guarded([&] {
        endPass(*t);
        if (!t->streamError.empty()) {
            // The data changed under a read: learn them afresh.
            t->scan = Step::NotDone;
            t->namesKnown = false;
            t->openError.clear();
        }
        scanInput(*t);
        resetStream(*t);
        t->ds.obsCounted = 0;
        if (varCount) *varCount = static_cast<int>(t->vars.size());
        if (t->scan == Step::Failed) {
            reportOpenError(*t);
            return 0; // dsCheck reports the I/O error
        }
        return t->vars.empty() ? 1 : 0;
    });
}

int dsCheck(kavDataSet *ds) {
    TableSet *t = inputOf(ds);
    if (!t) return gCsv.input.dsCheck(ds);
    return guarded([&] {
        if (!scanInput(*t)) {
            reportOpenError(*t);
            return 1;
        }
        return t->streamError.empty() ? 0 : 1;
    });
}

int dsInfo(kavDataSet *ds, int what, int64_t *count) {
    TableSet *t = inputOf(ds);
    if (!t) return gCsv.input.dsInfo(ds, what, count);
    if (count) *count = 0;
    return guarded([&] {
        if (!count) return 1;
        if (!scanInput(*t)) {
            reportOpenError(*t);
            return 1;
        }
        if (what == 2) *count = t->nobs;
        else if (what == 1) *count = static_cast<int64_t>(t->vars.size());
        else return 1;
        return 0;
    });
}

int dsVarInfo(kavDataSet *ds, int varNum, kavVarDesc *desc) {
    TableSet *t = inputOf(ds);
    if (!t) return gCsv.input.dsVarInfo(ds, varNum, desc);
    return guarded([&] {
        if (!desc) return 1;
        std::memset(desc, 0, sizeof *desc);
        std::memset(desc->name, ' ', sizeof desc->name);
        std::memset(desc->label, ' ', sizeof desc->label);
        if (!scanInput(*t)) {
            reportOpenError(*t);
            return 1;
        }
        if (varNum < 1 || static_cast<size_t>(varNum) > t->vars.size()) return 1;
        const Variable &v = t->vars[static_cast<size_t>(varNum - 1)];
        desc->type = v.type;
        desc->nameWidth = KAV_NAME_WIDTH;
        std::memcpy(desc->name, v.name.data(), std::min<size_t>(v.name.size(), KAV_NAME_WIDTH));
        desc->length = v.width;
        return 0;
    });
}

int dsReaderCreate(kavDataSet *ds, int varCount, kavReader **reader) {
    TableSet *t = inputOf(ds);
    if (!t) return gCsv.input.dsReaderCreate(ds, varCount, reader);
    if (reader) *reader = nullptr;
    return guarded([&] {
        if (!reader) return 1;
        auto rec = std::make_unique<ReaderRec>();
        rec->owner = t;
        *reader = reinterpret_cast<kavReader *>(rec.get());
        t->readers.push_back(std::move(rec));
        return 0;
    });
}

int dsBind(kavReader *reader, int varNum, int a, void *buffer, int width, int mode, int b, int c) {
    if (!isOurReader(reader)) return gCsv.input.dsBind(reader, varNum, a, buffer, width, mode, b, c);
    return guarded([&] {
        ReaderRec *rec = readerOf(reader);
        if (!rec) return 1;
        TableSet &t = *rec->owner;
        if (!scanInput(t)) {
            reportOpenError(t);
            return 1;
        }
        if (varNum < 1 || static_cast<size_t>(varNum) > t.vars.size()) {
            logError(where(t) + ": variable number " + std::to_string(varNum) +
                     " cannot be bound; the data set has " + std::to_string(t.vars.size()) + " variables.");
            return 1;
        }
        const Variable &v = t.vars[static_cast<size_t>(varNum - 1)];
        if (!buffer || (v.type == KAV_VAR_NUMERIC ? width != 8 : width < 1) || (mode != 1 && mode != 8)) {
            logError(where(t) + ": variable " + v.name + " cannot be bound with width " +
                     std::to_string(width) + " and mode " + std::to_string(mode) + ".");
            return 1;
        }
        rec->binds.push_back({varNum, buffer, width, v.type});
        return 0;
    });
}

int dsBindDone(kavReader *reader) {
    if (!isOurReader(reader)) return gCsv.input.dsBindDone(reader);
    return readerOf(reader) ? 0 : 1;
}

int dsFetch(kavReader *reader, int a) {
    if (!isOurReader(reader)) return gCsv.input.dsFetch(reader, a);
    return guarded([&] {
        ReaderRec *rec = readerOf(reader);
        if (!rec) return 1;
        TableSet &t = *rec->owner;
        if (!t.atRow) return 1;
        for (const Binding &b : rec->binds) {
            size_t i = static_cast<size_t>(b.var - 1);
            if (i >= t.vars.size() || t.vars[i].type != b.type) {
                logError(where(t) + ": variable number " + std::to_string(b.var) +
                         " was bound before the data set changed and no longer fits its binding.");
                return static_cast<int>(DS_STATUS_IOERROR);
            }
        }
        for (const Binding &b : rec->binds) {
            size_t i = static_cast<size_t>(b.var - 1);
            if (b.type == KAV_VAR_NUMERIC) {
                double v = t.source->number(i);
                std::memcpy(b.buffer, &v, 8);
                continue;
            }
            std::string_view s = t.source->text(i);
            size_t len = std::min({s.size(), static_cast<size_t>(t.vars[i].width), static_cast<size_t>(b.width)});
            char *out = static_cast<char *>(b.buffer);
            if (len) std::memcpy(out, s.data(), len); // a NULL is an empty view without data
            std::memset(out + len, ' ', static_cast<size_t>(b.width) - len);
        }
        return 0;
    });
}

void dsReaderFree(kavReader *reader) {
    if (!isOurReader(reader)) {
        gCsv.input.dsReaderFree(reader);
        return;
    }
    ReaderRec *rec = readerOf(reader);
    if (!rec) return;
    auto &list = rec->owner->readers;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == rec) {
            rec->tag = 0;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void dsClose(kavDataSet *ds, int a) {
    TableSet *t = inputOf(ds);
    if (!t) {
        gCsv.input.dsClose(ds, a);
        return;
    }
    endPass(*t);
    t->ended = false;
}

// --- outputs ------------------------------------------------------------------

int failOutput(OutputRec &o, const std::string &reason) {
    TableSet &t = *o.owner;
    if (!o.failed) {
        o.failed = true;
        logError("The data set " + t.display + " cannot be written: " + reason);
        signalOutputFailed();
    }
    t.ds.pending = 1;
    o.awaitingCommit = false;
    t.sink->discard();
    return DS_STATUS_FAILED;
}

int openOutput(OutputRec &o) {
    if (o.failed) return DS_STATUS_FAILED;
    if (o.opened) return 0;
    o.opened = true;
    std::string error;
    if (!o.owner->sink->open(o.vars, &error)) return failOutput(o, error);
    o.stagedNumbers.assign(o.vars.size(), 0.0);
    o.stagedTexts.assign(o.vars.size(), std::string());
    o.cells.assign(o.vars.size(), Cell{});
    return 0;
}

int commitStaged(OutputRec &o) {
    if (!o.hasStaged) return o.failed ? DS_STATUS_FAILED : 0;
    o.hasStaged = false;
    if (o.failed) return DS_STATUS_FAILED;
    for (size_t i = 0; i < o.vars.size(); ++i) {
        o.cells[i].number = o.stagedNumbers[i];
        o.cells[i].text = o.stagedTexts[i];
    }
    std::string error;
    if (!o.owner->sink->write(o.cells, &error)) return failOutput(o, error);
    ++o.rows;
    return 0;
}

void noteWritten(const TableSet &t) {
    logNote("NOTE: The data set " + t.display + " has " + std::to_string(t.out->rows) +
            " observations and " + std::to_string(t.out->vars.size()) + " variables.");
}

int commitNow(TableSet &t) {
    std::string error;
    OutputRec &o = *t.out;
    o.awaitingCommit = false;
    if (!t.sink->prepare(&error) || !t.sink->commit(&error)) return failOutput(o, error);
    t.written = true;
    noteWritten(t);
    return 0;
}

int closeOutput(OutputRec &o) {
    if (o.closed) return o.failed ? DS_STATUS_FAILED : 0;
    if (!o.opened) openOutput(o);
    commitStaged(o);
    o.closed = true;
    if (o.failed) return DS_STATUS_FAILED;
    std::string error;
    if (!o.owner->sink->finish(&error)) return failOutput(o, error);
    if (!gGroupOpen) return commitNow(*o.owner);
    o.awaitingCommit = true;
    gAwaiting.push_back(o.owner);
    return 0;
}

int dsCommit(kavDataSet *ds) {
    return guarded([&] {
        TableSet *t = setOf(ds);
        if (!t || t->input) return static_cast<int>(DS_STATUS_NOTOPEN);
        if (!t->out || !t->out->opened || t->out->closed) {
            t->ds.pending = 1;
            return static_cast<int>(DS_STATUS_NOTOPEN);
        }
        return commitStaged(*t->out);
    });
}

int dsCreate(kavDataSet *ds, int varCount, int a, kavOutput **out) {
    TableSet *t = setOf(ds);
    if (!t) return gCsv.output.dsCreate(ds, varCount, a, out);
    if (out) *out = nullptr;
    return guarded([&] {
        if (!out) return 1;
        if (t->input) {
            logError("Data set " + t->display + " is an input data set and cannot be written.");
            return 1;
        }
        // An earlier record of this output: what it left unwritten is
        // replaced by the new one.
        if (t->out && !t->written) {
            t->out->awaitingCommit = false;
            t->sink->discard();
        }
        t->out = std::make_unique<OutputRec>();
        t->out->owner = t;
        if (varCount > 0) t->out->vars.reserve(static_cast<size_t>(varCount));
        t->written = false;
        t->ds.pending = 0;
        *out = reinterpret_cast<kavOutput *>(t->out.get());
        return 0;
    });
}

std::string fieldText(const char *p, int width, int maxWidth) {
    size_t n = width > 0 && width <= maxWidth ? static_cast<size_t>(width) : static_cast<size_t>(maxWidth);
    size_t len = 0;
    while (len < n && p[len] != '\0') ++len;
    while (len > 0 && p[len - 1] == ' ') --len;
    return std::string(p, len);
}

int dsDefine(kavOutput *out, const kavVarDesc *desc, int a, double *valueBuffer, int width, int b, int c) {
    if (!isOurOutput(out)) return gCsv.output.dsDefine(out, desc, a, valueBuffer, width, b, c);
    return guarded([&] {
        OutputRec *o = outputOf(out);
        if (!o) return 1;
        if (o->failed) return static_cast<int>(DS_STATUS_FAILED);
        if (!desc || !valueBuffer) return failOutput(*o, "a variable is defined without its descriptor or buffer.");
        OutputVariable v;
        v.name = fieldText(desc->name, desc->nameWidth, KAV_NAME_WIDTH);
        v.label = desc->labelLength > 0 ? fieldText(desc->label, desc->labelLength, KAV_LABEL_WIDTH) : "";
        v.type = desc->type;
        v.width = width;
        if (v.name.empty()) return failOutput(*o, "a variable has no name.");
        if (o->opened) return failOutput(*o, "variable " + v.name + " is defined after the output was opened.");
        if (!((v.type == KAV_VAR_NUMERIC && width == 8) || (v.type == KAV_VAR_CHARACTER && width >= 1)))
            return failOutput(*o, "variable " + v.name + " is neither numeric of length 8 nor character.");
        const std::string key = upperAscii(v.name);
        for (const OutputVariable &other : o->vars)
            if (upperAscii(other.name) == key) return failOutput(*o, "two variables are named " + v.name + ".");
        o->vars.push_back(std::move(v));
        o->buffers.push_back(valueBuffer);
        return 0;
    });
}

int dsOpenOut(kavOutput *out) {
    if (!isOurOutput(out)) return gCsv.output.dsOpenOut(out);
    return guarded([&] {
        OutputRec *o = outputOf(out);
        return o ? openOutput(*o) : 1;
    });
}

int dsWrite(kavOutput *out, int a) {
    if (!isOurOutput(out)) return gCsv.output.dsWrite(out, a);
    return guarded([&] {
        OutputRec *o = outputOf(out);
        if (!o) return 1;
        if (o->closed) return static_cast<int>(DS_STATUS_NOTOPEN);
        if (!o->opened && openOutput(*o)) return static_cast<int>(DS_STATUS_FAILED);
        if (o->hasStaged) commitStaged(*o);
        if (o->failed) return static_cast<int>(DS_STATUS_FAILED);
        for (size_t i = 0; i < o->vars.size(); ++i) {
            if (o->vars[i].type == KAV_VAR_NUMERIC)
                std::memcpy(&o->stagedNumbers[i], o->buffers[i], 8);
            else
                o->stagedTexts[i] = fieldText(static_cast<const char *>(o->buffers[i]), o->vars[i].width,
                                              o->vars[i].width);
        }
        o->hasStaged = true;
        return 0;
    });
}

int dsCloseOut(kavOutput *out) {
    if (!isOurOutput(out)) return gCsv.output.dsCloseOut(out);
    return guarded([&] {
        OutputRec *o = outputOf(out);
        return o ? closeOutput(*o) : 1;
    });
}

int dsIoError(kavCursor *cursor, int status, int mode) {
    if (!cursor) return 1;
    TableSet *t = setOf(cursor->ds);
    if (!t) return gCsv.io.dsIoError(cursor, status, mode);
    return guarded([&] {
        cursor->status = status;
        if (mode == KAV_IO_OUTPUT) {
            if (t->input || !t->out) {
                logError("Data set " + t->display + " cannot be written: it was not created as an output.");
                return 1;
            }
            OutputRec &o = *t->out;
            if (!o.failed && status == 0 && !t->ds.pending) return 0;
            if (!o.failed) failOutput(o, "writing failed with status " + std::to_string(status) + ".");
            return 1;
        }
        if (status == KAV_DS_END && !t->ds.pending) {
            cursor->ds = nullptr;
            return 1;
        }
        if (status == 0 && !t->ds.pending) return 0;
        if (t->input) {
            if (!t->streamError.empty()) {
                if (!t->streamErrorLogged) {
                    t->streamErrorLogged = true;
                    logError(t->streamError);
                }
            } else if (!t->openError.empty()) {
                reportOpenError(*t);
            } else {
                logError(where(*t) + ": reading ended with status " + std::to_string(status) + ".");
            }
            signalInputFailed();
        }
        cursor->ds = nullptr;
        return 1;
    });
}

TableSet *newSet(bool input, const std::string &display) {
    auto t = std::make_unique<TableSet>();
    std::memset(&t->ds, 0, sizeof t->ds);
    t->ds.magic = KAV_DATASET_MAGIC;
    t->ds.hostPrivate = t.get();
    t->ds.nextObservation = input ? dsNext : dsNoNext;
    t->ds.commitObservation = dsCommit;
    t->input = input;
    t->display = display;
    TableSet *raw = t.get();
    gSets.push_back(std::move(t));
    return raw;
}

} // namespace

kavDataSet *newInput(std::unique_ptr<Source> source, const std::string &display) {
    TableSet *t = newSet(true, display);
    t->source = std::move(source);
    return &t->ds;
}

kavDataSet *newOutput(std::unique_ptr<Sink> sink, const std::string &display) {
    TableSet *t = newSet(false, display);
    t->sink = std::move(sink);
    return &t->ds;
}

bool isTableDataSet(kavDataSet *ds) { return setOf(ds) != nullptr; }

void installDispatch(kavServices &v) {
    gCsv.input = v.input;
    gCsv.output = v.output;
    gCsv.io = v.io;
    v.input.dsOpen = dsOpen;
    v.input.dsCheck = dsCheck;
    v.input.dsInfo = dsInfo;
    v.input.dsVarInfo = dsVarInfo;
    v.input.dsReaderCreate = dsReaderCreate;
    v.input.dsBind = dsBind;
    v.input.dsBindDone = dsBindDone;
    v.input.dsFetch = dsFetch;
    v.input.dsReaderFree = dsReaderFree;
    v.input.dsClose = dsClose;
    v.output.dsCreate = dsCreate;
    v.output.dsDefine = dsDefine;
    v.output.dsOpenOut = dsOpenOut;
    v.output.dsWrite = dsWrite;
    v.output.dsCloseOut = dsCloseOut;
    v.io.dsIoError = dsIoError;
}

int32_t findVariable(kavDataSet *ds, const std::string &name, std::string *error) {
    TableSet *t = setOf(ds);
    if (!t) return 0;
    if (!t->input) {
        if (error) *error = "Data set " + t->display + " is an output data set.";
        return 0;
    }
    if (!learnNames(*t)) {
        if (error) {
            *error = t->openError;
            t->openErrorLogged = true;
        } else {
            reportOpenError(*t);
        }
        return 0;
    }
    const std::string key = upperAscii(name);
    for (size_t i = 0; i < t->nameList.size(); ++i)
        if (upperAscii(t->nameList[i]) == key) return static_cast<int32_t>(i + 1);
    return 0;
}

bool outputFailed(kavDataSet *ds) {
    TableSet *t = setOf(ds);
    return t && !t->input && t->out && t->out->failed;
}

bool dataSetInfo(kavDataSet *ds, DataSetInfo *info) {
    TableSet *t = setOf(ds);
    if (!t) return false;
    *info = DataSetInfo{};
    info->display = t->display;
    info->output = !t->input;
    info->written = t->written;
    if (t->out) {
        info->observations = t->out->rows;
        info->variables = t->out->vars.size();
    }
    return true;
}

bool outputContents(kavDataSet *ds, TableContents *out) {
    TableSet *t = setOf(ds);
    if (!t || t->input || !t->written || !out) return false;
    *out = TableContents();
    return t->sink->contents(out);
}

void releaseAll() {
    gAwaiting.clear();
    for (auto &t : gSets) {
        if (t->input) endPass(*t);
        else if (t->out && !t->written) t->sink->discard();
        for (auto &r : t->readers) r->tag = 0;
        t->ds.magic = 0;
        t->tag = 0;
    }
    gSets.clear();
}

void beginOutputGroup() {
    gGroupOpen = true;
    gAwaiting.clear();
}

bool endOutputGroup(bool commit, const std::string &whyNot) {
    gGroupOpen = false;
    // No pass over an input stands in the way of writing its database.
    for (auto &t : gSets)
        if (t->input) endPass(*t);
    std::vector<TableSet *> waiting;
    for (TableSet *t : gAwaiting)
        if (t->out && t->out->awaitingCommit && std::find(waiting.begin(), waiting.end(), t) == waiting.end())
            waiting.push_back(t);
    gAwaiting.clear();
    if (commit) {
        bool ok = true;
        std::vector<TableSet *> prepared;
        for (TableSet *t : waiting) {
            std::string error;
            if (t->sink->prepare(&error)) prepared.push_back(t);
            else {
                failOutput(*t->out, error);
                ok = false;
            }
        }
        for (TableSet *t : prepared) {
            std::string error;
            t->out->awaitingCommit = false;
            if (!t->sink->commit(&error)) {
                failOutput(*t->out, error);
                ok = false;
                continue;
            }
            t->written = true;
            noteWritten(*t);
        }
        return ok;
    }
    if (waiting.empty()) return true;
    std::string names;
    for (size_t i = 0; i < waiting.size(); ++i) {
        names += i == 0 ? "" : i + 1 == waiting.size() ? " and " : ", ";
        names += waiting[i]->display;
        waiting[i]->out->awaitingCommit = false;
        waiting[i]->sink->discard();
    }
    logError(std::string(waiting.size() == 1 ? "The output " : "The outputs ") + names + " of the step " +
             (waiting.size() == 1 ? "is" : "are") + " not written because " + whyNot +
             "; what earlier runs wrote there stays as it was.");
    return false;
}

std::vector<StepDataSetProblem> checkStepDataSets(const std::vector<StepDataSet> &sets) {
    std::vector<StepDataSetProblem> problems;
    std::set<std::pair<size_t, size_t>> reported;
    for (size_t i = 0; i < sets.size(); ++i) {
        TableSet *t = setOf(sets[i].ds);
        if (!t || t->input) continue;
        std::string why = t->sink->check();
        if (!why.empty()) {
            problems.push_back({i, why + " (option " + sets[i].option + "); the step does not run."});
            continue;
        }
        const Place place = t->sink->place();
        if (place.store.empty()) continue;
        for (size_t j = 0; j < sets.size(); ++j) {
            TableSet *other = setOf(sets[j].ds);
            if (j == i || !other) continue;
            const Place there = other->input ? other->source->place() : other->sink->place();
            if (there.store != place.store || there.name != place.name) continue;
            if (other->input) {
                problems.push_back({i, "Option " + sets[i].option + " would write the " + place.what +
                                           ", which is the input of option " + sets[j].option +
                                           ": an output may not replace an input of its own step; the step "
                                           "does not run."});
            } else if (j < i && reported.insert({j, i}).second) {
                problems.push_back({i, "Options " + sets[j].option + " and " + sets[i].option +
                                           " would both write the " + place.what + "; the step does not run."});
            }
        }
    }
    return problems;
}

} // namespace kavhost::table
