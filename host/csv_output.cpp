// The CSV output engine (see host/csv_output.h).
#include "host/csv_output.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <future>
#include <memory>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "host/ascii.h"
#include "host/csv.h"
#include "host/ds_protocol.h"
#include "host/parallel.h"

namespace kavhost::csvout {

namespace {

using csvsets::baseName;
using csvsets::CsvSet;
using csvsets::Kind;
using csvsets::labelsPath;
using csvsets::logError;
using csvsets::logNote;
using csvsets::systemError;

constexpr uint32_t kOutputMagic = 0x4B41564Fu; // "KAVO"
// Rows of an output gathered before they are formatted, and the rows one
// thread formats at a time.
constexpr size_t kBatchRows = 65536;
constexpr size_t kRowsPerPart = 4096;

bool isHostMissing(double v) {
    return ((std::bit_cast<uint64_t>(v) >> 52) & 0x7FF) == 0x7FF;
}

struct OutVar {
    std::string name;
    std::string key;
    std::string label;
    double *buffer;
};

struct OutputSet;

// The writing record of an output (one per dsCreate): its variables, the
// observation staged, the files being written and the rows on their way.
struct Writer : ds::OutputState {
    OutputSet *owner = nullptr;
    std::vector<OutVar> vars;
    std::vector<double> staged;
    int fd = -1;
    std::string tmpPath;
    std::string tmpLabels;
    int tmpSlot = -1;    // their entries in the registry of temporary files
    int labelsSlot = -1;
    std::string pending; // bytes not yet written
    std::vector<double> batch; // committed rows not yet formatted, row after row
    size_t batchRows = 0;
    std::future<std::string> flushing; // rows being formatted and written: their error text
    std::vector<std::vector<double>> memRows;
};

// An output record: the data set, and its writing record once created.
struct OutputSet : CsvSet {
    std::unique_ptr<Writer> out;
    bool written = false; // a file output closed successfully
};

std::vector<std::unique_ptr<OutputSet>> gOutputs;

OutputSet *outputSetOf(kavDataSet *ds) {
    CsvSet *h = csvsets::setOf(ds);
    return h && h->isOutput() ? static_cast<OutputSet *>(h) : nullptr;
}

// --- temporary files ----------------------------------------------------------------
//
// Every temporary file an output is being written to is listed in a table
// that a signal handler can read: on SIGINT, SIGTERM or SIGHUP the files are
// removed before the process ends. Files of processes that ended without
// that chance (SIGKILL, a crash) are removed by the next write into the same
// directory.

constexpr size_t kTempSlots = 256;
constexpr size_t kTempPathBytes = 4096;

struct TempSlot {
    std::atomic<bool> used{false};
    char path[kTempPathBytes];
};
TempSlot gTemps[kTempSlots];

// The slot now listing `path`, or -1 when the table is full or the path too
// long (the file is then only found by a later sweep).
int registerTemp(const std::string &path) {
    if (path.size() >= kTempPathBytes) return -1;
    for (size_t i = 0; i < kTempSlots; ++i) {
        if (gTemps[i].used.load()) continue;
        std::memcpy(gTemps[i].path, path.c_str(), path.size() + 1);
        gTemps[i].used.store(true);
        return static_cast<int>(i);
    }
    return -1;
}

void unregisterTemp(int &slot) {
    if (slot >= 0) gTemps[static_cast<size_t>(slot)].used.store(false);
    slot = -1;
}

void removeTempsOnSignal(int sig) {
    for (size_t i = 0; i < kTempSlots; ++i)
        if (gTemps[i].used.load()) ::unlink(gTemps[i].path);
    // The handler was installed to run once: the signal, raised again, now
    // ends the process as it would have without it.
    ::raise(sig);
}

// ".NAME.PID.N.tmp" with NAME ending in ".csv": the PID of its writer, or 0.
long tempFileOwner(const std::string &file) {
    if (file.size() < 12 || file[0] != '.' || file.compare(file.size() - 4, 4, ".tmp") != 0) return 0;
    std::string rest = file.substr(1, file.size() - 5);
    size_t dot2 = rest.rfind('.');
    if (dot2 == std::string::npos || dot2 + 1 == rest.size()) return 0;
    for (size_t i = dot2 + 1; i < rest.size(); ++i)
        if (rest[i] < '0' || rest[i] > '9') return 0;
    size_t dot1 = rest.rfind('.', dot2 - 1);
    if (dot1 == std::string::npos || dot2 - dot1 < 2 || dot2 - dot1 > 11) return 0;
    long pid = 0;
    for (size_t i = dot1 + 1; i < dot2; ++i) {
        if (rest[i] < '0' || rest[i] > '9') return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    std::string name = lowerAscii(rest.substr(0, dot1));
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".csv") != 0) return 0;
    return pid > 0 && pid <= INT32_MAX ? pid : 0;
}

// Removes the temporary files of writers that no longer run, once per
// directory and process.
void sweepStaleTemps(const std::string &directory) {
    static std::set<std::string> swept;
    if (!swept.insert(directory).second) return;
    DIR *d = ::opendir(directory.c_str());
    if (!d) return;
    const long self = static_cast<long>(::getpid());
    while (struct dirent *e = ::readdir(d)) {
        long pid = tempFileOwner(e->d_name);
        if (pid == 0 || pid == self) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::string p = directory + "/" + e->d_name;
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(p.c_str());
    }
    ::closedir(d);
}

// Waits for the rows being written in the background; the error text of
// their writing, empty when it went well.
std::string waitFlush(Writer &o) {
    if (!o.flushing.valid()) return {};
    return o.flushing.get();
}

void discardFiles(Writer &o) {
    waitFlush(o);
    if (o.fd >= 0) ::close(o.fd);
    o.fd = -1;
    if (!o.tmpPath.empty()) ::unlink(o.tmpPath.c_str());
    if (!o.tmpLabels.empty()) ::unlink(o.tmpLabels.c_str());
    unregisterTemp(o.tmpSlot);
    unregisterTemp(o.labelsSlot);
    o.tmpPath.clear();
    o.tmpLabels.clear();
    o.pending.clear();
    o.awaitingCommit = false;
}

// Marks the output failed, says why (once), removes what was written.
int failOutput(Writer &o, const std::string &reason) {
    if (!o.failed) {
        o.failed = true;
        logError("The data set " + o.owner->display + " cannot be written: " + reason);
        if (dataLog().outputFailed) dataLog().outputFailed();
    }
    o.owner->ds.pending = 1;
    discardFiles(o);
    return DS_STATUS_FAILED;
}

bool writeAll(int fd, const char *p, size_t n, int *err) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int flushPending(Writer &o) {
    if (o.pending.empty() || o.fd < 0) return 0;
    int err = 0;
    if (!writeAll(o.fd, o.pending.data(), o.pending.size(), &err))
        return failOutput(o, "writing " + o.owner->path + " failed: " + systemError(err) + ".");
    o.pending.clear();
    return 0;
}

// A new file beside `finalPath`, opened for writing and listed for removal
// on a signal (*slot); -1 with *err.
int createTemp(const std::string &directory, const std::string &finalPath, std::string *tmpPath, int *slot,
               int *err) {
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string p = directory + "/." + baseName(finalPath) + "." + std::to_string(getpid()) + "." +
                        std::to_string(++counter) + ".tmp";
        // Listed before it exists, so that no signal finds it unlisted.
        *slot = registerTemp(p);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            *tmpPath = p;
            return fd;
        }
        int e = errno;
        unregisterTemp(*slot);
        if (e != EEXIST) {
            *err = e;
            return -1;
        }
    }
    *err = EEXIST;
    return -1;
}

int openOutput(Writer &o) {
    if (o.failed) return DS_STATUS_FAILED;
    if (o.opened) return 0;
    o.opened = true;
    OutputSet &h = *o.owner;
    if (h.kind == Kind::MemoryOutput) return 0;
    struct stat st;
    if (stat(h.directory.c_str(), &st) != 0)
        return failOutput(o, std::string(h.libraryDir ? "the library directory " : "the directory ") +
                                 h.directory + " does not exist.");
    if (!S_ISDIR(st.st_mode)) return failOutput(o, h.directory + " is not a directory.");
    int err = 0;
    sweepStaleTemps(h.directory);
    o.fd = createTemp(h.directory, h.path, &o.tmpPath, &o.tmpSlot, &err);
    if (o.fd < 0) return failOutput(o, "cannot create a file in " + h.directory + ": " + systemError(err) + ".");
    for (size_t i = 0; i < o.vars.size(); ++i) {
        if (i) o.pending.push_back(',');
        csv::appendField(o.pending, o.vars[i].name.data(), o.vars[i].name.size());
    }
    if (!o.vars.empty()) o.pending.push_back('\n');
    return flushPending(o);
}

// The text of rows [first, last) of a batch. A variable often holds the
// value of the row before (an item, a location, a price over the weeks of a
// pair): its text is then taken again rather than made again.
std::string formatRows(const std::vector<double> &batch, size_t n, size_t first, size_t last) {
    std::string text;
    text.reserve((last - first) * n * 12);
    std::vector<uint64_t> lastBits(n, 0);
    std::vector<std::string> lastText(n);
    std::vector<bool> known(n, false);
    for (size_t r = first; r < last; ++r) {
        const double *row = &batch[r * n];
        for (size_t i = 0; i < n; ++i) {
            if (i) text.push_back(',');
            if (isHostMissing(row[i])) {
                if (n == 1) text += "\"\""; // a lone missing value, not an empty line
                continue;
            }
            const uint64_t bits = std::bit_cast<uint64_t>(row[i]);
            if (!known[i] || bits != lastBits[i]) {
                lastText[i].clear();
                csv::appendNumber(lastText[i], row[i]);
                lastBits[i] = bits;
                known[i] = true;
            }
            text += lastText[i];
        }
        text.push_back('\n');
    }
    return text;
}

// Formats a batch of rows in parts on `threads` threads and writes the
// header text and the parts in order: the bytes are those of one row after
// another. Returns the error text, empty when all was written.
std::string writeBatch(int fd, const std::string &path, const std::string &head,
                       const std::vector<double> &batch, size_t n, size_t rows, int threads) {
    const size_t parts = (rows + kRowsPerPart - 1) / kRowsPerPart;
    std::vector<std::string> text(parts);
    parallelParts(parts, threads, [&](size_t k) {
        text[k] = formatRows(batch, n, k * kRowsPerPart, std::min(rows, (k + 1) * kRowsPerPart));
    });
    int err = 0;
    if (!writeAll(fd, head.data(), head.size(), &err))
        return "writing " + path + " failed: " + systemError(err) + ".";
    for (const std::string &t : text)
        if (!writeAll(fd, t.data(), t.size(), &err))
            return "writing " + path + " failed: " + systemError(err) + ".";
    return {};
}

// Hands the batch of committed rows to the background, which formats and
// writes them while the step goes on; one batch is in flight at a time.
int formatBatch(Writer &o) {
    std::string err = waitFlush(o);
    if (!err.empty()) return failOutput(o, err);
    const size_t n = o.vars.size(), rows = o.batchRows;
    if (rows == 0 || n == 0 || o.fd < 0) return 0;
    std::vector<double> batch;
    batch.swap(o.batch);
    o.batchRows = 0;
    std::string head;
    head.swap(o.pending);
    const int fd = o.fd, threads = csvsets::formatThreads();
    const std::string path = o.owner->path;
    try {
        o.flushing = std::async(std::launch::async,
                                [fd, path, threads, n, rows, head = std::move(head),
                                 batch = std::move(batch)] {
                                    return writeBatch(fd, path, head, batch, n, rows, threads);
                                });
    } catch (const std::system_error &) {
        // No thread for the background: the batch is written now.
        err = writeBatch(fd, path, head, batch, n, rows, threads);
        if (!err.empty()) return failOutput(o, err);
    }
    return 0;
}

int commitStaged(Writer &o) {
    if (!o.hasStaged) return o.failed ? DS_STATUS_FAILED : 0;
    o.hasStaged = false;
    if (o.failed) return DS_STATUS_FAILED;
    ++o.rows;
    if (o.owner->kind == Kind::MemoryOutput) {
        o.memRows.push_back(o.staged);
        return 0;
    }
    if (o.vars.empty()) return 0;
    o.batch.insert(o.batch.end(), o.staged.begin(), o.staged.end());
    return ++o.batchRows >= kBatchRows ? formatBatch(o) : 0;
}

// Outputs closed while a group is open (a step runs) wait for the group's
// end to be renamed into place together.
ds::OutputGroup<OutputSet> gGroup;

// Renames an output's finished temporary files into place.
int commitFiles(Writer &o) {
    OutputSet &h = *o.owner;
    o.awaitingCommit = false;
    const std::string finalLabels = labelsPath(h.path);
    if (std::rename(o.tmpLabels.c_str(), finalLabels.c_str()) != 0)
        return failOutput(o, "cannot rename a file to " + finalLabels + ": " + systemError(errno) + ".");
    o.tmpLabels.clear();
    unregisterTemp(o.labelsSlot);
    if (std::rename(o.tmpPath.c_str(), h.path.c_str()) != 0) {
        int err = errno;
        ::unlink(finalLabels.c_str());
        return failOutput(o, "cannot rename a file to " + h.path + ": " + systemError(err) + ".");
    }
    o.tmpPath.clear();
    unregisterTemp(o.tmpSlot);
    h.written = true;
    logNote("NOTE: The data set " + h.display + " has " + std::to_string(o.rows) + " observations and " +
            std::to_string(o.vars.size()) + " variables.");
    return 0;
}

int closeOutput(Writer &o) {
    if (o.closed) return o.failed ? DS_STATUS_FAILED : 0;
    if (!o.opened) openOutput(o);
    commitStaged(o);
    if (!o.failed && o.owner->kind == Kind::FileOutput) {
        formatBatch(o);
        std::string err = waitFlush(o);
        if (!err.empty()) failOutput(o, err);
    }
    o.closed = true;
    if (o.failed) {
        discardFiles(o);
        return DS_STATUS_FAILED;
    }
    OutputSet &h = *o.owner;
    if (h.kind == Kind::FileOutput) {
        if (flushPending(o)) return DS_STATUS_FAILED;
        int fd = o.fd;
        o.fd = -1;
        if (::close(fd) != 0)
            return failOutput(o, "writing " + h.path + " failed: " + systemError(errno) + ".");
        std::string text = "name,label\n";
        for (const OutVar &v : o.vars) {
            csv::appendField(text, v.name.data(), v.name.size());
            text.push_back(',');
            csv::appendField(text, v.label.data(), v.label.size());
            text.push_back('\n');
        }
        const std::string finalLabels = labelsPath(h.path);
        int err = 0;
        int lfd = createTemp(h.directory, finalLabels, &o.tmpLabels, &o.labelsSlot, &err);
        if (lfd < 0) return failOutput(o, "cannot create a file in " + h.directory + ": " + systemError(err) + ".");
        bool ok = writeAll(lfd, text.data(), text.size(), &err);
        if (::close(lfd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (!ok) return failOutput(o, "writing " + finalLabels + " failed: " + systemError(err) + ".");
        if (!gGroup.isOpen()) return commitFiles(o);
        o.awaitingCommit = true;
        gGroup.await(&h);
    }
    return 0;
}

// --- the services ------------------------------------------------------------------

struct Engine {
    using OutSet = OutputSet;
    using Out = Writer;
    static constexpr uint32_t kOutputTag = kOutputMagic;
    static void logError(const std::string &s) { csvsets::logError(s); }
    static int open(Writer &o) { return openOutput(o); }
    static int commitStaged(Writer &o) { return csvout::commitStaged(o); }
    static void stage(Writer &o) {
        o.staged.resize(o.vars.size());
        for (size_t i = 0; i < o.vars.size(); ++i) std::memcpy(&o.staged[i], o.vars[i].buffer, 8);
    }
    static int close(Writer &o) { return closeOutput(o); }
    static int create(kavDataSet *ds, int varCount, int, kavOutput **out) {
        CsvSet *h = csvsets::setOf(ds);
        if (h && h->isInput()) return ds::refuseWrite(h->display, out, logError);
        return ds::createWriter<Engine>(outputSetOf(ds), varCount, out);
    }
    static void discard(Writer &o) { discardFiles(o); }
    static int fail(Writer &o, const std::string &reason) { return failOutput(o, reason); }
    static const char *typeProblem(int32_t type, int width) {
        return type != KAV_VAR_NUMERIC || width != 8 ? " is not numeric of length 8." : nullptr;
    }
    static bool has(const Writer &o, const std::string &key) {
        for (const OutVar &other : o.vars)
            if (other.key == key) return true;
        return false;
    }
    static void add(Writer &o, std::string name, std::string key, std::string label, int32_t, int,
                    double *buffer) {
        o.vars.push_back({std::move(name), std::move(key), std::move(label), buffer});
    }
};

int dsCommit(kavDataSet *ds) { return ds::commit<Engine>(outputSetOf(ds)); }

OutputSet *newOutput(Kind kind, const std::string &display) {
    auto h = std::make_unique<OutputSet>();
    csvsets::initRecord(*h, kind, display);
    h->ds.nextObservation = ds::noNext;
    h->ds.commitObservation = dsCommit;
    OutputSet *raw = h.get();
    gOutputs.push_back(std::move(h));
    return raw;
}

} // namespace

kavDataSet *openFile(const std::string &display, const std::string &path, const std::string &dir,
                     bool libraryDir) {
    OutputSet *h = newOutput(Kind::FileOutput, display);
    h->path = path;
    h->directory = dir;
    h->libraryDir = libraryDir;
    return &h->ds;
}

kavDataSet *openMemory(const std::string &display) { return &newOutput(Kind::MemoryOutput, display)->ds; }

constexpr kavOutputServices kServices = ds::outputServices<Engine>();

const kavOutputServices &services() { return kServices; }

int writeIoError(kavCursor *cursor, int status) {
    CsvSet &h = *csvsets::setOf(cursor->ds);
    OutputSet *o = outputSetOf(cursor->ds);
    return ds::writeIoError<Engine>(o ? o->out.get() : nullptr, h.display, status, h.ds);
}

bool contents(kavDataSet *ds, TableContents *out) {
    OutputSet *h = outputSetOf(ds);
    if (!h || !out || !h->out) return false;
    *out = TableContents();
    const Writer &o = *h->out;
    if (h->kind == Kind::MemoryOutput) {
        if (!o.closed || o.failed) return false;
        for (const OutVar &v : o.vars) {
            out->names.push_back(v.name);
            out->labels.push_back(v.label);
        }
        out->rows = o.memRows;
        return true;
    }
    if (!h->written) return false;
    csv::RecordReader r;
    std::string reason;
    if (!r.openFile(h->path, &reason)) return false;
    if (r.next() == csv::READ_RECORD)
        for (size_t i = 0; i < r.fieldCount(); ++i) out->names.emplace_back(r.fieldData(i), r.fieldLength(i));
    for (;;) {
        int res = r.next();
        if (res == csv::READ_ERROR) return false;
        if (res == csv::READ_END) break;
        std::vector<double> row;
        for (size_t i = 0; i < r.fieldCount(); ++i) {
            double v = hostMissingValue();
            if (!csv::isMissingField(r.fieldData(i), r.fieldLength(i)) &&
                !csv::parseNumber(r.fieldData(i), r.fieldLength(i), false, &v))
                return false;
            row.push_back(v);
        }
        out->rows.push_back(std::move(row));
    }
    csv::RecordReader labels;
    out->labels.assign(out->names.size(), std::string());
    if (!labels.openFile(labelsPath(h->path), &reason)) return false;
    if (labels.next() != csv::READ_RECORD) return false; // "name,label"
    for (size_t i = 0; labels.next() == csv::READ_RECORD; ++i) {
        if (i < out->labels.size() && labels.fieldCount() == 2)
            out->labels[i].assign(labels.fieldData(1), labels.fieldLength(1));
    }
    return true;
}

bool failed(kavDataSet *ds) {
    OutputSet *h = outputSetOf(ds);
    return h && h->out && h->out->failed;
}

void info(kavDataSet *ds, DataSetInfo *info) {
    OutputSet *h = outputSetOf(ds);
    if (!h) return;
    info->written = h->written || (h->kind == Kind::MemoryOutput && h->out && h->out->closed && !h->out->failed);
    if (h->out) {
        info->observations = h->out->rows;
        info->variables = h->out->vars.size();
    }
}

void releaseAll() {
    gGroup.forget();
    for (auto &h : gOutputs) {
        if (h->out) discardFiles(*h->out);
        h->ds.magic = 0;
    }
    gOutputs.clear();
}

void beginGroup() { gGroup.begin(); }

bool endGroup(bool commit, const std::string &whyNot) {
    const std::vector<OutputSet *> waiting = gGroup.end();
    if (commit) {
        bool ok = true;
        for (OutputSet *h : waiting)
            if (commitFiles(*h->out) != 0) ok = false;
        return ok;
    }
    if (waiting.empty()) return true;
    std::vector<std::string> names;
    for (OutputSet *h : waiting) {
        names.push_back(h->display);
        discardFiles(*h->out);
    }
    logError(ds::notWrittenText(names, whyNot, "files of earlier runs stay as they were"));
    return false;
}

void removeTemporaryFilesOnSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old;
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = removeTempsOnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(sig, &sa, nullptr);
    }
}

} // namespace kavhost::csvout
