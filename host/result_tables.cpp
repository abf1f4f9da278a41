/*
 * Turns CSV files into typed records for reports and writes text files back out by replacing them
 * whole. readCsvTable loads every record as text, and cells become numbers only when a caller asks
 * number() for them. The typed readers build on that: they resolve columns by name first, then
 * convert row by row, so column order in the file does not matter. Bad input leaves the readers as
 * a ReportInputError, while writeFileAtomically reports failure through its return value.
 */
#include "host/result_tables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/csv.h"

namespace kavhost {

namespace {

// Changes only the bytes a to z, whatever the locale, so UTF-8 letters beyond ASCII still compare
// case-sensitively.
std::string upperAscii(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The variable name of a header cell: "name:num", "name:char(8)" give "name".
std::string variableName(const std::string &cell) {
    size_t colon = cell.find(':');
    std::string name = colon == std::string::npos ? cell : cell.substr(0, colon);
    // Only blanks are trimmed, not tabs: " price :num" gives "price", and a cell with nothing but
    // blanks before the colon gives an empty name.
    size_t b = name.find_first_not_of(' ');
    size_t e = name.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
}

// "out/Plan.CSV" gives "out/Plan.labels.csv"; a path without that ending keeps its whole name, so
// "plan" gives "plan.labels.csv".
std::string labelsPathOf(const std::string &path) {
    std::string stem = path;
    if (stem.size() >= 4 && upperAscii(stem.substr(stem.size() - 4)) == ".CSV")
        stem.resize(stem.size() - 4);
    return stem + ".labels.csv";
}

} // namespace

bool fileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int CsvTable::column(const std::string &name) const {
    std::string key = upperAscii(name);
    // When two names differ only in case, the leftmost column wins.
    for (size_t i = 0; i < names.size(); ++i)
        if (upperAscii(names[i]) == key) return static_cast<int>(i);
    return -1;
}

int CsvTable::requireColumn(const std::string &name) const {
    int c = column(name);
    if (c < 0) throw ReportInputError(path + ": there is no variable " + name + ".");
    return c;
}

// row and col are not range-checked: col has to come from requireColumn, or from column after a
// test for -1.
double CsvTable::number(size_t row, int col) const {
    const std::string &cell = cells[row][static_cast<size_t>(col)];
    if (csv::isMissingField(cell.data(), cell.size())) return NAN;
    double v = 0;
    if (!csv::parseNumber(cell.data(), cell.size(), true, &v)) {
        std::string shown;
        // The message quotes at most 40 bytes of the cell, with control characters shown as '?',
        // so a damaged file cannot break up the message.
        for (char c : cell.substr(0, 40))
            shown.push_back(static_cast<unsigned char>(c) >= 32 && c != 127 ? c : '?');
        throw ReportInputError(path + ", line " + std::to_string(lines[row]) + ": the value '" +
                               shown + "' of variable " + names[static_cast<size_t>(col)] +
                               " is not a number.");
    }
    return v;
}

CsvTable readCsvTable(const std::string &path, bool labels) {
    CsvTable t;
    t.path = path;
    if (!fileExists(path)) throw ReportInputError(path + ": the file does not exist.");
    csv::RecordReader r;
    std::string reason;
    if (!r.openFile(path, &reason)) throw ReportInputError(path + ": " + reason);
    bool header = true;
    for (;;) {
        int got = r.next();
        if (got == csv::READ_END) break;
        if (got == csv::READ_ERROR)
            throw ReportInputError(path + ", line " + std::to_string(r.errorLine()) + ": " +
                                   r.errorText());
        std::vector<std::string> row;
        for (size_t i = 0; i < r.fieldCount(); ++i) row.emplace_back(r.fieldData(i), r.fieldLength(i));
        if (header) {
            t.header = row;
            for (const std::string &c : row) t.names.push_back(variableName(c));
            header = false;
            continue;
        }
        // Every stored row is as wide as the header, which lets a column index found in names be
        // used on any row.
        if (row.size() != t.names.size())
            throw ReportInputError(path + ", line " + std::to_string(r.line()) + ": the row has " +
                                   std::to_string(row.size()) + " fields but the header has " +
                                   std::to_string(t.names.size()) + ".");
        // cells and lines grow together, so lines[i] is the file line of cells[i] for error
        // messages.
        t.cells.push_back(std::move(row));
        t.lines.push_back(r.line());
    }
    if (header) throw ReportInputError(path + ", line 1: the file has no header line.");
    // Names serve as the default labels, so a column that the labels file leaves out still has
    // one.
    t.labels = t.names;
    std::string lp = labelsPathOf(path);
    if (labels && fileExists(lp)) {
        // Passing false ends the recursion here; the labels file is not searched for labels of its
        // own.
        CsvTable l = readCsvTable(lp, false);
        int n = l.column("name"), lab = l.column("label");
        if (n < 0 || lab < 0) throw ReportInputError(lp + ", line 1: expected the header name,label.");
        for (size_t i = 0; i < l.cells.size(); ++i) {
            // Labels for unknown variables are skipped, and if a name occurs twice the later row
            // wins.
            int c = t.column(l.cells[i][static_cast<size_t>(n)]);
            if (c >= 0) t.labels[static_cast<size_t>(c)] = l.cells[i][static_cast<size_t>(lab)];
        }
    }
    return t;
}

PlanKpis readKpis(const std::string &path) {
    CsvTable t = readCsvTable(path);
    // The getter below reads row 0 without a check, so an empty table has to be turned away here.
    if (t.cells.size() != 1)
        throw ReportInputError(path + ": expected one observation, found " +
                               std::to_string(t.cells.size()) + ".");
    PlanKpis k;
    auto get = [&](const char *name) { return t.number(0, t.requireColumn(name)); };
    k.base.revenue = get("baseRevenue");
    k.base.margin = get("baseMargin");
    k.base.marginPercent = get("baseMarginPercent");
    k.base.units = get("baseUnits");
    k.plan.revenue = get("Revenue");
    k.plan.margin = get("Margin");
    k.plan.marginPercent = get("MarginPercent");
    k.plan.units = get("salesUnits");
    // The ex-VAT figures are optional as a pair: once baseRevExVat is present, a missing RevExVat
    // is an error.
    if (t.column("baseRevExVat") >= 0) {
        k.base.revenueExVat = get("baseRevExVat");
        k.plan.revenueExVat = get("RevExVat");
        k.base.hasExVat = k.plan.hasExVat = true;
    }
    return k;
}

std::vector<Decision> readDecisions(const std::string &path) {
    CsvTable t = readCsvTable(path);
    // Resolved before the loop, so a missing column is reported even when the file has no rows.
    int c = t.requireColumn("candprod"), d = t.requireColumn("decision"),
        x = t.requireColumn("discount");
    std::vector<Decision> out;
    for (size_t i = 0; i < t.cells.size(); ++i)
        out.push_back({t.number(i, c), t.number(i, d), t.number(i, x)});
    return out;
}

std::vector<Violation> readViolations(const std::string &path) {
    CsvTable t = readCsvTable(path);
    const char *names[] = {"itemGroup", "locGroup", "KPI", "target", "upperBound", "type",
                           "priority", "realTarget", "ruleviolation", "Margin", "Revenue"};
    int cols[11];
    for (int i = 0; i < 11; ++i) cols[i] = t.requireColumn(names[i]);
    std::vector<Violation> out;
    for (size_t r = 0; r < t.cells.size(); ++r) {
        Violation v;
        // Must stay in the same order as names above, since entry i receives the value of column
        // i.
        double *f[] = {&v.itemGroup, &v.locGroup, &v.kpi, &v.target, &v.upperBound, &v.type,
                       &v.priority, &v.realTarget, &v.ruleViolation, &v.margin, &v.revenue};
        for (int i = 0; i < 11; ++i) *f[i] = t.number(r, cols[i]);
        out.push_back(v);
    }
    return out;
}

std::string kpiName(double code) {
    if (code == 1) return "revenue";
    if (code == 2) return "margin";
    if (code == 3) return "margin percent";
    if (code == 4) return "units";
    // Any other code is shown without its fraction: 7 gives "KPI 7".
    return "KPI " + std::to_string(static_cast<long long>(code));
}

bool writeFileAtomically(const std::string &path, const std::string &text, std::string *error) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) {
        if (error) *error = "cannot write " + path + ": it names a directory.";
        return false;
    }
    // The file sits beside the target because rename cannot cross file systems. For "out/a.csv" in
    // process 42 it is "out/.a.csv.42.tmp"; the process id keeps two processes from sharing one.
    std::string tmp = dir + "/." + base + "." + std::to_string(getpid()) + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno) + ".";
        return false;
    }
    const char *p = text.data();
    size_t n = text.size();
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        // A signal may interrupt the call before anything is written, so it is retried; a short
        // write just advances p and goes round again.
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            // Saved first, because close and unlink may overwrite errno.
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            if (error) *error = "cannot write " + path + ": " + std::strerror(err) + ".";
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    // close can still report a write error, so it is checked before the rename. Until the rename
    // succeeds, path keeps its earlier content.
    if (::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        if (error) *error = "cannot write " + path + ": " + std::strerror(err) + ".";
        return false;
    }
    return true;
}

} // namespace kavhost
