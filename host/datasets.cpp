// The service vector of the data sets: the input, output and io services of
// kavServices, each handing a record to the engine it belongs to (the table
// engines of host/table_engine.h, the CSV input engine of host/csv_input.h
// or the CSV output engine of host/csv_output.h), and the host's functions
// of host/datasets.h over all of them.
#include "host/datasets.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "host/ascii.h"
#include "host/csv_input.h"
#include "host/csv_output.h"
#include "host/csv_sets.h"
#include "host/ds_protocol.h"
#include "host/runtime.h"
#include "host/table_engine.h"

namespace kavhost {

// The value is made from its bits, not by arithmetic, so the exact NaN pattern is kept. Being a
// NaN it compares unequal even to itself: test for it with isnan or by its bits, not with ==.
double hostMissingValue() { return std::bit_cast<double>(kMissingBits); }

// Library "WORK" and member "sales" show as "WORK.SALES", although the file is sales.csv. The
// library is tested first here while locate tests the path first, so a name should fill only one
// of the two, or messages would name something other than the file used.
std::string DataSetName::display() const {
    if (library.empty()) return path;
    return library + "." + upperAscii(member);
}

namespace {

// Shared by the log functions below and by dataLog(). A hook left empty is allowed: the three log
// functions then write to stderr.
DataLog gLog;
// At least 1 at all times; setFormatThreads keeps it so.
int gFormatThreads = 1;

} // namespace

namespace csvsets {

// Clears only the public part, since the strings of CsvSet are live objects that memset would
// destroy. Path, directory and libraryDir stay as they were, for the engine to fill.
void initRecord(CsvSet &set, Kind kind, const std::string &display) {
    std::memset(&set.ds, 0, sizeof set.ds);
    set.ds.magic = KAV_DATASET_MAGIC;
    // setOf accepts a record only when this pointer leads back to the same ds. The set must
    // therefore keep its address: the ds of a copied CsvSet would still point at the original and
    // be taken for no CSV record.
    set.ds.hostPrivate = &set;
    set.kind = kind;
    set.display = display;
}

// The "ERROR: " prefix is added only on stderr; a hook gets the bare text and puts its own prefix
// before it.
void logError(const std::string &s) {
    if (gLog.error) gLog.error(s);
    else std::fprintf(stderr, "ERROR: %s\n", s.c_str());
}
void logWarning(const std::string &s) {
    if (gLog.warning) gLog.warning(s);
    else std::fprintf(stderr, "WARNING: %s\n", s.c_str());
}
void logNote(const std::string &s) {
    if (gLog.note) gLog.note(s);
    else std::fprintf(stderr, "%s\n", s.c_str());
}

int formatThreads() { return gFormatThreads; }

// The text is copied into a string at once because strerror may reuse its buffer on a later call.
std::string systemError(int err) { return std::strerror(err); }

std::string baseName(const std::string &path) {
    size_t slash = path.rfind('/');
    // A path ending in a slash gives an empty name, which locate relies on to refuse "out/" as a
    // directory.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string labelsPath(const std::string &path) {
    std::string stem = path;
    // The size test comes first because size() - 4 would wrap around for a shorter path. The case
    // of the extension does not matter: "a/KPI.CSV" gives "a/KPI.labels.csv", while "a/data.txt"
    // keeps its ending and gives "a/data.txt.labels.csv".
    if (stem.size() >= 4 && lowerAscii(stem.substr(stem.size() - 4)) == ".csv") stem.resize(stem.size() - 4);
    return stem + ".labels.csv";
}

} // namespace csvsets

namespace {

using csvsets::logError;

// --- the services ------------------------------------------------------------------

// The engine of a data set, a reader or an output's writing record.
const kavInputServices &inputEngine(kavDataSet *ds) {
    // The table engines are asked first, and whatever they do not claim goes to the CSV engine. A
    // null or foreign pointer therefore ends up there too, and the same holds for the three
    // choosers below.
    return table::isTableDataSet(ds) ? table::inputServices() : csvin::services();
}
const kavInputServices &readerEngine(kavReader *reader) {
    return table::isReader(reader) ? table::inputServices() : csvin::services();
}
const kavOutputServices &outputEngine(kavDataSet *ds) {
    return table::isTableDataSet(ds) ? table::outputServices() : csvout::services();
}
const kavOutputServices &writerEngine(kavOutput *out) {
    return table::isWriter(out) ? table::outputServices() : csvout::services();
}

// Each forwarder chooses the engine anew from the handle it is given, so no state is kept here
// between calls and data sets of different engines can be used in one step.
int dsOpen(kavDataSet *ds, int *varCount) { return inputEngine(ds).dsOpen(ds, varCount); }
int dsCheck(kavDataSet *ds) { return inputEngine(ds).dsCheck(ds); }
int dsInfo(kavDataSet *ds, int what, int64_t *count) { return inputEngine(ds).dsInfo(ds, what, count); }
int dsVarInfo(kavDataSet *ds, int varNum, kavVarDesc *desc) {
    return inputEngine(ds).dsVarInfo(ds, varNum, desc);
}
int dsReaderCreate(kavDataSet *ds, int varCount, kavReader **reader) {
    return inputEngine(ds).dsReaderCreate(ds, varCount, reader);
}
int dsBind(kavReader *reader, int varNum, int a, void *buffer, int width, int mode, int b, int c) {
    return readerEngine(reader).dsBind(reader, varNum, a, buffer, width, mode, b, c);
}
int dsBindDone(kavReader *reader) { return readerEngine(reader).dsBindDone(reader); }
int dsFetch(kavReader *reader, int a) { return readerEngine(reader).dsFetch(reader, a); }
void dsReaderFree(kavReader *reader) { readerEngine(reader).dsReaderFree(reader); }
void dsClose(kavDataSet *ds, int a) { inputEngine(ds).dsClose(ds, a); }

// The one output call that starts from a data set; the later ones carry the kavOutput made here
// and are routed by it.
int dsCreate(kavDataSet *ds, int varCount, int a, kavOutput **out) {
    return outputEngine(ds).dsCreate(ds, varCount, a, out);
}
int dsDefine(kavOutput *out, const kavVarDesc *desc, int a, double *valueBuffer, int width, int b, int c) {
    return writerEngine(out).dsDefine(out, desc, a, valueBuffer, width, b, c);
}
int dsOpenOut(kavOutput *out) { return writerEngine(out).dsOpenOut(out); }
int dsWrite(kavOutput *out, int a) { return writerEngine(out).dsWrite(out, a); }
int dsCloseOut(kavOutput *out) { return writerEngine(out).dsCloseOut(out); }

int dsIoError(kavCursor *cursor, int status, int mode) {
    if (!cursor) return 1;
    if (table::isTableDataSet(cursor->ds)) return table::ioError(cursor, status, mode);
    return ds::guarded(logError, [&] {
        // Stored before the record is looked at, so the cursor holds the status even when its data
        // set turns out to be unknown.
        cursor->status = status;
        if (!csvsets::setOf(cursor->ds)) {
            // The cursor is detached from a pointer that is no CSV record, so that later calls do
            // not follow it.
            cursor->ds = nullptr;
            return 1;
        }
        // The caller's mode picks the side, not the kind of the record, which is why writeIoError
        // has to refuse an input itself.
        if (mode == KAV_IO_OUTPUT) return csvout::writeIoError(cursor, status);
        return csvin::readIoError(cursor, status);
    });
}

// Where a data set name leads: the file, its directory and whether that is
// a library's.
struct Location {
    std::string path;
    std::string dir;
    bool libraryDir = false;
};

// False, with *error when error is not NULL, for a name that cannot name a file.
bool locate(const DataSetName &name, const std::string &directory, Location *at, std::string *error) {
    // A quoted path wins over library and member, and the library directory is then ignored.
    if (!name.path.empty()) {
        std::string p = name.path;
        std::string base = csvsets::baseName(p);
        if (base.empty() || base == "." || base == "..") {
            if (error) *error = "the path names a directory, not a file.";
            return false;
        }
        // The search starts at the second character, so a leading dot does not count as an
        // extension: ".hidden" becomes ".hidden.csv", "data" becomes "data.csv" and "data.txt"
        // stays. Only the last component is searched, so "dir.v1/data" still gets ".csv".
        if (base.find('.', 1) == std::string::npos) p += ".csv"; // no extension
        size_t slash = p.rfind('/');
        // "x.csv" gives ".", "/x.csv" gives "/" and "a/b/x.csv" gives "a/b". The root needs its
        // own case because the text before its slash is empty.
        at->dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        at->path = p;
        at->libraryDir = false;
        return true;
    }
    // A slash would lead out of the library directory, and a NUL would cut the path short when it
    // is passed to the system as a C string.
    if (name.member.empty() || name.member.find('/') != std::string::npos ||
        name.member.find('\0') != std::string::npos || name.member == "." || name.member == "..") {
        if (error) *error = "a member name cannot contain '/' or be '.' or '..'.";
        return false;
    }
    at->dir = directory.empty() ? "." : directory;
    // Lower-casing makes "Sales" and "SALES" the same file. With no directory given, both become
    // "./sales.csv".
    at->path = at->dir + "/" + lowerAscii(name.member) + ".csv";
    at->libraryDir = true;
    return true;
}

} // namespace

void setDataLog(const DataLog &log) { gLog = log; }
const DataLog &dataLog() { return gLog; }

void installDataServices(kavServices &v) {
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
    // Set directly to the shared routine, with no choice of engine, unlike the other output
    // entries.
    v.output.dsVarInit = ds::varInit;
    v.output.dsDefine = dsDefine;
    v.output.dsOpenOut = dsOpenOut;
    v.output.dsWrite = dsWrite;
    v.output.dsCloseOut = dsCloseOut;
    v.io.dsIoError = dsIoError;
}

kavDataSet *openCsvInput(const DataSetName &name, const std::string &directory, std::string *error) {
    Location at;
    if (!locate(name, directory, &at, error)) return nullptr;
    return csvin::openFile(name.display(), at.path, at.dir, at.libraryDir, error);
}

kavDataSet *openCsvOutput(const DataSetName &name, const std::string &directory, std::string *error) {
    Location at;
    if (!locate(name, directory, &at, error)) return nullptr;
    return csvout::openFile(name.display(), at.path, at.dir, at.libraryDir);
}

kavDataSet *memoryInput(const std::string &csvText, const std::string &name) {
    return csvin::openText(csvText, name);
}

kavDataSet *memoryOutput(const std::string &name) { return csvout::openMemory(name); }

bool outputContents(kavDataSet *ds, TableContents *out) {
    if (table::isTableDataSet(ds)) return table::outputContents(ds, out);
    return csvout::contents(ds, out);
}

// 0 means both "absent" and "failed", which works because variable numbers start at 1. An unknown
// record and a CSV output are refused here, before the input engine is asked.
int32_t findVariable(kavDataSet *ds, const std::string &name, std::string *error) {
    if (table::isTableDataSet(ds)) return table::findVariable(ds, name, error);
    csvsets::CsvSet *h = csvsets::setOf(ds);
    if (!h) {
        if (error) *error = "No data set was given.";
        return 0;
    }
    if (!h->isInput()) {
        if (error) *error = "Data set " + h->display + " is an output data set.";
        return 0;
    }
    return csvin::findVariable(ds, name, error);
}

bool outputFailed(kavDataSet *ds) {
    if (table::isTableDataSet(ds)) return table::outputFailed(ds);
    return csvout::failed(ds);
}

bool dataSetInfo(kavDataSet *ds, DataSetInfo *info) {
    if (table::isTableDataSet(ds)) return table::dataSetInfo(ds, info);
    csvsets::CsvSet *h = csvsets::setOf(ds);
    // Returns before *info is reset, so the caller's old values remain when the result is false.
    if (!h) return false;
    *info = DataSetInfo{};
    info->display = h->display;
    info->path = h->path;
    info->output = h->isOutput();
    csvout::info(ds, info);
    return true;
}

bool dataSetPath(const DataSetName &name, const std::string &directory, std::string *path,
                 std::string *error) {
    Location at;
    // Only the name is examined, not the disk, so success does not mean that the file exists.
    // *path is left alone on failure.
    if (!locate(name, directory, &at, error)) return false;
    *path = at.path;
    return true;
}

// Pointers from the open and memory functions must not be used after this call, as their records
// are gone in all three engines.
void releaseAll() {
    table::releaseAll();
    csvout::releaseAll();
    csvin::releaseAll();
}

// Zero and negative counts become 1, so the engines can use the number without testing it.
void setFormatThreads(int threads) { gFormatThreads = threads > 1 ? threads : 1; }

void beginOutputGroup() {
    table::beginOutputGroup();
    csvout::beginGroup();
}

bool endOutputGroup(bool commit, const std::string &whyNot) {
    // The other engines' outputs first: a database that refuses its commit
    // is the likelier failure, and files are renamed after it either way.
    const bool others = table::endOutputGroup(commit, whyNot);
    // endGroup must stay on the left of &&. With the operands swapped, a failure of the other
    // engines would skip it and leave the CSV outputs waiting, neither renamed nor removed.
    return csvout::endGroup(commit, whyNot) && others;
}

void removeTemporaryFilesOnSignals() { csvout::removeTemporaryFilesOnSignals(); }

namespace {

// A directory entry as the file system resolves its directory: two names of
// one entry give one key.
std::string entryKey(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the directory is resolved, since an output file may not exist yet and realpath fails
    // for a missing file. In /data, "./a.csv" and "/data/a.csv" both give "/data/a.csv". A
    // directory that cannot be resolved is used as written.
    char *real = ::realpath(dir.c_str(), nullptr);
    std::string key = real ? std::string(real) : dir;
    std::free(real);
    return key + "/" + name;
}

// The file an existing path leads to, symbolic links followed.
std::string targetKey(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    // A file that is missing or cannot be resolved falls back to the key of its directory entry.
    std::string key = real ? std::string(real) : entryKey(path);
    std::free(real);
    return key;
}

} // namespace

std::vector<StepDataSetProblem> checkStepDataSets(const std::vector<StepDataSet> &sets) {
    // The other engines' records are checked by their own engine (the CSV
    // part below never takes them for its own).
    std::vector<StepDataSetProblem> problems = table::checkStepDataSets(sets);
    struct Place {
        std::string key;
        std::string file; // as the data set names it
        // Points into the caller's vector; its distance from sets.data() gives the index for a
        // problem further down.
        const StepDataSet *owner;
    };
    std::vector<Place> inputs, outputs;
    for (size_t index = 0; index < sets.size(); ++index) {
        const StepDataSet &s = sets[index];
        auto problem = [&](const std::string &text) { problems.push_back({index, text}); };
        csvsets::CsvSet *h = csvsets::setOf(s.ds);
        if (!h) continue;
        if (h->kind == csvsets::Kind::FileInput) {
            // An input takes two keys because a link has two places to protect. If in.csv links to
            // data/x.csv, writing in.csv would replace the link (entry key) and writing data/x.csv
            // would replace the data read (target key).
            inputs.push_back({entryKey(h->path), h->path, &s});
            inputs.push_back({targetKey(h->path), h->path, &s});
            continue;
        }
        // Memory data sets have no files, so they can neither lack a directory nor collide.
        if (h->kind != csvsets::Kind::FileOutput) continue;
        // The directory must take the output's files when the step ends.
        std::string what = h->libraryDir ? "The library " + h->display.substr(0, h->display.find('.')) +
                                               " of data set " + h->display + " (option " + s.option +
                                               ") is the directory " + h->directory + ", which "
                                         : "The directory " + h->directory + " of data set " + h->display +
                                               " (option " + s.option + ") ";
        struct stat st;
        if (::stat(h->directory.c_str(), &st) != 0) {
            // errno is saved before the message is built, because the string work may change it.
            int err = errno;
            problem(what + (err == ENOENT || err == ENOTDIR ? "does not exist" : "cannot be reached: " + csvsets::systemError(err)) +
                    "; the step does not run.");
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            problem(what + "is not a directory; the step does not run.");
            continue;
        }
        // Creating and renaming files in a directory needs search permission as well as write
        // permission.
        if (::access(h->directory.c_str(), W_OK | X_OK) != 0) {
            problem(what + "is not writable (" + csvsets::systemError(errno) + "); the step does not run.");
            continue;
        }
        // Outputs get entry keys only, since a rename replaces the directory entry itself and not
        // what a link there points to. An output whose directory failed a test above does not
        // reach this point and is left out of the comparisons.
        outputs.push_back({entryKey(h->path), h->path, &s});
        outputs.push_back({entryKey(csvsets::labelsPath(h->path)), csvsets::labelsPath(h->path), &s});
    }
    // Pairs already reported. Without it an input that is no link would be reported twice, as its
    // entry key and target key are normally equal.
    std::set<std::pair<const StepDataSet *, const StepDataSet *>> reported;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Place &out = outputs[i];
        for (const Place &in : inputs) {
            // The insert comes after the key comparison and runs only on a match; done earlier, it
            // would mark pairs that do not collide and hide a later match.
            if (in.key != out.key || !reported.insert({out.owner, in.owner}).second) continue;
            problems.push_back({static_cast<size_t>(out.owner - sets.data()),
                                "Option " + out.owner->option + " would write the file " + out.file +
                               ", which is the input of option " + in.owner->option +
                                    " (file " + in.file + "): an output may not replace an input of its own "
                                    "step; the step does not run."});
        }
        // Looking only at earlier places compares each pair once and charges the problem to the
        // later output. Labels files take part: outputs "a.csv" and "a.labels.csv" collide,
        // because the labels file of the first is the data file of the second.
        for (size_t j = 0; j < i; ++j) {
            const Place &other = outputs[j];
            if (other.owner == out.owner || other.key != out.key ||
                !reported.insert({other.owner, out.owner}).second)
                continue;
            problems.push_back({static_cast<size_t>(out.owner - sets.data()),
                                "Options " + other.owner->option + " and " + out.owner->option +
                                    " would both write the file " + out.file + "; the step does not run."});
        }
    }
    return problems;
}

} // namespace kavhost
