// The CSV input engine (see host/csv_input.h).
#include "host/csv_input.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "host/ascii.h"
#include "host/csv.h"
#include "host/ds_protocol.h"
#include "host/parallel.h"
#include "host/printable.h"

namespace kavhost::csvin {

namespace {

using csvsets::CsvSet;
using csvsets::Kind;
using csvsets::logError;
using csvsets::logNote;
using csvsets::logWarning;
using csvsets::systemError;
using ds::Step;

constexpr uint32_t kReaderMagic = 0x4B415652u; // "KAVR"
constexpr int32_t kMaxDeclaredWidth = 32767;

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

struct RowPipe;

// An input record: what the data set is, what was learnt of it, and the
// pass over its observations.
struct InputSet : CsvSet, ds::InputPass {
    std::string text; // memory input
    Step header = Step::NotDone;
    bool empty = false; // no variables
    std::vector<Column> cols;
    csv::RecordReader stream;
    bool streaming = false;
    std::vector<double> values;
    ds::ReaderList<InputSet> readers;
    // Observations read ahead on a thread of their own (large files of
    // numbers only); NULL when the stream is read here.
    std::unique_ptr<RowPipe> pipe;
};

std::vector<std::unique_ptr<InputSet>> gInputs;

InputSet *inputOf(kavDataSet *ds) {
    CsvSet *h = csvsets::setOf(ds);
    return h && h->isInput() ? static_cast<InputSet *>(h) : nullptr;
}

// --- messages ----------------------------------------------------------------

std::string where(const InputSet &h) {
    if (h.kind == Kind::FileInput) return "Data set " + h.display + " (file " + h.path + ")";
    return "Data set " + h.display;
}
std::string whereLine(const InputSet &h, int64_t line) {
    return where(h) + ", line " + std::to_string(line);
}
std::string raggedText(const InputSet &h, int64_t line, size_t got) {
    return whereLine(h, line) + ": the row has " + std::to_string(got) + " field" +
           (got == 1 ? "" : "s") + " but the header has " + std::to_string(h.cols.size()) + ".";
}
// "a number" or "a finite number": what a numeric field that is not read
// as one fails to be.
std::string numberKind(const char *p, size_t n) {
    return csv::isNumber(p, n, false) ? "a finite number" : "a number";
}
std::string notNumberText(const InputSet &h, int64_t line, const Column &c, const char *p, size_t n) {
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
std::string changedText(const InputSet &h, int64_t line, const std::string &what) {
    return whereLine(h, line) + ": " + ds::changedText(what);
}

// --- opening an input ----------------------------------------------------------

// Opens the bytes of an input for a pass. On failure *reason says why, in
// words that follow the data set's name.
bool openSource(InputSet &h, csv::RecordReader &r, std::string *reason) {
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

bool failHeader(InputSet &h, const std::string &message) {
    h.header = Step::Failed;
    h.scan = Step::Failed;
    h.openError = message;
    h.openErrorLogged = false;
    h.cols.clear();
    return false;
}

// One header cell: "name", "name:num", "name:char" or "name:char(W)".
bool parseHeaderCell(InputSet &h, int64_t line, size_t index, const std::string &cell, Column *col) {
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
bool readHeader(InputSet &h) {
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
bool sameHeader(const InputSet &h, csv::RecordReader &r) {
    if (r.next() != csv::READ_RECORD || r.fieldCount() != h.cols.size()) return false;
    for (size_t i = 0; i < h.cols.size(); ++i)
        if (h.cols[i].cell != std::string_view(r.fieldData(i), r.fieldLength(i))) return false;
    return true;
}

bool failScan(InputSet &h, const std::string &message) {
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
void scanRecords(const InputSet &h, csv::RecordReader &r, ScanPart &part) {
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
bool scanInParts(const InputSet &h, ScanPart &result, std::string *openError) {
    const int threads = csvsets::formatThreads();
    if (threads < 2 || h.kind != Kind::FileInput) return false;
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
    const size_t parts = static_cast<size_t>(threads) * 4;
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
    parallelParts(parts, threads, [&](size_t k) {
        lines[k + 1] = std::count(text.data() + cut[k], text.data() + cut[k + 1], '\n');
    });
    lines[0] = 1 + std::count(text.data(), text.data() + start, '\n');
    for (size_t k = 0; k < parts; ++k) lines[k + 1] += lines[k];
    std::vector<ScanPart> found(parts);
    parallelParts(parts, threads, [&](size_t k) {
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
bool scanInput(InputSet &h) {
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
void readAhead(const InputSet &h, RowPipe &pipe) {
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
                    b.message = changedText(h, r.line() + 1, ds::endedEarlyText(rows, h.nobs));
                } else {
                    b.end = PipeBlock::Ended;
                }
            } else if (rows >= h.nobs) {
                b.end = PipeBlock::Failed;
                b.message = changedText(h, r.line(), ds::moreThanCountedText(h.nobs));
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
bool readsAhead(const InputSet &h) {
    if (csvsets::formatThreads() < 2 || h.kind != Kind::FileInput || h.nobs < kPipeMinRows) return false;
    for (const Column &c : h.cols)
        if (c.type != KAV_VAR_NUMERIC) return false;
    return true;
}

int streamFail(InputSet &h, const std::string &message);

// The next observation from the blocks read ahead.
int nextFromPipe(InputSet &h) {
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

void resetStream(InputSet &h) {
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

int streamFail(InputSet &h, const std::string &message) {
    h.streamError = message;
    h.streamErrorLogged = false;
    h.atRow = false;
    h.stream.close();
    h.ds.pending = 1;
    return DS_STATUS_IOERROR;
}

int nextObservation(InputSet &h) {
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
            return streamFail(h, changedText(h, r.line() + 1, ds::endedEarlyText(h.streamRows, h.nobs)));
        h.ended = true;
        h.streaming = false;
        r.close();
        return KAV_DS_END;
    }
    if (h.streamRows >= h.nobs)
        return streamFail(h, changedText(h, r.line(), ds::moreThanCountedText(h.nobs)));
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

// --- the services ------------------------------------------------------------------

struct Engine {
    using Set = InputSet;
    static constexpr uint32_t kReaderTag = kReaderMagic;
    static Set *inputOf(kavDataSet *ds) { return csvin::inputOf(ds); }
    static void logError(const std::string &s) { csvsets::logError(s); }
    static std::string where(const Set &h) { return csvin::where(h); }
    static const std::vector<Column> &variables(const Set &h) { return h.cols; }
    static bool scan(Set &h) { return scanInput(h); }
    static void beforeOpen(Set &) {}
    static void forget(Set &h) { h.header = h.scan = Step::NotDone; }
    static void resetStream(Set &h) { csvin::resetStream(h); }
    static bool isEmpty(const Set &h) { return h.empty; }
    static void closePass(Set &h) {
        h.stream.close();
        h.streaming = false;
        h.atRow = false;
    }
    static void fetch(Set &h, const std::vector<ds::Binding> &binds) {
        for (const ds::Binding &b : binds) {
            size_t i = static_cast<size_t>(b.var - 1);
            const Column &c = h.cols[i];
            if (c.type == KAV_VAR_NUMERIC) std::memcpy(b.buffer, &h.values[i], 8);
            else ds::fetchText(b, h.stream.fieldData(i), h.stream.fieldLength(i), c.width);
        }
    }
};

int dsNext(kavDataSet *ds) {
    return ds::guarded(logError, [&] {
        InputSet *h = inputOf(ds);
        if (!h) return static_cast<int>(DS_STATUS_NOTOPEN);
        return nextObservation(*h);
    });
}

void signalInputFailed() {
    if (dataLog().inputFailed) dataLog().inputFailed();
}

InputSet *newInput(Kind kind, const std::string &display) {
    auto h = std::make_unique<InputSet>();
    csvsets::initRecord(*h, kind, display);
    h->ds.nextObservation = dsNext;
    h->ds.commitObservation = ds::noCommit;
    InputSet *raw = h.get();
    gInputs.push_back(std::move(h));
    return raw;
}

} // namespace

kavDataSet *openFile(const std::string &display, const std::string &path, const std::string &dir,
                     bool libraryDir, std::string *error) {
    InputSet probe;
    probe.kind = Kind::FileInput;
    probe.display = display;
    probe.path = path;
    probe.directory = dir;
    probe.libraryDir = libraryDir;
    csv::RecordReader r;
    std::string err;
    if (!openSource(probe, r, &err)) {
        if (error) *error = err;
        return nullptr;
    }
    InputSet *h = newInput(Kind::FileInput, display);
    h->path = path;
    h->directory = dir;
    h->libraryDir = libraryDir;
    return &h->ds;
}

kavDataSet *openText(const std::string &csvText, const std::string &display) {
    InputSet *h = newInput(Kind::MemoryInput, display);
    h->text = csvText;
    return &h->ds;
}

constexpr kavInputServices kServices = ds::inputServices<Engine>();

const kavInputServices &services() { return kServices; }

int readIoError(kavCursor *cursor, int status) {
    return ds::readIoError<Engine>(inputOf(cursor->ds), cursor, status, signalInputFailed);
}

int32_t findVariable(kavDataSet *ds, const std::string &name, std::string *error) {
    InputSet *h = inputOf(ds);
    if (!readHeader(*h)) {
        if (error) {
            *error = h->openError;
            h->openErrorLogged = true;
        } else {
            ds::reportOpenError<Engine>(*h);
        }
        return 0;
    }
    const std::string key = upperAscii(name);
    for (size_t i = 0; i < h->cols.size(); ++i)
        if (h->cols[i].key == key) return static_cast<int32_t>(i + 1);
    return 0;
}

void releaseAll() {
    for (auto &h : gInputs) {
        for (auto &r : h->readers) r->tag = 0;
        h->ds.magic = 0;
    }
    gInputs.clear();
}

} // namespace kavhost::csvin
