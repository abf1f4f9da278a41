// The data-set engines behind the vector's input, output and io services.
//
// Every data set is a Holder whose first member is the public kavDataSet
// record. Inputs (a CSV file, or CSV text in memory) are read twice: once
// when opened, to learn the variables, their types and widths and the number
// of observations and to find bad input before any observation is handed
// out; then once more, record by record, by the data set's own stepping
// routine. Only one record is held in memory at a time. Outputs go to memory
// or to a temporary file beside the final one, renamed into place on close.
#include "host/datasets.h"

#include <atomic>
#include <algorithm>
#include <bit>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <thread>
#include <deque>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>
#include <dirent.h>
#include <signal.h>

#include "host/ascii.h"
#include "host/csv.h"
#include "host/parallel.h"
#include "host/printable.h"
#include "host/runtime.h"
#include "host/table_engine.h"

namespace kavhost {

double hostMissingValue() { return std::bit_cast<double>(kMissingBits); }

std::string DataSetName::display() const {
    if (library.empty()) return path;
    return library + "." + upperAscii(member);
}

namespace {

DataLog gLog;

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

constexpr uint32_t kReaderMagic = 0x4B415652u; // "KAVR"
constexpr uint32_t kOutputMagic = 0x4B41564Fu; // "KAVO"
constexpr int32_t kMaxDeclaredWidth = 32767;
// Rows of an output gathered before they are formatted, and the rows one
// thread formats at a time.
constexpr size_t kBatchRows = 65536;
constexpr size_t kRowsPerPart = 4096;
int gFormatThreads = 1;

std::string trimBlanks(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}
// A value from the data as it may appear in a message: printable, short.
std::string shown(const char *p, size_t n) {
    size_t limit = n < 40 ? n : 40;
    std::string out = printable(std::string_view(p, limit));
    if (n > limit) out += "...";
    return out;
}
bool isHostMissing(double v) {
    return ((std::bit_cast<uint64_t>(v) >> 52) & 0x7FF) == 0x7FF;
}
std::string systemError(int err) { return std::strerror(err); }

enum class Kind { FileInput, MemoryInput, FileOutput, MemoryOutput };
enum class Step { NotDone, Ok, Failed };

struct Column {
    std::string cell; // the header cell as it stands
    std::string name;
    std::string key; // upper-cased name, for matching
    int32_t type = KAV_VAR_NUMERIC;
    bool declaredType = false;
    bool declaredWidth = false;
    int32_t width = 8;
    bool numericSoFar = true;
    size_t longest = 0;
    // Inference: whether the column holds a number, and the first value
    // that is none (its line; 0 while there is none).
    bool sawNumber = false;
    int64_t textLine = 0;
    std::string textValue; // as shown in messages
    bool textInfinite = false; // that value is a number, but not a finite one
};

struct Binding {
    int32_t var;
    void *buffer;
    int32_t width;
    int32_t type; // the variable's type when it was bound
};

struct Holder;

struct ReaderRec {
    uint32_t magic = kReaderMagic;
    Holder *owner = nullptr;
    std::vector<Binding> binds;
};

struct OutVar {
    std::string name;
    std::string key;
    std::string label;
    double *buffer;
};

struct OutputRec {
    uint32_t magic = kOutputMagic;
    Holder *owner = nullptr;
    std::vector<OutVar> vars;
    bool opened = false;
    bool closed = false;
    bool failed = false;
    std::vector<double> staged;
    bool hasStaged = false;
    int64_t rows = 0;
    int fd = -1;
    std::string tmpPath;
    std::string tmpLabels;
    int tmpSlot = -1;    // their entries in the registry of temporary files
    int labelsSlot = -1;
    bool awaitingCommit = false; // closed, its files waiting to be renamed into place
    std::string pending; // bytes not yet written
    std::vector<double> batch; // committed rows not yet formatted, row after row
    size_t batchRows = 0;
    std::future<std::string> flushing; // rows being formatted and written: their error text
    std::vector<std::vector<double>> memRows;
};

struct RowPipe;

struct Holder {
    kavDataSet ds;
    Kind kind;
    std::string display;
    std::string path;      // file kinds: the file
    std::string directory; // file kinds: the directory it lives in
    bool libraryDir = false;
    std::string text; // memory input

    // Input.
    Step header = Step::NotDone;
    Step scan = Step::NotDone;
    std::string openError;
    bool openErrorLogged = false;
    bool empty = false; // no variables
    std::vector<Column> cols;
    int64_t nobs = 0;
    csv::RecordReader stream;
    bool streaming = false;
    bool ended = false;
    bool atRow = false;
    int64_t streamRows = 0;
    std::vector<double> values;
    std::string streamError;
    bool streamErrorLogged = false;
    std::vector<std::unique_ptr<ReaderRec>> readers;
    // Observations read ahead on a thread of their own (large files of
    // numbers only); NULL when the stream is read here.
    std::unique_ptr<RowPipe> pipe;

    // Output.
    std::unique_ptr<OutputRec> out;
    bool written = false; // a file output closed successfully

    bool isInput() const { return kind == Kind::FileInput || kind == Kind::MemoryInput; }
    bool isOutput() const { return !isInput(); }
};

std::vector<std::unique_ptr<Holder>> gSets;

Holder *holderOf(kavDataSet *ds) {
    if (!ds || ds->magic != KAV_DATASET_MAGIC || !ds->hostPrivate) return nullptr;
    Holder *h = static_cast<Holder *>(ds->hostPrivate);
    return &h->ds == ds ? h : nullptr;
}
Holder *inputOf(kavDataSet *ds) {
    Holder *h = holderOf(ds);
    return h && h->isInput() ? h : nullptr;
}
ReaderRec *readerOf(kavReader *r) {
    ReaderRec *rec = reinterpret_cast<ReaderRec *>(r);
    return rec && rec->magic == kReaderMagic && rec->owner ? rec : nullptr;
}
OutputRec *outputOf(kavOutput *o) {
    OutputRec *rec = reinterpret_cast<OutputRec *>(o);
    return rec && rec->magic == kOutputMagic && rec->owner ? rec : nullptr;
}

// --- messages ----------------------------------------------------------------

std::string where(const Holder &h) {
    if (h.kind == Kind::FileInput) return "Data set " + h.display + " (file " + h.path + ")";
    return "Data set " + h.display;
}
std::string whereLine(const Holder &h, int64_t line) {
    return where(h) + ", line " + std::to_string(line);
}
std::string raggedText(const Holder &h, int64_t line, size_t got) {
    return whereLine(h, line) + ": the row has " + std::to_string(got) + " field" +
           (got == 1 ? "" : "s") + " but the header has " + std::to_string(h.cols.size()) + ".";
}
// "a number" or "a finite number": what a numeric field that is not read
// as one fails to be.
std::string numberKind(const char *p, size_t n) {
    return csv::isNumber(p, n, false) ? "a finite number" : "a number";
}
std::string notNumberText(const Holder &h, int64_t line, const Column &c, const char *p, size_t n) {
    return whereLine(h, line) + ": the value '" + shown(p, n) + "' of numeric variable " + c.name +
           " is not " + numberKind(p, n) + ".";
}
// Whether a field could be a finite number at all: strtod skips leading
// white space, then a number starts with a sign, a digit or a point.
bool mayBeNumber(const char *p, size_t n) {
    size_t i = 0;
    while (i < n && (p[i] == ' ' || (p[i] >= '\t' && p[i] <= '\r'))) ++i;
    return i < n && ((p[i] >= '0' && p[i] <= '9') || p[i] == '+' || p[i] == '-' || p[i] == '.');
}
std::string changedText(const Holder &h, int64_t line, const std::string &what) {
    return whereLine(h, line) + ": " + what + "; the data changed after the data set was opened.";
}

void reportOpenError(Holder &h) {
    if (h.openError.empty() || h.openErrorLogged) return;
    h.openErrorLogged = true;
    logError(h.openError);
}

// --- opening an input ----------------------------------------------------------

// Opens the bytes of an input for a pass. On failure *reason says why, in
// words that follow the data set's name.
bool openSource(Holder &h, csv::RecordReader &r, std::string *reason) {
    if (h.kind == Kind::MemoryInput) {
        r.openText(h.text.data(), h.text.size());
        return true;
    }
    struct stat st;
    if (h.libraryDir && (stat(h.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        *reason = "the library directory " + h.directory + " does not exist.";
        return false;
    }
    if (stat(h.path.c_str(), &st) != 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            *reason = "the file " + h.path + " does not exist.";
        else
            *reason = "the file " + h.path + " cannot be read: " + systemError(err) + ".";
        return false;
    }
    // Every input is read twice (a scanning pass, then the observations), and
    // a device or pipe would never end: only regular files are data sets.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        *reason = "the file " + h.path + " is not a regular file.";
        return false;
    }
    std::string why;
    if (!r.openFile(h.path, &why)) {
        *reason = "the file " + h.path + " cannot be read: " + why + ".";
        return false;
    }
    return true;
}

bool failHeader(Holder &h, const std::string &message) {
    h.header = Step::Failed;
    h.scan = Step::Failed;
    h.openError = message;
    h.openErrorLogged = false;
    h.cols.clear();
    return false;
}

// One header cell: "name", "name:num", "name:char" or "name:char(W)".
bool parseHeaderCell(Holder &h, int64_t line, size_t index, const std::string &cell, Column *col) {
    auto at = [&] { return whereLine(h, line) + ": column " + std::to_string(index + 1) + " of the header"; };
    col->cell = cell;
    std::string text = trimBlanks(cell);
    size_t colon = text.rfind(':');
    std::string decl;
    if (colon != std::string::npos) {
        decl = lowerAscii(trimBlanks(text.substr(colon + 1)));
        text = trimBlanks(text.substr(0, colon));
    }
    if (text.empty()) return failHeader(h, at() + " has no variable name.");
    if (text.size() > KAV_NAME_WIDTH)
        return failHeader(h, at() + " has a name longer than " + std::to_string(KAV_NAME_WIDTH) +
                                 " characters.");
    col->name = text;
    col->key = upperAscii(text);
    if (colon == std::string::npos) return true;
    if (decl == "num") {
        col->declaredType = true;
        col->type = KAV_VAR_NUMERIC;
        return true;
    }
    if (decl == "char") {
        col->declaredType = true;
        col->type = KAV_VAR_CHARACTER;
        return true;
    }
    if (decl.size() > 6 && decl.compare(0, 4, "char") == 0 && decl.back() == ')') {
        std::string rest = trimBlanks(decl.substr(4));
        if (!rest.empty() && rest[0] == '(') {
            std::string digits = trimBlanks(rest.substr(1, rest.size() - 2));
            bool ok = !digits.empty() && digits.size() <= 5;
            for (char c : digits) ok = ok && c >= '0' && c <= '9';
            int32_t w = ok ? static_cast<int32_t>(std::stol(digits)) : 0;
            if (!ok || w < 1 || w > kMaxDeclaredWidth)
                return failHeader(h, at() + " ('" + shown(cell.data(), cell.size()) +
                                         "') declares a width that is not a whole number from 1 to " +
                                         std::to_string(kMaxDeclaredWidth) + ".");
            col->declaredType = true;
            col->declaredWidth = true;
            col->type = KAV_VAR_CHARACTER;
            col->width = w;
            return true;
        }
    }
    return failHeader(h, at() + " ('" + shown(cell.data(), cell.size()) +
                             "') declares an unknown type; use name:num, name:char or name:char(W).");
}

// Reads the header: variable names, declared types. Once per data set.
bool readHeader(Holder &h) {
    if (h.header != Step::NotDone) return h.header == Step::Ok;
    csv::RecordReader r;
    std::string error;
    if (!openSource(h, r, &error)) return failHeader(h, "Data set " + h.display + ": " + error);
    int res = r.next();
    if (res == csv::READ_ERROR) return failHeader(h, whereLine(h, r.errorLine()) + ": " + r.errorText() + ".");
    h.cols.clear();
    h.empty = res == csv::READ_END;
    // Names seen so far, upper-cased, with their column: one look-up per
    // name, so that a header of many columns is read in linear time.
    std::unordered_map<std::string, size_t> seen;
    if (res == csv::READ_RECORD) {
        h.cols.reserve(r.fieldCount());
        seen.reserve(r.fieldCount());
    }
    for (size_t i = 0; res == csv::READ_RECORD && i < r.fieldCount(); ++i) {
        Column col;
        if (!parseHeaderCell(h, r.line(), i, std::string(r.fieldData(i), r.fieldLength(i)), &col))
            return false;
        auto [it, fresh] = seen.emplace(col.key, i);
        if (!fresh)
            return failHeader(h, whereLine(h, r.line()) + ": the variable name " + col.name +
                                     " in column " + std::to_string(i + 1) + " repeats column " +
                                     std::to_string(it->second + 1) +
                                     " (names are compared without regard to case).");
        h.cols.push_back(std::move(col));
    }
    h.header = Step::Ok;
    return true;
}

// Reads the header record of a new pass and compares it with the header the
// variables were numbered from.
bool sameHeader(const Holder &h, csv::RecordReader &r) {
    if (r.next() != csv::READ_RECORD || r.fieldCount() != h.cols.size()) return false;
    for (size_t i = 0; i < h.cols.size(); ++i)
        if (h.cols[i].cell != std::string_view(r.fieldData(i), r.fieldLength(i))) return false;
    return true;
}

bool failScan(Holder &h, const std::string &message) {
    h.scan = Step::Failed;
    h.openError = message;
    h.openErrorLogged = false;
    return false;
}

// What the opening pass learns of each column over a run of records.
struct ColumnScan {
    bool numericSoFar = true;
    size_t longest = 0;
    bool sawNumber = false;
    int64_t textLine = 0;
    std::string textValue;
    bool textInfinite = false;
    int64_t truncLine = 0; // first line with a value longer than a declared width
};

struct ScanPart {
    std::vector<ColumnScan> cols;
    int64_t records = 0;
    std::string error; // the first wrong record's message; the pass stops there
};

// The opening pass over the records r yields: every record checked, types
// inferred, widths measured, records counted.
void scanRecords(const Holder &h, csv::RecordReader &r, ScanPart &part) {
    const size_t n = h.cols.size();
    part.cols.assign(n, ColumnScan{});
    for (;;) {
        int res = r.next();
        if (res == csv::READ_END) return;
        if (res == csv::READ_ERROR) {
            part.error = whereLine(h, r.errorLine()) + ": " + r.errorText() + ".";
            return;
        }
        if (r.fieldCount() != n) {
            part.error = raggedText(h, r.line(), r.fieldCount());
            return;
        }
        for (size_t i = 0; i < n; ++i) {
            const Column &col = h.cols[i];
            ColumnScan &c = part.cols[i];
            const char *p = r.fieldData(i);
            size_t len = r.fieldLength(i);
            if (len > c.longest) c.longest = len;
            if (col.declaredType) {
                // Only an empty field and "." are missing: an infinity or a
                // NaN in a numeric variable is an error, never a missing value.
                if (col.type == KAV_VAR_NUMERIC) {
                    if (!csv::isMissingField(p, len) && !csv::isNumber(p, len, true)) {
                        part.error = notNumberText(h, r.line(), col, p, len);
                        return;
                    }
                } else if (col.declaredWidth && len > static_cast<size_t>(col.width) && !c.truncLine) {
                    c.truncLine = r.line();
                }
            } else if (!csv::isMissingField(p, len)) {
                if (c.numericSoFar) {
                    if (csv::isNumber(p, len, true)) {
                        c.sawNumber = true;
                    } else {
                        c.numericSoFar = false;
                        c.textLine = r.line();
                        c.textValue = shown(p, len);
                        c.textInfinite = csv::isNumber(p, len, false);
                    }
                } else if (!c.sawNumber && mayBeNumber(p, len) && csv::isNumber(p, len, true)) {
                    c.sawNumber = true;
                }
            }
        }
        ++part.records;
    }
}

// Adds a later part's findings to the earlier parts' ones.
void mergeScan(ScanPart &into, ScanPart &&later) {
    into.records += later.records;
    for (size_t i = 0; i < into.cols.size(); ++i) {
        ColumnScan &c = into.cols[i];
        ColumnScan &l = later.cols[i];
        if (l.longest > c.longest) c.longest = l.longest;
        if (c.numericSoFar && !l.numericSoFar) {
            c.numericSoFar = false;
            c.textLine = l.textLine;
            c.textValue = std::move(l.textValue);
            c.textInfinite = l.textInfinite;
        }
        c.sawNumber = c.sawNumber || l.sawNumber;
        if (!c.truncLine) c.truncLine = l.truncLine;
    }
    if (into.error.empty()) into.error = std::move(later.error);
}

// Files above this size are scanned in parts on the step's threads.
constexpr off_t kParallelScanBytes = off_t(4) << 20;
constexpr off_t kParallelScanLimit = off_t(1) << 30;

// The records after the header of a file without quotes, scanned in parts:
// each part starts after a line end, so every part holds whole records and
// the lines are counted as one reader would count them. False when the file
// is not one to scan so (the caller scans it as one stream).
bool scanInParts(const Holder &h, ScanPart &result, std::string *openError) {
    if (gFormatThreads < 2 || h.kind != Kind::FileInput) return false;
    struct stat st;
    if (stat(h.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kParallelScanBytes ||
        st.st_size > kParallelScanLimit)
        return false;
    std::string text;
    {
        int fd = ::open(h.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        text.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        if (got != text.size()) return false; // changed while read: the stream says how
    }
    // Quotes may hide line ends inside a field: such files are one stream.
    if (std::memchr(text.data(), '"', text.size())) return false;
    csv::RecordReader head;
    head.openText(text.data(), text.size());
    if (!sameHeader(h, head)) {
        *openError = changedText(h, 1, "the header is not the one read before");
        return true;
    }
    const size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const size_t start = bom + static_cast<size_t>(head.bytesRead());
    const size_t parts = static_cast<size_t>(gFormatThreads) * 4;
    std::vector<size_t> cut(parts + 1, text.size());
    cut[0] = start;
    for (size_t k = 1; k < parts; ++k) {
        size_t at = start + (text.size() - start) / parts * k;
        if (at < cut[k - 1]) at = cut[k - 1];
        const void *nl = at < text.size() ? std::memchr(text.data() + at, '\n', text.size() - at) : nullptr;
        cut[k] = nl ? static_cast<size_t>(static_cast<const char *>(nl) - text.data()) + 1 : text.size();
    }
    // The line each part starts on.
    std::vector<int64_t> lines(parts + 1, 0);
    parallelParts(parts, gFormatThreads, [&](size_t k) {
        lines[k + 1] = std::count(text.data() + cut[k], text.data() + cut[k + 1], '\n');
    });
    lines[0] = 1 + std::count(text.data(), text.data() + start, '\n');
    for (size_t k = 0; k < parts; ++k) lines[k + 1] += lines[k];
    std::vector<ScanPart> found(parts);
    parallelParts(parts, gFormatThreads, [&](size_t k) {
        csv::RecordReader r;
        r.openTextAt(text.data() + cut[k], cut[k + 1] - cut[k], lines[k]);
        scanRecords(h, r, found[k]);
    });
    result = std::move(found[0]);
    for (size_t k = 1; k < parts && result.error.empty(); ++k) mergeScan(result, std::move(found[k]));
    return true;
}

// The opening pass: every record checked, types inferred, widths measured,
// observations counted.
bool scanInput(Holder &h) {
    if (h.scan != Step::NotDone) return h.scan == Step::Ok;
    if (!readHeader(h)) return false;
    h.nobs = 0;
    if (h.empty) {
        h.scan = Step::Ok;
        return true;
    }
    ScanPart part;
    std::string error;
    if (!scanInParts(h, part, &error)) {
        csv::RecordReader r;
        if (!openSource(h, r, &error)) return failScan(h, "Data set " + h.display + ": " + error);
        if (!sameHeader(h, r)) return failScan(h, changedText(h, 1, "the header is not the one read before"));
        scanRecords(h, r, part);
    } else if (!error.empty()) {
        return failScan(h, error);
    }
    if (!part.error.empty()) return failScan(h, part.error);
    const size_t n = h.cols.size();
    for (size_t i = 0; i < n; ++i) {
        Column &c = h.cols[i];
        const ColumnScan &cs = part.cols[i];
        c.numericSoFar = cs.numericSoFar;
        c.longest = cs.longest;
        c.sawNumber = cs.sawNumber;
        c.textLine = cs.textLine;
        c.textValue = cs.textValue;
        c.textInfinite = cs.textInfinite;
    }
    h.nobs = part.records;
    for (size_t i = 0; i < n; ++i) {
        Column &c = h.cols[i];
        if (!c.declaredType) c.type = c.numericSoFar ? KAV_VAR_NUMERIC : KAV_VAR_CHARACTER;
        if (c.type == KAV_VAR_NUMERIC) {
            c.width = 8;
        } else if (!c.declaredWidth) {
            size_t w = c.longest < 1 ? 1 : c.longest;
            c.width = w > INT32_MAX ? INT32_MAX : static_cast<int32_t>(w);
        }
    }
    h.scan = Step::Ok;
    for (size_t i = 0; i < n; ++i) {
        const Column &c = h.cols[i];
        // One stray value makes a column of numbers character, and the
        // module then only says that the variable must be numeric.
        if (!c.declaredType && c.type == KAV_VAR_CHARACTER && c.sawNumber && c.textLine)
            logNote("NOTE: " + whereLine(h, c.textLine) + ": variable " + c.name + " (column " +
                    std::to_string(i + 1) + ") holds numbers but is read as character, because the value '" +
                    c.textValue + "' is not " + (c.textInfinite ? "a finite number" : "a number") + ".");
        if (part.cols[i].truncLine)
            logWarning(whereLine(h, part.cols[i].truncLine) + ": values of variable " + h.cols[i].name +
                       " longer than its declared width " + std::to_string(h.cols[i].width) +
                       " are truncated.");
    }
    return true;
}

// --- observations read ahead ------------------------------------------------------
//
// A large file of numbers is read on a thread of its own: it splits and
// converts the records, block by block, while the module takes the
// observations of the blocks before. The thread runs the very checks the
// stream runs here and ends its last block with the same end or message;
// the observations and every message come in the same order.

constexpr int64_t kPipeRows = 16384;   // observations per block
constexpr size_t kPipeBlocks = 4;      // blocks read ahead at most
constexpr int64_t kPipeMinRows = 65536;

struct PipeBlock {
    std::vector<double> values; // rows x variables
    int64_t rows = 0;
    enum End { None, Ended, Failed } end = None;
    std::string message;        // with Failed
};

struct RowPipe {
    csv::RecordReader reader;
    std::mutex lock;
    std::condition_variable moved;
    std::deque<PipeBlock> ready;
    bool stop = false;
    PipeBlock current;
    int64_t at = 0;
    std::thread worker;

    ~RowPipe() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        moved.notify_all();
        if (worker.joinable()) worker.join();
    }
};

// The reading thread: the stream's checks, block after block.
void readAhead(const Holder &h, RowPipe &pipe) {
    csv::RecordReader &r = pipe.reader;
    const size_t n = h.cols.size();
    int64_t rows = 0;
    for (;;) {
        PipeBlock b;
        b.values.resize(static_cast<size_t>(kPipeRows) * n);
        while (b.rows < kPipeRows && b.end == PipeBlock::None) {
            int res = r.next();
            if (res == csv::READ_ERROR) {
                b.end = PipeBlock::Failed;
                b.message = whereLine(h, r.errorLine()) + ": " + r.errorText() + ".";
            } else if (res == csv::READ_END) {
                if (rows < h.nobs) {
                    b.end = PipeBlock::Failed;
                    b.message = changedText(h, r.line() + 1,
                                            "the data end after " + std::to_string(rows) + " of the " +
                                                std::to_string(h.nobs) + " observations counted");
                } else {
                    b.end = PipeBlock::Ended;
                }
            } else if (rows >= h.nobs) {
                b.end = PipeBlock::Failed;
                b.message = changedText(h, r.line(),
                                        "there are more than the " + std::to_string(h.nobs) +
                                            " observations counted");
            } else if (r.fieldCount() != n) {
                b.end = PipeBlock::Failed;
                b.message = raggedText(h, r.line(), r.fieldCount());
            } else {
                double *row = &b.values[static_cast<size_t>(b.rows) * n];
                for (size_t i = 0; i < n && b.end == PipeBlock::None; ++i) {
                    const char *p = r.fieldData(i);
                    size_t len = r.fieldLength(i);
                    if (csv::isMissingField(p, len)) {
                        row[i] = hostMissingValue();
                    } else if (!csv::parseNumber(p, len, true, &row[i])) {
                        b.end = PipeBlock::Failed;
                        b.message = notNumberText(h, r.line(), h.cols[i], p, len);
                    }
                }
                if (b.end == PipeBlock::None) {
                    ++b.rows;
                    ++rows;
                }
            }
        }
        const bool last = b.end != PipeBlock::None;
        {
            std::unique_lock<std::mutex> hold(pipe.lock);
            pipe.moved.wait(hold, [&] { return pipe.stop || pipe.ready.size() < kPipeBlocks; });
            if (pipe.stop) return;
            pipe.ready.push_back(std::move(b));
        }
        pipe.moved.notify_all();
        if (last) {
            r.close();
            return;
        }
    }
}

// Whether the observations of h are read ahead: a large file whose every
// variable is numeric, when the step may use more than one thread.
bool readsAhead(const Holder &h) {
    if (gFormatThreads < 2 || h.kind != Kind::FileInput || h.nobs < kPipeMinRows) return false;
    for (const Column &c : h.cols)
        if (c.type != KAV_VAR_NUMERIC) return false;
    return true;
}

int streamFail(Holder &h, const std::string &message);

// The next observation from the blocks read ahead.
int nextFromPipe(Holder &h) {
    RowPipe &pipe = *h.pipe;
    const size_t n = h.cols.size();
    while (pipe.at >= pipe.current.rows) {
        if (pipe.current.end == PipeBlock::Ended) {
            h.pipe.reset();
            h.ended = true;
            h.streaming = false;
            return KAV_DS_END;
        }
        if (pipe.current.end == PipeBlock::Failed) {
            std::string message = std::move(pipe.current.message);
            h.pipe.reset();
            return streamFail(h, message);
        }
        {
            std::unique_lock<std::mutex> hold(pipe.lock);
            pipe.moved.wait(hold, [&] { return !pipe.ready.empty(); });
            pipe.current = std::move(pipe.ready.front());
            pipe.ready.pop_front();
        }
        pipe.moved.notify_all();
        pipe.at = 0;
    }
    std::memcpy(h.values.data(), &pipe.current.values[static_cast<size_t>(pipe.at) * n],
                n * sizeof(double));
    ++pipe.at;
    ++h.streamRows;
    h.atRow = true;
    return 0;
}

// --- stepping through an input ---------------------------------------------------

void resetStream(Holder &h) {
    h.pipe.reset();
    h.stream.close();
    h.streaming = false;
    h.ended = false;
    h.atRow = false;
    h.streamRows = 0;
    h.streamError.clear();
    h.streamErrorLogged = false;
    h.ds.pending = h.scan == Step::Failed ? 1 : 0;
}

int streamFail(Holder &h, const std::string &message) {
    h.streamError = message;
    h.streamErrorLogged = false;
    h.atRow = false;
    h.stream.close();
    h.ds.pending = 1;
    return DS_STATUS_IOERROR;
}

int nextObservation(Holder &h) {
    if (!scanInput(h)) {
        h.ds.pending = 1;
        return DS_STATUS_IOERROR;
    }
    if (!h.streamError.empty()) {
        h.ds.pending = 1;
        return DS_STATUS_IOERROR;
    }
    h.atRow = false;
    if (h.ended || h.empty) return KAV_DS_END;
    const size_t n = h.cols.size();
    if (!h.streaming) {
        std::string error;
        if (!openSource(h, h.stream, &error)) return streamFail(h, "Data set " + h.display + ": " + error);
        h.streaming = true;
        h.streamRows = 0;
        h.values.assign(n, 0.0);
        if (!sameHeader(h, h.stream)) return streamFail(h, changedText(h, 1, "the header is not the one read before"));
        if (readsAhead(h)) {
            auto pipe = std::make_unique<RowPipe>();
            pipe->reader = std::move(h.stream);
            RowPipe *raw = pipe.get();
            try {
                raw->worker = std::thread([&h, raw] { readAhead(h, *raw); });
                h.pipe = std::move(pipe);
            } catch (const std::system_error &) {
                h.stream = std::move(raw->reader); // no thread: the stream is read here
            }
        }
    }
    if (h.pipe) return nextFromPipe(h);
    csv::RecordReader &r = h.stream;
    int res = r.next();
    if (res == csv::READ_ERROR) return streamFail(h, whereLine(h, r.errorLine()) + ": " + r.errorText() + ".");
    if (res == csv::READ_END) {
        if (h.streamRows < h.nobs)
            return streamFail(h, changedText(h, r.line() + 1,
                                             "the data end after " + std::to_string(h.streamRows) +
                                                 " of the " + std::to_string(h.nobs) +
                                                 " observations counted"));
        h.ended = true;
        h.streaming = false;
        r.close();
        return KAV_DS_END;
    }
    if (h.streamRows >= h.nobs)
        return streamFail(h, changedText(h, r.line(),
                                         "there are more than the " + std::to_string(h.nobs) +
                                             " observations counted"));
    if (r.fieldCount() != n) return streamFail(h, raggedText(h, r.line(), r.fieldCount()));
    for (size_t i = 0; i < n; ++i) {
        const Column &c = h.cols[i];
        const char *p = r.fieldData(i);
        size_t len = r.fieldLength(i);
        if (c.type == KAV_VAR_NUMERIC) {
            double v;
            if (csv::isMissingField(p, len)) v = hostMissingValue();
            else if (!csv::parseNumber(p, len, true, &v))
                return streamFail(h, notNumberText(h, r.line(), c, p, len));
            h.values[i] = v;
        } else if (!c.declaredWidth && len > static_cast<size_t>(c.width)) {
            return streamFail(h, changedText(h, r.line(),
                                             "a value of variable " + c.name + " is longer than " +
                                                 std::to_string(c.width) + " characters"));
        }
    }
    ++h.streamRows;
    h.atRow = true;
    return 0;
}

// --- writing an output -----------------------------------------------------------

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
std::string waitFlush(OutputRec &o) {
    if (!o.flushing.valid()) return {};
    return o.flushing.get();
}

void discardFiles(OutputRec &o) {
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
int failOutput(OutputRec &o, const std::string &reason) {
    if (!o.failed) {
        o.failed = true;
        logError("The data set " + o.owner->display + " cannot be written: " + reason);
        if (gLog.outputFailed) gLog.outputFailed();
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

int flushPending(OutputRec &o) {
    if (o.pending.empty() || o.fd < 0) return 0;
    int err = 0;
    if (!writeAll(o.fd, o.pending.data(), o.pending.size(), &err))
        return failOutput(o, "writing " + o.owner->path + " failed: " + systemError(err) + ".");
    o.pending.clear();
    return 0;
}

std::string baseName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

std::string labelsPath(const std::string &path) {
    std::string stem = path;
    if (stem.size() >= 4 && lowerAscii(stem.substr(stem.size() - 4)) == ".csv") stem.resize(stem.size() - 4);
    return stem + ".labels.csv";
}

int openOutput(OutputRec &o) {
    if (o.failed) return DS_STATUS_FAILED;
    if (o.opened) return 0;
    o.opened = true;
    Holder &h = *o.owner;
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
int formatBatch(OutputRec &o) {
    std::string err = waitFlush(o);
    if (!err.empty()) return failOutput(o, err);
    const size_t n = o.vars.size(), rows = o.batchRows;
    if (rows == 0 || n == 0 || o.fd < 0) return 0;
    std::vector<double> batch;
    batch.swap(o.batch);
    o.batchRows = 0;
    std::string head;
    head.swap(o.pending);
    const int fd = o.fd, threads = gFormatThreads;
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

int commitStaged(OutputRec &o) {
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
bool gGroupOpen = false;
std::vector<Holder *> gAwaiting;

// Renames an output's finished temporary files into place.
int commitFiles(OutputRec &o) {
    Holder &h = *o.owner;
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

int closeOutput(OutputRec &o) {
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
    Holder &h = *o.owner;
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
        if (!gGroupOpen) return commitFiles(o);
        o.awaitingCommit = true;
        gAwaiting.push_back(&h);
    }
    return 0;
}

// --- the services ------------------------------------------------------------------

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

int dsNext(kavDataSet *ds) {
    return guarded([&] {
        Holder *h = inputOf(ds);
        if (!h) return static_cast<int>(DS_STATUS_NOTOPEN);
        return nextObservation(*h);
    });
}

int dsCommit(kavDataSet *ds) {
    return guarded([&] {
        Holder *h = holderOf(ds);
        if (!h || !h->isOutput()) return static_cast<int>(DS_STATUS_NOTOPEN);
        if (!h->out || !h->out->opened || h->out->closed) {
            h->ds.pending = 1;
            return static_cast<int>(DS_STATUS_NOTOPEN);
        }
        return commitStaged(*h->out);
    });
}

int dsOpen(kavDataSet *ds, int *varCount) {
    if (varCount) *varCount = 0;
    return guarded([&] {
        Holder *h = inputOf(ds);
        if (!h) return 1;
        if (!h->streamError.empty()) {
            // The data changed under a read: learn them afresh.
            h->header = h->scan = Step::NotDone;
            h->openError.clear();
        }
        scanInput(*h);
        resetStream(*h);
        h->ds.obsCounted = 0;
        if (h->scan == Step::Failed) {
            reportOpenError(*h);
            if (varCount) *varCount = static_cast<int>(h->cols.size());
            return 0; // dsCheck reports the I/O error
        }
        if (varCount) *varCount = static_cast<int>(h->cols.size());
        return h->empty ? 1 : 0;
    });
}

int dsCheck(kavDataSet *ds) {
    return guarded([&] {
        Holder *h = inputOf(ds);
        if (!h) return 1;
        if (!scanInput(*h)) {
            reportOpenError(*h);
            return 1;
        }
        return h->streamError.empty() ? 0 : 1;
    });
}

int dsInfo(kavDataSet *ds, int what, int64_t *count) {
    if (count) *count = 0;
    return guarded([&] {
        Holder *h = inputOf(ds);
        if (!h || !count) return 1;
        if (!scanInput(*h)) {
            reportOpenError(*h);
            return 1;
        }
        if (what == 2) *count = h->nobs;
        else if (what == 1) *count = static_cast<int64_t>(h->cols.size());
        else return 1;
        return 0;
    });
}

int dsVarInfo(kavDataSet *ds, int varNum, kavVarDesc *desc) {
    return guarded([&] {
        Holder *h = inputOf(ds);
        if (!h || !desc) return 1;
        std::memset(desc, 0, sizeof *desc);
        std::memset(desc->name, ' ', sizeof desc->name);
        std::memset(desc->label, ' ', sizeof desc->label);
        if (!scanInput(*h)) {
            reportOpenError(*h);
            return 1;
        }
        if (varNum < 1 || static_cast<size_t>(varNum) > h->cols.size()) return 1;
        const Column &c = h->cols[static_cast<size_t>(varNum - 1)];
        desc->type = c.type;
        desc->nameWidth = KAV_NAME_WIDTH;
        std::memcpy(desc->name, c.name.data(), c.name.size());
        desc->length = c.width;
        return 0;
    });
}

int dsReaderCreate(kavDataSet *ds, int, kavReader **reader) {
    if (reader) *reader = nullptr;
    return guarded([&] {
        Holder *h = inputOf(ds);
        if (!h || !reader) return 1;
        auto rec = std::make_unique<ReaderRec>();
        rec->owner = h;
        *reader = reinterpret_cast<kavReader *>(rec.get());
        h->readers.push_back(std::move(rec));
        return 0;
    });
}

int dsBind(kavReader *reader, int varNum, int, void *buffer, int width, int mode, int, int) {
    return guarded([&] {
        ReaderRec *rec = readerOf(reader);
        if (!rec) return 1;
        Holder &h = *rec->owner;
        if (!scanInput(h)) {
            reportOpenError(h);
            return 1;
        }
        if (varNum < 1 || static_cast<size_t>(varNum) > h.cols.size()) {
            logError(where(h) + ": variable number " + std::to_string(varNum) +
                     " cannot be bound; the data set has " + std::to_string(h.cols.size()) + " variables.");
            return 1;
        }
        const Column &c = h.cols[static_cast<size_t>(varNum - 1)];
        if (!buffer || (c.type == KAV_VAR_NUMERIC ? width != 8 : width < 1) || (mode != 1 && mode != 8)) {
            logError(where(h) + ": variable " + c.name + " cannot be bound with width " + std::to_string(width) +
                     " and mode " + std::to_string(mode) + ".");
            return 1;
        }
        rec->binds.push_back({varNum, buffer, width, c.type});
        return 0;
    });
}

int dsBindDone(kavReader *reader) { return readerOf(reader) ? 0 : 1; }

int dsFetch(kavReader *reader, int) {
    ReaderRec *rec = readerOf(reader);
    if (!rec) return 1;
    Holder &h = *rec->owner;
    if (!h.atRow) return 1;
    // A data set learnt afresh after its data changed (dsOpen) may have fewer
    // variables or other types than a reader bound before: such a binding is
    // refused rather than served (a double into a short text field).
    for (const Binding &b : rec->binds) {
        size_t i = static_cast<size_t>(b.var - 1);
        if (i >= h.cols.size() || h.cols[i].type != b.type) {
            logError(where(h) + ": variable number " + std::to_string(b.var) +
                     " was bound before the data set changed and no longer fits its binding.");
            return DS_STATUS_IOERROR;
        }
    }
    for (const Binding &b : rec->binds) {
        size_t i = static_cast<size_t>(b.var - 1);
        const Column &c = h.cols[i];
        if (c.type == KAV_VAR_NUMERIC) {
            std::memcpy(b.buffer, &h.values[i], 8);
            continue;
        }
        size_t len = h.stream.fieldLength(i);
        if (len > static_cast<size_t>(c.width)) len = static_cast<size_t>(c.width);
        if (len > static_cast<size_t>(b.width)) len = static_cast<size_t>(b.width);
        char *out = static_cast<char *>(b.buffer);
        std::memcpy(out, h.stream.fieldData(i), len);
        std::memset(out + len, ' ', static_cast<size_t>(b.width) - len);
    }
    return 0;
}

void dsReaderFree(kavReader *reader) {
    ReaderRec *rec = readerOf(reader);
    if (!rec) return;
    auto &list = rec->owner->readers;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].get() == rec) {
            rec->magic = 0;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void dsClose(kavDataSet *ds, int) {
    Holder *h = inputOf(ds);
    if (!h) return;
    h->stream.close();
    h->streaming = false;
    h->ended = false;
    h->atRow = false;
}

int dsCreate(kavDataSet *ds, int varCount, int, kavOutput **out) {
    if (out) *out = nullptr;
    return guarded([&] {
        Holder *h = holderOf(ds);
        if (!h || !out) return 1;
        if (!h->isOutput()) {
            logError("Data set " + h->display + " is an input data set and cannot be written.");
            return 1;
        }
        // An earlier record of this output: what it left unwritten (open, or
        // closed and waiting for its commit) is replaced by the new one.
        if (h->out && !h->written) discardFiles(*h->out);
        h->out = std::make_unique<OutputRec>();
        h->out->owner = h;
        if (varCount > 0) h->out->vars.reserve(static_cast<size_t>(varCount));
        h->written = false;
        h->ds.pending = 0;
        *out = reinterpret_cast<kavOutput *>(h->out.get());
        return 0;
    });
}

void dsVarInit(kavVarDesc *desc) {
    if (!desc) return;
    std::memset(desc, 0, sizeof *desc);
    desc->type = KAV_VAR_NUMERIC;
    std::memset(desc->name, ' ', sizeof desc->name);
    desc->length = 8;
    std::memset(desc->label, ' ', sizeof desc->label);
}

std::string fieldText(const char *p, int width, int maxWidth) {
    size_t n = width > 0 && width <= maxWidth ? static_cast<size_t>(width) : static_cast<size_t>(maxWidth);
    size_t len = 0;
    while (len < n && p[len] != '\0') ++len;
    while (len > 0 && p[len - 1] == ' ') --len;
    return std::string(p, len);
}

int dsDefine(kavOutput *out, const kavVarDesc *desc, int, double *valueBuffer, int width, int, int) {
    return guarded([&] {
        OutputRec *o = outputOf(out);
        if (!o) return 1;
        if (o->failed) return static_cast<int>(DS_STATUS_FAILED);
        if (!desc || !valueBuffer) return failOutput(*o, "a variable is defined without its descriptor or buffer.");
        OutVar v;
        v.name = fieldText(desc->name, desc->nameWidth, KAV_NAME_WIDTH);
        v.key = upperAscii(v.name);
        v.label = desc->labelLength > 0 ? fieldText(desc->label, desc->labelLength, KAV_LABEL_WIDTH) : "";
        v.buffer = valueBuffer;
        if (v.name.empty()) return failOutput(*o, "a variable has no name.");
        if (o->opened) return failOutput(*o, "variable " + v.name + " is defined after the output was opened.");
        if (desc->type != KAV_VAR_NUMERIC || width != 8)
            return failOutput(*o, "variable " + v.name + " is not numeric of length 8.");
        for (const OutVar &other : o->vars)
            if (other.key == v.key) return failOutput(*o, "two variables are named " + v.name + ".");
        o->vars.push_back(std::move(v));
        return 0;
    });
}

int dsOpenOut(kavOutput *out) {
    return guarded([&] {
        OutputRec *o = outputOf(out);
        if (!o) return 1;
        return openOutput(*o);
    });
}

int dsWrite(kavOutput *out, int) {
    return guarded([&] {
        OutputRec *o = outputOf(out);
        if (!o) return 1;
        if (o->closed) return static_cast<int>(DS_STATUS_NOTOPEN);
        if (!o->opened && openOutput(*o)) return static_cast<int>(DS_STATUS_FAILED);
        if (o->hasStaged) commitStaged(*o);
        if (o->failed) return static_cast<int>(DS_STATUS_FAILED);
        o->staged.resize(o->vars.size());
        for (size_t i = 0; i < o->vars.size(); ++i) std::memcpy(&o->staged[i], o->vars[i].buffer, 8);
        o->hasStaged = true;
        return 0;
    });
}

int dsCloseOut(kavOutput *out) {
    return guarded([&] {
        OutputRec *o = outputOf(out);
        if (!o) return 1;
        return closeOutput(*o);
    });
}

int dsIoError(kavCursor *cursor, int status, int mode) {
    if (!cursor) return 1;
    return guarded([&] {
        cursor->status = status;
        Holder *h = holderOf(cursor->ds);
        if (!h) {
            cursor->ds = nullptr;
            return 1;
        }
        if (mode == KAV_IO_OUTPUT) {
            if (!h->isOutput() || !h->out) {
                logError("Data set " + h->display + " cannot be written: it was not created as an output.");
                return 1;
            }
            OutputRec &o = *h->out;
            if (!o.failed && status == 0 && !h->ds.pending) return 0;
            if (!o.failed) failOutput(o, "writing failed with status " + std::to_string(status) + ".");
            return 1;
        }
        if (status == KAV_DS_END && !h->ds.pending) {
            cursor->ds = nullptr;
            return 1;
        }
        if (status == 0 && !h->ds.pending) return 0;
        if (h->isInput()) {
            if (!h->streamError.empty()) {
                if (!h->streamErrorLogged) {
                    h->streamErrorLogged = true;
                    logError(h->streamError);
                }
            } else if (!h->openError.empty()) {
                reportOpenError(*h);
            } else {
                logError(where(*h) + ": reading ended with status " + std::to_string(status) + ".");
            }
            if (gLog.inputFailed) gLog.inputFailed();
        }
        cursor->ds = nullptr;
        return 1;
    });
}

int dsNoNext(kavDataSet *ds) {
    if (ds) ds->pending = 1;
    return DS_STATUS_NOTOPEN;
}

Holder *newHolder(Kind kind, const std::string &display) {
    auto h = std::make_unique<Holder>();
    std::memset(&h->ds, 0, sizeof h->ds);
    h->ds.magic = KAV_DATASET_MAGIC;
    h->ds.hostPrivate = h.get();
    h->kind = kind;
    h->display = display;
    if (h->isInput()) {
        h->ds.nextObservation = dsNext;
        h->ds.commitObservation = dsCommit; // refuses: not an output
    } else {
        h->ds.nextObservation = dsNoNext;
        h->ds.commitObservation = dsCommit;
    }
    Holder *raw = h.get();
    gSets.push_back(std::move(h));
    return raw;
}

// The file, its directory and whether that is a library's, for a name.
bool resolveName(const DataSetName &name, const std::string &directory, std::string *path,
                 std::string *dir, bool *libraryDir, std::string *error) {
    if (!name.path.empty()) {
        std::string p = name.path;
        std::string base = baseName(p);
        if (base.empty() || base == "." || base == "..") {
            *error = "the path names a directory, not a file.";
            return false;
        }
        if (base.find('.', 1) == std::string::npos) p += ".csv"; // no extension
        size_t slash = p.rfind('/');
        *dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
        *path = p;
        *libraryDir = false;
        return true;
    }
    if (name.member.empty() || name.member.find('/') != std::string::npos ||
        name.member.find('\0') != std::string::npos || name.member == "." || name.member == "..") {
        *error = "a member name cannot contain '/' or be '.' or '..'.";
        return false;
    }
    *dir = directory.empty() ? "." : directory;
    *path = *dir + "/" + lowerAscii(name.member) + ".csv";
    *libraryDir = true;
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
    v.output.dsVarInit = dsVarInit;
    v.output.dsDefine = dsDefine;
    v.output.dsOpenOut = dsOpenOut;
    v.output.dsWrite = dsWrite;
    v.output.dsCloseOut = dsCloseOut;
    v.io.dsIoError = dsIoError;
    table::installDispatch(v); // the engines beside this one
}

kavDataSet *openCsvInput(const DataSetName &name, const std::string &directory, std::string *error) {
    std::string path, dir, err;
    bool lib = false;
    if (!resolveName(name, directory, &path, &dir, &lib, &err)) {
        if (error) *error = err;
        return nullptr;
    }
    Holder probe;
    probe.kind = Kind::FileInput;
    probe.display = name.display();
    probe.path = path;
    probe.directory = dir;
    probe.libraryDir = lib;
    csv::RecordReader r;
    if (!openSource(probe, r, &err)) {
        if (error) *error = err;
        return nullptr;
    }
    Holder *h = newHolder(Kind::FileInput, probe.display);
    h->path = path;
    h->directory = dir;
    h->libraryDir = lib;
    return &h->ds;
}

kavDataSet *openCsvOutput(const DataSetName &name, const std::string &directory, std::string *error) {
    std::string path, dir, err;
    bool lib = false;
    if (!resolveName(name, directory, &path, &dir, &lib, &err)) {
        if (error) *error = err;
        return nullptr;
    }
    Holder *h = newHolder(Kind::FileOutput, name.display());
    h->path = path;
    h->directory = dir;
    h->libraryDir = lib;
    return &h->ds;
}

kavDataSet *memoryInput(const std::string &csvText, const std::string &name) {
    Holder *h = newHolder(Kind::MemoryInput, name);
    h->text = csvText;
    return &h->ds;
}

kavDataSet *memoryOutput(const std::string &name) { return &newHolder(Kind::MemoryOutput, name)->ds; }

bool outputContents(kavDataSet *ds, TableContents *out) {
    if (table::isTableDataSet(ds)) return table::outputContents(ds, out);
    Holder *h = holderOf(ds);
    if (!h || !out || !h->isOutput() || !h->out) return false;
    *out = TableContents();
    const OutputRec &o = *h->out;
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

int32_t findVariable(kavDataSet *ds, const std::string &name, std::string *error) {
    if (table::isTableDataSet(ds)) return table::findVariable(ds, name, error);
    Holder *h = holderOf(ds);
    if (!h) {
        if (error) *error = "No data set was given.";
        return 0;
    }
    if (!h->isInput()) {
        if (error) *error = "Data set " + h->display + " is an output data set.";
        return 0;
    }
    if (!readHeader(*h)) {
        if (error) {
            *error = h->openError;
            h->openErrorLogged = true;
        } else {
            reportOpenError(*h);
        }
        return 0;
    }
    const std::string key = upperAscii(name);
    for (size_t i = 0; i < h->cols.size(); ++i)
        if (h->cols[i].key == key) return static_cast<int32_t>(i + 1);
    return 0;
}

bool outputFailed(kavDataSet *ds) {
    if (table::isTableDataSet(ds)) return table::outputFailed(ds);
    Holder *h = holderOf(ds);
    return h && h->isOutput() && h->out && h->out->failed;
}

bool dataSetInfo(kavDataSet *ds, DataSetInfo *info) {
    if (table::isTableDataSet(ds)) return table::dataSetInfo(ds, info);
    Holder *h = holderOf(ds);
    if (!h) return false;
    *info = DataSetInfo{};
    info->display = h->display;
    info->path = h->path;
    info->output = h->isOutput();
    info->written = h->written || (h->kind == Kind::MemoryOutput && h->out && h->out->closed &&
                                   !h->out->failed);
    if (h->out) {
        info->observations = h->out->rows;
        info->variables = h->out->vars.size();
    }
    return true;
}

bool dataSetPath(const DataSetName &name, const std::string &directory, std::string *path,
                 std::string *error) {
    std::string dir, err;
    bool lib = false;
    if (resolveName(name, directory, path, &dir, &lib, &err)) return true;
    if (error) *error = err;
    return false;
}

void releaseAll() {
    table::releaseAll();
    gAwaiting.clear();
    for (auto &h : gSets) {
        if (h->out) discardFiles(*h->out);
        for (auto &r : h->readers) r->magic = 0;
        h->ds.magic = 0;
    }
    gSets.clear();
}

void setFormatThreads(int threads) { gFormatThreads = threads > 1 ? threads : 1; }

void beginOutputGroup() {
    table::beginOutputGroup();
    gGroupOpen = true;
    gAwaiting.clear();
}

bool endOutputGroup(bool commit, const std::string &whyNot) {
    // The other engines' outputs first: a database that refuses its commit
    // is the likelier failure, and files are renamed after it either way.
    const bool others = table::endOutputGroup(commit, whyNot);
    gGroupOpen = false;
    std::vector<Holder *> awaiting;
    awaiting.swap(gAwaiting);
    std::vector<Holder *> waiting;
    for (Holder *h : awaiting) {
        OutputRec *o = h->out.get();
        if (o && o->awaitingCommit && std::find(waiting.begin(), waiting.end(), h) == waiting.end())
            waiting.push_back(h);
    }
    if (commit) {
        bool ok = true;
        for (Holder *h : waiting)
            if (commitFiles(*h->out) != 0) ok = false;
        return ok && others;
    }
    if (waiting.empty()) return others;
    std::string names;
    for (size_t i = 0; i < waiting.size(); ++i) {
        names += i == 0 ? "" : i + 1 == waiting.size() ? " and " : ", ";
        names += waiting[i]->display;
        discardFiles(*waiting[i]->out);
    }
    logError(std::string(waiting.size() == 1 ? "The output " : "The outputs ") + names + " of the step " +
             (waiting.size() == 1 ? "is" : "are") + " not written because " + whyNot +
             "; files of earlier runs stay as they were.");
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

namespace {

// A directory entry as the file system resolves its directory: two names of
// one entry give one key.
std::string entryKey(const std::string &path) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char *real = ::realpath(dir.c_str(), nullptr);
    std::string key = real ? std::string(real) : dir;
    std::free(real);
    return key + "/" + name;
}

// The file an existing path leads to, symbolic links followed.
std::string targetKey(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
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
        const StepDataSet *owner;
    };
    std::vector<Place> inputs, outputs;
    for (size_t index = 0; index < sets.size(); ++index) {
        const StepDataSet &s = sets[index];
        auto problem = [&](const std::string &text) { problems.push_back({index, text}); };
        Holder *h = holderOf(s.ds);
        if (!h) continue;
        if (h->kind == Kind::FileInput) {
            inputs.push_back({entryKey(h->path), h->path, &s});
            inputs.push_back({targetKey(h->path), h->path, &s});
            continue;
        }
        if (h->kind != Kind::FileOutput) continue;
        // The directory must take the output's files when the step ends.
        std::string what = h->libraryDir ? "The library " + h->display.substr(0, h->display.find('.')) +
                                               " of data set " + h->display + " (option " + s.option +
                                               ") is the directory " + h->directory + ", which "
                                         : "The directory " + h->directory + " of data set " + h->display +
                                               " (option " + s.option + ") ";
        struct stat st;
        if (::stat(h->directory.c_str(), &st) != 0) {
            int err = errno;
            problem(what + (err == ENOENT || err == ENOTDIR ? "does not exist" : "cannot be reached: " + systemError(err)) +
                    "; the step does not run.");
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            problem(what + "is not a directory; the step does not run.");
            continue;
        }
        if (::access(h->directory.c_str(), W_OK | X_OK) != 0) {
            problem(what + "is not writable (" + systemError(errno) + "); the step does not run.");
            continue;
        }
        outputs.push_back({entryKey(h->path), h->path, &s});
        outputs.push_back({entryKey(labelsPath(h->path)), labelsPath(h->path), &s});
    }
    std::set<std::pair<const StepDataSet *, const StepDataSet *>> reported;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Place &out = outputs[i];
        for (const Place &in : inputs) {
            if (in.key != out.key || !reported.insert({out.owner, in.owner}).second) continue;
            problems.push_back({static_cast<size_t>(out.owner - sets.data()),
                                "Option " + out.owner->option + " would write the file " + out.file +
                               ", which is the input of option " + in.owner->option +
                                    " (file " + in.file + "): an output may not replace an input of its own "
                                    "step; the step does not run."});
        }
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
