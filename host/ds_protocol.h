// The reading and writing protocol of the data-set services, written once
// for every engine (the CSV input and output engines, the table engines of
// host/table_engine.h).
//
// An input is learnt whole (its scan) before its first observation is handed
// out; a reader binds variables to buffers and fetches the current
// observation into them; the read loop ends through dsIoError with the data
// set's pending flag. An output's observations are staged and committed one
// by one. The services here take an engine's traits, a class of static
// functions that reach its records:
//
//   struct Engine {
//       using Set = ...;                    // an input record: InputPass, ds, readers
//       static constexpr uint32_t kReaderTag; // the first word of its readers
//       static Set *inputOf(kavDataSet *);  // NULL for any other record
//       static void logError(const std::string &);
//       static std::string where(const Set &); // "Data set X (file p)"
//       static const auto &variables(const Set &); // each with name, type, width
//       static bool scan(Set &);            // learns the data set (once)
//       static void beforeOpen(Set &);      // dsOpen: before the data are learnt
//       static void forget(Set &);          // dsOpen after a failed read: learn afresh
//       static void resetStream(Set &);     // a new pass from the first observation
//       static bool isEmpty(const Set &);   // no variables
//       static void closePass(Set &);       // dsClose
//       static void fetch(Set &, const std::vector<Binding> &); // the current values
//   };
//
// The engine's own functions are plain calls of a template: no virtual call
// comes between a reader and its values.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "host/ascii.h"
#include "host/datasets.h"
#include "kav/host_abi.h"

namespace kavhost::ds {

enum class Step { NotDone, Ok, Failed };

// A variable bound to a buffer of a reader.
struct Binding {
    int32_t var;
    void *buffer;
    int32_t width;
    int32_t type; // the variable's type when it was bound
};

// A reader of the input records Set: its first word tells its engine.
template <class Set> struct Reader {
    uint32_t tag;
    Set *owner = nullptr;
    std::vector<Binding> binds;
    uint64_t fitsLayout = 0; // the owner's layout the bindings were last found to fit
};

// The readers of an input record.
template <class Set> using ReaderList = std::vector<std::unique_ptr<Reader<Set>>>;

// What every input record knows of its passes.
struct InputPass {
    Step scan = Step::NotDone;
    uint64_t layout = 1; // counts the times the variables were learnt afresh
    int64_t nobs = 0;
    std::string openError; // why the data set cannot be learnt
    bool openErrorLogged = false;
    bool ended = false;
    bool atRow = false;
    int64_t streamRows = 0;
    std::string streamError; // why a pass broke off
    bool streamErrorLogged = false;
};

// What every output's writing record knows of its state.
struct OutputState {
    uint32_t tag = 0; // first: tells the engine of a kavOutput
    bool opened = false;
    bool closed = false;
    bool failed = false;
    bool awaitingCommit = false; // closed, waiting for the step's commit
    bool hasStaged = false;      // an observation written, not yet committed
    int64_t rows = 0;
};

// A service's body, with what it throws said in the log.
template <class Log, class F> int guarded(Log &&logError, F &&body) {
    try {
        return body();
    } catch (const std::exception &e) {
        logError(std::string("The data-set engine failed: ") + e.what() + ".");
    } catch (...) {
        logError("The data-set engine failed.");
    }
    return DS_STATUS_IOERROR;
}

// Text of a blank-padded field of at most maxWidth bytes (width when it is
// from 1 to maxWidth), ending at a NUL; trailing blanks removed.
std::string fieldText(const char *p, int width, int maxWidth);

// The next-observation routine of a data set that has none (an output).
int noNext(kavDataSet *ds);
// The commit routine of an input: refused.
int noCommit(kavDataSet *ds);

// Texts of the protocol's messages.
std::string changedText(const std::string &what); // "...; the data changed after ..."
std::string endedEarlyText(int64_t rows, int64_t counted);
std::string moreThanCountedText(int64_t counted);
// The outputs of a step, committed together when it ends: while the group
// is open, an output that is closed waits (its writing record's
// awaitingCommit) rather than being committed at once.
template <class Set> class OutputGroup {
public:
    void begin() {
        open_ = true;
        awaiting_.clear();
    }
    bool isOpen() const { return open_; }
    void await(Set *s) { awaiting_.push_back(s); }
    // Closes the group: the outputs still waiting for their commit, each
    // once, in the order they were closed.
    std::vector<Set *> end() {
        open_ = false;
        std::vector<Set *> awaiting;
        awaiting.swap(awaiting_);
        std::vector<Set *> waiting;
        for (Set *s : awaiting)
            if (s->out && s->out->awaitingCommit && std::find(waiting.begin(), waiting.end(), s) == waiting.end())
                waiting.push_back(s);
        return waiting;
    }
    void forget() { awaiting_.clear(); } // the records are released

private:
    bool open_ = false;
    std::vector<Set *> awaiting_;
};

// endOutputGroup without a commit: "The output(s) A and B of the
// step is/are not written because <whyNot>; <kept>."
std::string notWrittenText(const std::vector<std::string> &names, const std::string &whyNot,
                           const std::string &kept);

// --- the input services ---------------------------------------------------------

template <class E> void reportOpenError(typename E::Set &s) {
    if (s.openError.empty() || s.openErrorLogged) return;
    s.openErrorLogged = true;
    E::logError(s.openError);
}

template <class E> int open(kavDataSet *ds, int *varCount) {
    if (varCount) *varCount = 0;
    return guarded(E::logError, [&] {
        typename E::Set *s = E::inputOf(ds);
        if (!s) return 1;
        E::beforeOpen(*s);
        if (!s->streamError.empty()) {
            // The data changed under a read: learn them afresh.
            E::forget(*s);
            ++s->layout;
            s->openError.clear();
        }
        E::scan(*s);
        E::resetStream(*s);
        s->ds.obsCounted = 0;
        if (varCount) *varCount = static_cast<int>(E::variables(*s).size());
        if (s->scan == Step::Failed) {
            reportOpenError<E>(*s);
            return 0; // dsCheck reports the I/O error
        }
        return E::isEmpty(*s) ? 1 : 0;
    });
}

template <class E> int check(kavDataSet *ds) {
    return guarded(E::logError, [&] {
        typename E::Set *s = E::inputOf(ds);
        if (!s) return 1;
        if (!E::scan(*s)) {
            reportOpenError<E>(*s);
            return 1;
        }
        return s->streamError.empty() ? 0 : 1;
    });
}

template <class E> int info(kavDataSet *ds, int what, int64_t *count) {
    if (count) *count = 0;
    return guarded(E::logError, [&] {
        typename E::Set *s = E::inputOf(ds);
        if (!s || !count) return 1;
        if (!E::scan(*s)) {
            reportOpenError<E>(*s);
            return 1;
        }
        if (what == 2) *count = s->nobs;
        else if (what == 1) *count = static_cast<int64_t>(E::variables(*s).size());
        else return 1;
        return 0;
    });
}

template <class E> int varInfo(kavDataSet *ds, int varNum, kavVarDesc *desc) {
    return guarded(E::logError, [&] {
        typename E::Set *s = E::inputOf(ds);
        if (!s || !desc) return 1;
        std::memset(desc, 0, sizeof *desc);
        std::memset(desc->name, ' ', sizeof desc->name);
        std::memset(desc->label, ' ', sizeof desc->label);
        if (!E::scan(*s)) {
            reportOpenError<E>(*s);
            return 1;
        }
        const auto &vars = E::variables(*s);
        if (varNum < 1 || static_cast<size_t>(varNum) > vars.size()) return 1;
        const auto &v = vars[static_cast<size_t>(varNum - 1)];
        desc->type = v.type;
        desc->nameWidth = KAV_NAME_WIDTH;
        std::memcpy(desc->name, v.name.data(), std::min<size_t>(v.name.size(), KAV_NAME_WIDTH));
        desc->length = v.width;
        return 0;
    });
}

template <class E> Reader<typename E::Set> *readerOf(kavReader *r) {
    if (!r) return nullptr;
    uint32_t tag;
    std::memcpy(&tag, r, sizeof tag);
    auto *rec = reinterpret_cast<Reader<typename E::Set> *>(r);
    return tag == E::kReaderTag && rec->owner ? rec : nullptr;
}

template <class E> int readerCreate(kavDataSet *ds, int, kavReader **reader) {
    if (reader) *reader = nullptr;
    return guarded(E::logError, [&] {
        typename E::Set *s = E::inputOf(ds);
        if (!s || !reader) return 1;
        auto rec = std::make_unique<Reader<typename E::Set>>();
        rec->tag = E::kReaderTag;
        rec->owner = s;
        *reader = reinterpret_cast<kavReader *>(rec.get());
        s->readers.push_back(std::move(rec));
        return 0;
    });
}

template <class E> int bind(kavReader *reader, int varNum, int, void *buffer, int width, int mode, int, int) {
    return guarded(E::logError, [&] {
        auto *rec = readerOf<E>(reader);
        if (!rec) return 1;
        typename E::Set &s = *rec->owner;
        if (!E::scan(s)) {
            reportOpenError<E>(s);
            return 1;
        }
        const auto &vars = E::variables(s);
        if (varNum < 1 || static_cast<size_t>(varNum) > vars.size()) {
            E::logError(E::where(s) + ": variable number " + std::to_string(varNum) +
                        " cannot be bound; the data set has " + std::to_string(vars.size()) + " variables.");
            return 1;
        }
        const auto &v = vars[static_cast<size_t>(varNum - 1)];
        if (!buffer || (v.type == KAV_VAR_NUMERIC ? width != 8 : width < 1) || (mode != 1 && mode != 8)) {
            E::logError(E::where(s) + ": variable " + v.name + " cannot be bound with width " +
                        std::to_string(width) + " and mode " + std::to_string(mode) + ".");
            return 1;
        }
        rec->binds.push_back({varNum, buffer, width, v.type});
        rec->fitsLayout = 0;
        return 0;
    });
}

template <class E> int bindDone(kavReader *reader) { return readerOf<E>(reader) ? 0 : 1; }

template <class E> int fetch(kavReader *reader, int) {
    return guarded(E::logError, [&] {
        auto *rec = readerOf<E>(reader);
        if (!rec) return 1;
        typename E::Set &s = *rec->owner;
        if (!s.atRow) return 1;
        // A data set learnt afresh after its data changed (dsOpen) may have
        // fewer variables or other types than a reader bound before: such a
        // binding is refused rather than served (a double into a short text
        // field).
        // The check runs once per layout of the data set, not per observation.
        if (rec->fitsLayout != s.layout) {
            const auto &vars = E::variables(s);
            for (const Binding &b : rec->binds) {
                size_t i = static_cast<size_t>(b.var - 1);
                if (i >= vars.size() || vars[i].type != b.type) {
                    E::logError(E::where(s) + ": variable number " + std::to_string(b.var) +
                                " was bound before the data set changed and no longer fits its binding.");
                    return static_cast<int>(DS_STATUS_IOERROR);
                }
            }
            rec->fitsLayout = s.layout;
        }
        E::fetch(s, rec->binds);
        return 0;
    });
}

template <class E> void readerFree(kavReader *reader) {
    auto *rec = readerOf<E>(reader);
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

template <class E> void close(kavDataSet *ds, int) {
    typename E::Set *s = E::inputOf(ds);
    if (!s) return;
    E::closePass(*s);
    s->ended = false;
}

// The input services of an engine, for the service vector.
template <class E> constexpr kavInputServices inputServices() {
    return {open<E>, check<E>, info<E>, varInfo<E>, readerCreate<E>, bind<E>, bindDone<E>, fetch<E>, readerFree<E>, close<E>};
}

// Copies the current text of a character variable to a bound buffer: at
// most the variable's width and the buffer's, blank-padded.
inline void fetchText(const Binding &b, const char *p, size_t len, int32_t varWidth) {
    len = std::min({len, static_cast<size_t>(varWidth), static_cast<size_t>(b.width)});
    char *out = static_cast<char *>(b.buffer);
    if (len) std::memcpy(out, p, len); // a NULL is an empty text without data
    std::memset(out + len, ' ', static_cast<size_t>(b.width) - len);
}

// dsIoError of a read, for an input record: a read loop that ended at the
// data's end or on an error. Returns the service's result.
template <class E> int readIoError(typename E::Set *s, kavCursor *cursor, int status,
                                   void (*signalInputFailed)()) {
    kavDataSet &ds = *cursor->ds;
    if (status == KAV_DS_END && !ds.pending) {
        cursor->ds = nullptr;
        return 1;
    }
    if (status == 0 && !ds.pending) return 0;
    if (s) {
        if (!s->streamError.empty()) {
            if (!s->streamErrorLogged) {
                s->streamErrorLogged = true;
                E::logError(s->streamError);
            }
        } else if (!s->openError.empty()) {
            reportOpenError<E>(*s);
        } else {
            E::logError(E::where(*s) + ": reading ended with status " + std::to_string(status) + ".");
        }
        signalInputFailed();
    }
    cursor->ds = nullptr;
    return 1;
}

// --- the output services ---------------------------------------------------------
//
// The output traits: using Out = the writing record (deriving from
// OutputState, with its owner); kOutputTag, its first word; logError; open(Out &) and
// commitStaged(Out &) (0 or a status); stage(Out &), which copies the
// buffers of the variables into the staged observation; close(Out &).

template <class E> typename E::Out *outputOf(kavOutput *o) {
    if (!o) return nullptr;
    uint32_t tag;
    std::memcpy(&tag, o, sizeof tag);
    auto *rec = static_cast<typename E::Out *>(reinterpret_cast<OutputState *>(o));
    return tag == E::kOutputTag && rec->owner ? rec : nullptr;
}

template <class E> int write(kavOutput *out, int) {
    return guarded(E::logError, [&] {
        typename E::Out *o = outputOf<E>(out);
        if (!o) return 1;
        if (o->closed) return static_cast<int>(DS_STATUS_NOTOPEN);
        if (!o->opened && E::open(*o)) return static_cast<int>(DS_STATUS_FAILED);
        if (o->hasStaged) E::commitStaged(*o);
        if (o->failed) return static_cast<int>(DS_STATUS_FAILED);
        E::stage(*o);
        o->hasStaged = true;
        return 0;
    });
}

template <class E> int openOut(kavOutput *out) {
    return guarded(E::logError, [&] {
        typename E::Out *o = outputOf<E>(out);
        return o ? E::open(*o) : 1;
    });
}

template <class E> int closeOut(kavOutput *out) {
    return guarded(E::logError, [&] {
        typename E::Out *o = outputOf<E>(out);
        return o ? E::close(*o) : 1;
    });
}

// dsCreate of an input record: refused.
int refuseWrite(const std::string &display, kavOutput **out, void (*logError)(const std::string &));

// dsCreate: a new writing record of the output set s (NULL when ds is none
// of the engine's outputs). An earlier record of this output: what it left
// unwritten (open, or closed and waiting for its commit) is replaced by the
// new one. Traits: OutSet, Out (with owner and vars), discard(Out &).
template <class E> int createWriter(typename E::OutSet *s, int varCount, kavOutput **out) {
    if (out) *out = nullptr;
    return guarded(E::logError, [&] {
        if (!s || !out) return 1;
        if (s->out && !s->written) E::discard(*s->out);
        s->out = std::make_unique<typename E::Out>();
        s->out->tag = E::kOutputTag;
        s->out->owner = s;
        if (varCount > 0) s->out->vars.reserve(static_cast<size_t>(varCount));
        s->written = false;
        s->ds.pending = 0;
        *out = reinterpret_cast<kavOutput *>(s->out.get());
        return 0;
    });
}

// The commit routine of the output set s (NULL when it is none of the
// engine's outputs): the observation staged is written.
template <class E> int commit(typename E::OutSet *s) {
    return guarded(E::logError, [&] {
        if (!s) return static_cast<int>(DS_STATUS_NOTOPEN);
        if (!s->out || !s->out->opened || s->out->closed) {
            s->ds.pending = 1;
            return static_cast<int>(DS_STATUS_NOTOPEN);
        }
        return E::commitStaged(*s->out);
    });
}

// dsDefine: a variable added to an output before it is opened. Traits:
// fail(Out &, reason) (a status), typeProblem(type, width) (what follows
// "variable NAME" when the engine cannot write it, or NULL), has(Out &, key)
// and add(Out &, name, key, label, type, width, buffer).
template <class E> int define(kavOutput *out, const kavVarDesc *desc, int, double *valueBuffer, int width, int, int) {
    return guarded(E::logError, [&] {
        typename E::Out *o = outputOf<E>(out);
        if (!o) return 1;
        if (o->failed) return static_cast<int>(DS_STATUS_FAILED);
        if (!desc || !valueBuffer) return E::fail(*o, "a variable is defined without its descriptor or buffer.");
        std::string name = fieldText(desc->name, desc->nameWidth, KAV_NAME_WIDTH);
        std::string label = desc->labelLength > 0 ? fieldText(desc->label, desc->labelLength, KAV_LABEL_WIDTH) : "";
        if (name.empty()) return E::fail(*o, "a variable has no name.");
        if (o->opened) return E::fail(*o, "variable " + name + " is defined after the output was opened.");
        if (const char *why = E::typeProblem(desc->type, width)) return E::fail(*o, "variable " + name + why);
        std::string key = upperAscii(name);
        if (E::has(*o, key)) return E::fail(*o, "two variables are named " + name + ".");
        E::add(*o, std::move(name), std::move(key), std::move(label), desc->type, width, valueBuffer);
        return 0;
    });
}

// dsVarInit: a descriptor of a numeric variable of length 8, blank names.
void varInit(kavVarDesc *desc);

// The output services of an engine, for the service vector; E::create is
// the engine's dsCreate (which refuses its inputs, then calls createWriter).
template <class E> constexpr kavOutputServices outputServices() {
    return {E::create, varInit, define<E>, openOut<E>, write<E>, closeOut<E>};
}

// dsIoError of a write. `o` is NULL when the data set is no output or has
// no writing record; fail(Out &, reason) marks the output failed.
template <class E> int writeIoError(typename E::Out *o, const std::string &display, int status,
                                    const kavDataSet &ds) {
    if (!o) {
        E::logError("Data set " + display + " cannot be written: it was not created as an output.");
        return 1;
    }
    if (!o->failed && status == 0 && !ds.pending) return 0;
    if (!o->failed) E::fail(*o, "writing failed with status " + std::to_string(status) + ".");
    return 1;
}

} // namespace kavhost::ds
