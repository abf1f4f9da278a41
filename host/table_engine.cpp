// The reading and writing protocol of the data-set services for the engines
// beside the CSV one, over the protocol of host/ds_protocol.h that the CSV
// engines follow too: an input is learnt whole (scan) before its first
// observation is handed out, the read loop ends through dsIoError with the
// data set's pending flag, an output's observations are staged and committed
// one by one, and the outputs of a step are committed together when it ends,
// or none of them.
#include "host/table_engine.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "host/ascii.h"
#include "host/ds_protocol.h"

namespace kavhost::table {

namespace {

using ds::Step;

constexpr uint32_t kSetTag = 0x4B415654u;    // "KAVT"
constexpr uint32_t kReaderMagic = 0x4B415653u; // "KAVS"
constexpr uint32_t kOutputMagic = 0x4B415657u; // "KAVW"

// Like the three helpers below, this does nothing when its callback is not set, so the engine also
// runs under a host that installs no log.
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

// Declared ahead because the two records refer to each other: a TableSet owns its Writer through
// `out`, and the Writer points back through `owner`.
struct TableSet;

// The writing record of an output (one per dsCreate).
struct Writer : ds::OutputState {
    TableSet *owner = nullptr;
    std::vector<OutputVariable> vars;
    // Parallel to vars: buffers[i] is the address that add() received for vars[i]. The memory
    // belongs to the caller and is read again at every stage(), so it must outlive the output.
    std::vector<void *> buffers;
    // This and the two vectors below hold one element per variable. They get their size in
    // openOutput, and stage() and commitStaged index them without a check.
    std::vector<double> stagedNumbers;
    std::vector<std::string> stagedTexts;
    std::vector<Cell> cells;
};

// The first word of a data-set record of these engines, where hostPrivate
// points.
struct SetTag {
    uint32_t tag = kSetTag;
};

// hostPrivate holds the address of the SetTag base, so the conversion in newSet and the one back
// in setOf must both go through SetTag.
struct TableSet : SetTag, ds::InputPass {
    kavDataSet ds; // not where hostPrivate points (see table_engine.h)
    // Decides which half is in use: an input has a source and no sink, an output a sink and no
    // source. Code that touches either pointer tests this first.
    bool input = true;
    std::string display;

    // Input.
    std::unique_ptr<Source> source;
    bool namesKnown = false;
    std::vector<std::string> nameList;
    std::vector<Variable> vars;
    // True from a successful begin() of the source until endPass or resetStream.
    bool passOpen = false;
    ds::ReaderList<TableSet> readers;

    // Output.
    std::unique_ptr<Sink> sink;
    std::unique_ptr<Writer> out;
    // Set only after the sink's commit succeeded. releaseAll discards an output that was created
    // but still has this false.
    bool written = false;
};

// Owns the sets. Each lies in its own allocation, so the kavDataSet pointers handed out survive
// growth of the vector and end with releaseAll.
std::vector<std::unique_ptr<TableSet>> gSets;
ds::OutputGroup<TableSet> gGroup;

// Finds the record behind a data set, or null if it is not one of this engine's. The tag is copied
// out as plain bytes before any cast, because hostPrivate may point to another engine's record.
TableSet *setOf(kavDataSet *ds) {
    if (!ds || ds->magic != KAV_DATASET_MAGIC || !ds->hostPrivate) return nullptr;
    uint32_t tag;
    std::memcpy(&tag, ds->hostPrivate, sizeof tag);
    if (tag != kSetTag) return nullptr;
    TableSet *t = static_cast<TableSet *>(static_cast<SetTag *>(ds->hostPrivate));
    // The record must also point back to this very kavDataSet, so a copy of the structure at
    // another address is refused.
    return &t->ds == ds ? t : nullptr;
}
TableSet *inputOf(kavDataSet *ds) {
    TableSet *t = setOf(ds);
    return t && t->input ? t : nullptr;
}

// A source's or sink's message after the data set's name: ", rowid 7: ..."
// or ": the database file ...".
std::string follow(const std::string &message) {
    if (message.rfind(", ", 0) == 0 || message.rfind(": ", 0) == 0) return message;
    return ": " + message;
}

// Opens the messages, for example "Data set A.B (details)", or just "Data set A.B" when the source
// or sink describes itself with an empty text.
std::string where(const TableSet &t) {
    std::string d = t.input ? t.source->describe() : t.sink->describe();
    return "Data set " + t.display + (d.empty() ? "" : " (" + d + ")");
}

// --- inputs -------------------------------------------------------------------

bool learnNames(TableSet &t) {
    if (t.namesKnown) return true;
    std::string error;
    if (!t.source->names(&t.nameList, &error)) {
        t.openError = where(t) + follow(error);
        t.openErrorLogged = false;
        // A failure to learn the names counts as a failed scan: scanInput then returns false at
        // once, without asking the source again, until InEngine::forget resets the state.
        t.scan = Step::Failed;
        return false;
    }
    t.namesKnown = true;
    return true;
}

// Does its work once: later calls return the remembered result, good or bad. On success vars and
// nobs describe the whole input, and nextObservation holds the later pass to that count.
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
        // findVariable gives out positions in nameList while fetch uses them as positions in vars,
        // so both lists must agree in names and order. If A, B was learnt and the scan finds A, C,
        // position 2 would deliver another variable; the scan fails instead.
        bool same = t.vars.size() == t.nameList.size();
        for (size_t i = 0; same && i < t.vars.size(); ++i) same = t.vars[i].name == t.nameList[i];
        if (!same) {
            ok = false;
            error = "its variables are not the ones read before; the data changed after the data set was opened.";
        }
    }
    if (!ok) {
        // The host's input-failed signal is raised only when the source itself reports a failed
        // read; other scan errors are just kept in openError.
        if (t.source->failedToRead()) signalInputFailed();
        t.scan = Step::Failed;
        t.openError = where(t) + follow(error);
        t.openErrorLogged = false;
        t.vars.clear();
        return false;
    }
    t.scan = Step::Ok;
    for (const std::string &line : notes) {
        // The prefix decides the channel: "WARNING: " (9 characters) is cut off before the warning
        // callback, while "NOTE: " (6 characters) is cut and put back in front of the data set's
        // name. The rest is joined directly to that name, so the source must supply its own
        // separator.
        if (line.rfind("WARNING: ", 0) == 0) {
            if (dataLog().warning) dataLog().warning(where(t) + line.substr(9));
        } else if (line.rfind("NOTE: ", 0) == 0) {
            logNote("NOTE: " + where(t) + line.substr(6));
        }
    }
    return true;
}

// Calls end() even if no pass was begun, since the scan alone may have left the source holding
// something. A source must therefore accept end() without begin(), and more than once.
void endPass(TableSet &t) {
    t.source->end();
    t.passOpen = false;
    t.atRow = false;
}

// Resets only the bookkeeping of a pass; the source is not told, which is endPass's part. After a
// failed scan pending starts at 1, so the failure shows before any observation is asked for.
void resetStream(TableSet &t) {
    t.passOpen = false;
    t.atRow = false;
    t.ended = false;
    t.streamRows = 0;
    t.streamError.clear();
    t.streamErrorLogged = false;
    t.ds.pending = t.scan == Step::Failed ? 1 : 0;
}

// Records the error and ends the pass. The text stays in streamError until resetStream, and as
// long as it is there nextObservation refuses to go on.
int streamFail(TableSet &t, const std::string &message) {
    t.streamError = where(t) + follow(message);
    t.streamErrorLogged = false;
    endPass(t);
    t.ds.pending = 1;
    return DS_STATUS_IOERROR;
}

// Returns 0 with atRow set when an observation is ready, KAV_DS_END at the end, and
// DS_STATUS_IOERROR with pending set after a failure.
int nextObservation(TableSet &t) {
    if (!scanInput(t) || !t.streamError.empty()) {
        t.ds.pending = 1;
        return DS_STATUS_IOERROR;
    }
    t.atRow = false;
    // Asking again after the end gives the end again and does not start a second pass. An input
    // without variables ends at once, whatever its count.
    if (t.ended || t.vars.empty()) return KAV_DS_END;
    std::string error;
    // The pass begins with the first observation asked for, not when the data set is opened.
    if (!t.passOpen) {
        if (!t.source->begin(&error)) return streamFail(t, error);
        t.passOpen = true;
        t.streamRows = 0;
    }
    int res = t.source->next(&error);
    if (res < 0) return streamFail(t, error);
    if (res == 0) {
        // The scan's count is binding: if it found 5 observations and the source stops after 3,
        // the input changed in between and the read fails rather than ending short.
        if (t.streamRows < t.nobs)
            return streamFail(t, ds::changedText(ds::endedEarlyText(t.streamRows, t.nobs)));
        endPass(t);
        t.ended = true;
        return KAV_DS_END;
    }
    // Tested before counting: with nobs 5 the fifth row arrives at streamRows 4 and passes, a
    // sixth arrives at 5 and is an error.
    if (t.streamRows >= t.nobs)
        return streamFail(t, ds::changedText(ds::moreThanCountedText(t.nobs)));
    ++t.streamRows;
    t.atRow = true;
    return 0;
}

// The hooks through which the templates of host/ds_protocol.h work on a TableSet. Members that
// share a name with a function of this file call it as table::name; unqualified, they would call
// themselves.
struct InEngine {
    using Set = TableSet;
    static constexpr uint32_t kReaderTag = kReaderMagic;
    static Set *inputOf(kavDataSet *ds) { return table::inputOf(ds); }
    static void logError(const std::string &s) { table::logError(s); }
    static std::string where(const Set &t) { return table::where(t); }
    static const std::vector<Variable> &variables(const Set &t) { return t.vars; }
    static bool scan(Set &t) { return scanInput(t); }
    static void beforeOpen(Set &t) { endPass(t); }
    // Both flags must fall together. With the old names kept, a fresh scan would be compared with
    // names from before and could fail over a legitimate change.
    static void forget(Set &t) {
        t.scan = Step::NotDone;
        t.namesKnown = false;
    }
    static void resetStream(Set &t) { table::resetStream(t); }
    static bool isEmpty(const Set &t) { return t.vars.empty(); }
    static void closePass(Set &t) { endPass(t); }
    // Copies the source's current row into the bound buffers. Variables are numbered from 1 as in
    // findVariable, so b.var 1 reads index 0; the range is not checked here.
    static void fetch(Set &t, const std::vector<ds::Binding> &binds) {
        for (const ds::Binding &b : binds) {
            size_t i = static_cast<size_t>(b.var - 1);
            if (b.type == KAV_VAR_NUMERIC) {
                double v = t.source->number(i);
                std::memcpy(b.buffer, &v, 8);
                continue;
            }
            std::string_view s = t.source->text(i);
            ds::fetchText(b, s.data(), s.size(), t.vars[i].width);
        }
    }
};

int dsNext(kavDataSet *ds) {
    return ds::guarded(logError, [&] {
        TableSet *t = inputOf(ds);
        // The cast gives both returns of the lambda the same type, as the deduced return type
        // requires.
        if (!t) return static_cast<int>(DS_STATUS_NOTOPEN);
        return nextObservation(*t);
    });
}

// --- outputs ------------------------------------------------------------------

int failOutput(Writer &o, const std::string &reason) {
    TableSet &t = *o.owner;
    // Only the first failure is logged and signalled. The steps after this block run on every
    // call, so a sink must accept discard() more than once.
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

int openOutput(Writer &o) {
    if (o.failed) return DS_STATUS_FAILED;
    if (o.opened) return 0;
    // Set before the sink is tried, so a failed open is not repeated; later calls stop at the
    // failed flag.
    o.opened = true;
    std::string error;
    if (!o.owner->sink->open(o.vars, &error)) return failOutput(o, error);
    o.stagedNumbers.assign(o.vars.size(), 0.0);
    o.stagedTexts.assign(o.vars.size(), std::string());
    o.cells.assign(o.vars.size(), Cell{});
    return 0;
}

// Writes the staged observation, if there is one. The flag is cleared first so that no observation
// is written twice, and rows counts only those the sink accepted.
int commitStaged(Writer &o) {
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

// Commits a single output outside a group. commit() runs only if prepare() succeeded, and a
// failure of either goes through failOutput, which discards the new data.
int commitNow(TableSet &t) {
    std::string error;
    Writer &o = *t.out;
    o.awaitingCommit = false;
    if (!t.sink->prepare(&error) || !t.sink->commit(&error)) return failOutput(o, error);
    t.written = true;
    noteWritten(t);
    return 0;
}

// May be called again: a closed output just reports its state. Inside a group a result of 0 means
// only that the output is complete and waiting; endOutputGroup decides whether it is kept.
int closeOutput(Writer &o) {
    if (o.closed) return o.failed ? DS_STATUS_FAILED : 0;
    // An output that never received an observation is opened here, so the sink still learns its
    // variables and can produce an empty table.
    if (!o.opened) openOutput(o);
    // The last observation may still be staged at this point; without this call it would be lost.
    commitStaged(o);
    o.closed = true;
    if (o.failed) return DS_STATUS_FAILED;
    std::string error;
    if (!o.owner->sink->finish(&error)) return failOutput(o, error);
    if (!gGroup.isOpen()) return commitNow(*o.owner);
    o.awaitingCommit = true;
    gGroup.await(o.owner);
    return 0;
}

struct OutEngine {
    using OutSet = TableSet;
    using Out = Writer;
    static constexpr uint32_t kOutputTag = kOutputMagic;
    static void logError(const std::string &s) { table::logError(s); }
    static int open(Writer &o) { return openOutput(o); }
    static int commitStaged(Writer &o) { return table::commitStaged(o); }
    // Takes the values out of the caller's buffers now, so the caller may change them before the
    // observation is committed. Nothing reaches the sink until commitStaged.
    static void stage(Writer &o) {
        for (size_t i = 0; i < o.vars.size(); ++i) {
            if (o.vars[i].type == KAV_VAR_NUMERIC)
                std::memcpy(&o.stagedNumbers[i], o.buffers[i], 8);
            else
                o.stagedTexts[i] = ds::fieldText(static_cast<const char *>(o.buffers[i]), o.vars[i].width,
                                                 o.vars[i].width);
        }
    }
    static int close(Writer &o) { return closeOutput(o); }
    static int create(kavDataSet *ds, int varCount, int, kavOutput **out) {
        TableSet *t = setOf(ds);
        if (t && t->input) return ds::refuseWrite(t->display, out, table::logError);
        return ds::createWriter<OutEngine>(t, varCount, out);
    }
    // Unlike failOutput this neither logs nor marks the output as failed; endOutputGroup writes
    // one message for all the outputs it drops.
    static void discard(Writer &o) {
        o.awaitingCommit = false;
        o.owner->sink->discard();
    }
    static int fail(Writer &o, const std::string &reason) { return failOutput(o, reason); }
    // Returns null for an acceptable variable, otherwise the end of a sentence, hence the leading
    // blank. Numeric with width 8 and character with width 200 pass; numeric with width 4 and
    // character with width 0 do not.
    static const char *typeProblem(int32_t type, int width) {
        if ((type == KAV_VAR_NUMERIC && width == 8) || (type == KAV_VAR_CHARACTER && width >= 1)) return nullptr;
        return " is neither numeric of length 8 nor character.";
    }
    // The key must already be in upper case, as only the stored names are converted: a stored
    // "Abc" is found by "ABC" but not by "Abc".
    static bool has(const Writer &o, const std::string &key) {
        for (const OutputVariable &other : o.vars)
            if (upperAscii(other.name) == key) return true;
        return false;
    }
    // The two unnamed parameters are not used by this engine. vars and buffers grow together,
    // which keeps their indexes aligned.
    static void add(Writer &o, std::string name, std::string, std::string label, int32_t type, int width,
                    double *buffer) {
        OutputVariable v;
        v.name = std::move(name);
        v.label = std::move(label);
        v.type = type;
        v.width = width;
        o.vars.push_back(std::move(v));
        o.buffers.push_back(buffer);
    }
};

// An input, or a data set of another engine, reaches the shared protocol as null.
int dsCommit(kavDataSet *ds) {
    TableSet *t = setOf(ds);
    return ds::commit<OutEngine>(t && !t->input ? t : nullptr);
}

// Leaves source and sink empty; newInput and newOutput must fill the matching one before the data
// set is used.
TableSet *newSet(bool input, const std::string &display) {
    auto t = std::make_unique<TableSet>();
    // Clears the whole structure first, so fields that are not set below, pending among them,
    // start as zero.
    std::memset(&t->ds, 0, sizeof t->ds);
    t->ds.magic = KAV_DATASET_MAGIC;
    t->ds.hostPrivate = static_cast<SetTag *>(t.get());
    t->ds.nextObservation = input ? dsNext : ds::noNext;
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

bool isReader(kavReader *reader) { return ds::readerOf<InEngine>(reader) != nullptr; }
bool isWriter(kavOutput *out) { return ds::outputOf<OutEngine>(out) != nullptr; }

constexpr kavInputServices kInputServices = ds::inputServices<InEngine>();
constexpr kavOutputServices kOutputServices = ds::outputServices<OutEngine>();

const kavInputServices &inputServices() { return kInputServices; }
const kavOutputServices &outputServices() { return kOutputServices; }

// The cursor's data set must be one that isTableDataSet accepts, because t is used without a test.
// If mode does not match the direction of the set, the protocol gets null in place of the writer
// or the input.
int ioError(kavCursor *cursor, int status, int mode) {
    TableSet *t = setOf(cursor->ds);
    return ds::guarded(logError, [&] {
        cursor->status = status;
        if (mode == KAV_IO_OUTPUT)
            return ds::writeIoError<OutEngine>(t->input ? nullptr : t->out.get(), t->display, status, t->ds);
        return ds::readIoError<InEngine>(t->input ? t : nullptr, cursor, status, signalInputFailed);
    });
}

// Returns the position counted from 1, or 0 if there is none: with names ID and Name, "NAME" gives
// 2. An unknown name leaves *error untouched, which tells it apart from a failure. Only the names
// are read, not the observations.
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
            // The caller now has the text and is expected to report it, so it is marked as logged
            // to keep it from appearing twice.
            t->openErrorLogged = true;
        } else {
            ds::reportOpenError<InEngine>(*t);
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

// Returns false and leaves *info alone for a data set of another engine. For an output the counts
// are current even before the commit; `written` tells whether the data was kept.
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

// Available only once the output is committed; while it waits in a group, or after it failed, the
// answer is false.
bool outputContents(kavDataSet *ds, TableContents *out) {
    TableSet *t = setOf(ds);
    if (!t || t->input || !t->written || !out) return false;
    *out = TableContents();
    return t->sink->contents(out);
}

void releaseAll() {
    // The group holds plain pointers to the sets, so it must drop them before gSets frees the
    // records.
    gGroup.forget();
    for (auto &t : gSets) {
        if (t->input) endPass(*t);
        else if (t->out && !t->written) t->sink->discard();
        for (auto &r : t->readers) r->tag = 0;
        t->ds.magic = 0;
        t->tag = 0;
    }
    gSets.clear();
}

void beginOutputGroup() { gGroup.begin(); }

// Settles the outputs that closeOutput left waiting. Returns true only if every one of them was
// committed, or if none was waiting.
bool endOutputGroup(bool commit, const std::string &whyNot) {
    const std::vector<TableSet *> waiting = gGroup.end();
    // No pass over an input stands in the way of writing its database.
    for (auto &t : gSets)
        if (t->input) endPass(*t);
    if (commit) {
        bool ok = true;
        std::vector<TableSet *> prepared;
        // Each waiting output is prepared before the first one is committed, so problems that
        // prepare() can find come up while nothing has been replaced yet.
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
    // With nothing waiting there is nothing to take back, so even a step that is not to be
    // committed returns true without a message.
    if (waiting.empty()) return true;
    std::vector<std::string> names;
    for (TableSet *t : waiting) {
        names.push_back(t->display);
        OutEngine::discard(*t->out);
    }
    logError(ds::notWrittenText(names, whyNot, "what earlier runs wrote there stays as it was"));
    return false;
}

// Finds outputs that cannot be written or that collide within one step, before anything is
// written. Each problem carries the index of the output option in `sets`; an empty result lets the
// step run.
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
        // A sink with an empty store names no place that could be compared, so the search for
        // collisions is left out.
        if (place.store.empty()) continue;
        for (size_t j = 0; j < sets.size(); ++j) {
            TableSet *other = setOf(sets[j].ds);
            if (j == i || !other) continue;
            const Place there = other->input ? other->source->place() : other->sink->place();
            // Two sets collide only if both store and name are equal, compared exactly as the
            // source and sink report them.
            if (there.store != place.store || there.name != place.name) continue;
            if (other->input) {
                problems.push_back({i, "Option " + sets[i].option + " would write the " + place.what +
                                           ", which is the input of option " + sets[j].option +
                                           ": an output may not replace an input of its own step; the step "
                                           "does not run."});
            } else if (j < i && reported.insert({j, i}).second) {
                // Reported from the later option only, so each pair appears once: if options 0, 1
                // and 2 all write one place, the pairs 0-1, 0-2 and 1-2 give three problems.
                problems.push_back({i, "Options " + sets[j].option + " and " + sets[i].option +
                                           " would both write the " + place.what + "; the step does not run."});
            }
        }
    }
    return problems;
}

} // namespace kavhost::table
