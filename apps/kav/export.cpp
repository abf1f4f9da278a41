// kav export PROGRAM --xlsx FILE: one workbook of a finished run, written
// with libxlsxwriter: a summary sheet (KPIs, promoted groups, violated
// rules of every step), then one sheet per output data set, each with its
// labels as column headers, number formats, a frozen header row and an
// autofilter. The workbook is written beside its final name and renamed
// into place, so a failed export leaves nothing under that name.
#include <unistd.h>
#include <xlsxwriter.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "apps/kav/commands.h"
#include "apps/kav/inspect.h"
#include "host/ascii.h"
#include "host/result_tables.h"

namespace kavapp {

namespace {

// Variables that hold identifiers, codes or counts rather than amounts.
const std::set<std::string> kWholeNumbers = {
    "CANDPROD", "DECISION", "ITEM", "LOCATION", "WEEK", "ITEMGROUP", "LOCGROUP", "KPI",
    "TYPE", "PRIORITY", "RULEVIOLATION", "SOLNUM", "TARGETNUM", "MSGID", "ATTR1", "ATTR2", "ATTR3"};

// An Excel sheet name: at most 31 characters, none of []:*?/\ .
std::string sheetName(const std::string &text, std::set<std::string> &used) {
    // Excel compares sheet names without regard to case, so used holds them in capitals. A name
    // already taken gets a number: a second Summary becomes Summary 2.
    std::string s;
    for (char c : text) s.push_back(std::string("[]:*?/\\").find(c) == std::string::npos ? c : '_');
    if (s.size() > 31) s.resize(31);
    std::string base = s;
    for (int k = 2; used.count(kavhost::upperAscii(s)); ++k) {
        std::string suffix = " " + std::to_string(k);
        // The base is shortened so that the suffix still fits: with a base of 31 characters and
        // the suffix " 2", 29 characters of the base remain.
        s = base.substr(0, 31 - suffix.size()) + suffix;
    }
    used.insert(kavhost::upperAscii(s));
    return s;
}

// Owns the libxlsxwriter workbook and the file at path_. close() finishes the file; if it is not
// reached, the destructor removes what was written. Pass it by reference, since each object closes
// the handle it holds.
class Workbook {
public:
    explicit Workbook(const std::string &path) : path_(path) {
        wb_ = workbook_new(path.c_str());
        if (!wb_) throw CommandError("cannot create the workbook " + path + ".");
        // The formats belong to the workbook and are freed with it, so they must not be used after
        // close().
        header_ = workbook_add_format(wb_);
        format_set_bold(header_);
        format_set_bottom(header_, LXW_BORDER_THIN);
        amount_ = workbook_add_format(wb_);
        format_set_num_format(amount_, "#,##0.00");
        whole_ = workbook_add_format(wb_);
        format_set_num_format(whole_, "0");
        percent_ = workbook_add_format(wb_);
        // The values are percentages already, so 25 is shown as 25.00. Excel's own percent format
        // would multiply them by 100.
        format_set_num_format(percent_, "0.00");
        title_ = workbook_add_format(wb_);
        format_set_bold(title_);
        format_set_font_size(title_, 13);
    }
    // Reached with wb_ still set only when an exception cut the export short. Closing is what
    // frees the workbook, but it also writes the file, so the file is removed afterwards.
    ~Workbook() {
        if (wb_) {
            workbook_close(wb_);
            std::remove(path_.c_str());
        }
    }
    // The sheets appear in the workbook in the order of these calls. The returned sheet belongs to
    // the workbook.
    lxw_worksheet *sheet(const std::string &name) {
        lxw_worksheet *ws = workbook_add_worksheet(wb_, sheetName(name, used_).c_str());
        if (!ws) throw CommandError("cannot add the sheet " + name + " to the workbook.");
        return ws;
    }
    void close() {
        lxw_error e = workbook_close(wb_);
        // workbook_close() frees the workbook even when it reports an error. Clearing the pointer
        // before the test keeps the destructor from closing it a second time.
        wb_ = nullptr;
        if (e != LXW_NO_ERROR) {
            std::remove(path_.c_str());
            throw CommandError("cannot write the workbook " + path_ + ": " + lxw_strerror(e) + ".");
        }
    }
    lxw_format *header_, *amount_, *whole_, *percent_, *title_;

private:
    std::string path_;
    lxw_workbook *wb_ = nullptr;
    std::set<std::string> used_;
};

// NaN leaves the cell empty, so a missing bound or value shows as a blank.
void number(lxw_worksheet *ws, int row, int col, double v, lxw_format *f) {
    if (!std::isnan(v)) worksheet_write_number(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), v, f);
}
void text(lxw_worksheet *ws, int row, int col, const std::string &s, lxw_format *f = nullptr) {
    worksheet_write_string(ws, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(col), s.c_str(), f);
}

// row is the next free row and moves down through the steps. A section whose data set is not named
// by the step or not on disk is left out, and the next one takes its place.
void summarySheet(Workbook &wb, const ProgramInfo &program) {
    lxw_worksheet *ws = wb.sheet("Summary");
    worksheet_set_column(ws, 0, 0, 24, nullptr);
    worksheet_set_column(ws, 1, 8, 16, nullptr);
    int row = 0;
    text(ws, row++, 0, "KAV run of " + program.path, wb.title_);
    for (const StepInfo &step : program.steps) {
        ++row;
        text(ws, row++, 0, "Step " + std::to_string(step.number) + " (line " +
                               std::to_string(step.line) + ")", wb.title_);
        if (const DataSetRef *k = step.find("KPIOUT"); k && kavhost::fileExists(k->path)) {
            kavhost::PlanKpis kp = kavhost::readKpis(k->path);
            const char *heads[] = {"KPI", "Base", "Plan", "Change", "Change %"};
            for (int c = 0; c < 5; ++c) text(ws, row, c, heads[c], wb.header_);
            ++row;
            struct R { const char *name; double b, p; lxw_format *f; };
            std::vector<R> rows = {{"Revenue", kp.base.revenue, kp.plan.revenue, wb.amount_},
                                   {"Margin", kp.base.margin, kp.plan.margin, wb.amount_},
                                   {"Margin %", kp.base.marginPercent, kp.plan.marginPercent, wb.percent_},
                                   {"Units", kp.base.units, kp.plan.units, wb.amount_}};
            if (kp.base.hasExVat)
                rows.push_back({"Revenue ex VAT", kp.base.revenueExVat, kp.plan.revenueExVat, wb.amount_});
            // With base 200 and plan 230 the change is 30 and the change in percent is (230 / 200
            // - 1) * 100 = 15. For Margin % the change is a difference in points. A base of 0
            // leaves the last column empty, as there is nothing to divide by.
            for (const R &r : rows) {
                text(ws, row, 0, r.name);
                number(ws, row, 1, r.b, r.f);
                number(ws, row, 2, r.p, r.f);
                number(ws, row, 3, r.p - r.b, r.f);
                if (r.b != 0) number(ws, row, 4, (r.p / r.b - 1) * 100, wb.percent_);
                ++row;
            }
        }
        if (const DataSetRef *d = step.find("DECOUT"); d && kavhost::fileExists(d->path)) {
            ++row;
            text(ws, row, 0, "Promoted group", wb.header_);
            text(ws, row, 1, "Discount", wb.header_);
            ++row;
            int promoted = 0;
            for (const auto &dec : kavhost::readDecisions(d->path)) {
                // Groups with another decision are passed over; the count serves to write none
                // when no row was added.
                if (dec.decision != 1) continue;
                number(ws, row, 0, dec.candprod, wb.whole_);
                number(ws, row, 1, dec.discount, wb.amount_);
                ++row;
                ++promoted;
            }
            if (!promoted) text(ws, row++, 0, "none");
        }
        if (const DataSetRef *t = step.find("TRVOUT"); t && kavhost::fileExists(t->path)) {
            ++row;
            const char *heads[] = {"Violated rule KPI", "Item group", "Location group", "Type",
                                   "Lower bound", "Upper bound", "Reached", "Violation"};
            for (int c = 0; c < 8; ++c) text(ws, row, c, heads[c], wb.header_);
            ++row;
            auto vs = kavhost::readViolations(t->path);
            for (const auto &v : vs) {
                text(ws, row, 0, kavhost::kpiName(v.kpi));
                number(ws, row, 1, v.itemGroup, wb.whole_);
                number(ws, row, 2, v.locGroup, wb.whole_);
                number(ws, row, 3, v.type, wb.whole_);
                number(ws, row, 4, v.target, wb.amount_);
                number(ws, row, 5, v.upperBound, wb.amount_);
                number(ws, row, 6, v.realTarget, wb.amount_);
                // Any code other than 1 is taken as a violation of the upper bound, as in kav
                // explain.
                text(ws, row, 7, v.ruleViolation == 1 ? "below the lower bound" : "above the upper bound");
                ++row;
            }
            if (vs.empty()) text(ws, row++, 0, "none");
        }
    }
}

// Copies one data set cell by cell. With several steps the sheet name starts with the step number,
// such as 2 DECOUT, because the same option can occur in more than one step.
void dataSheet(Workbook &wb, const StepInfo &step, const DataSetRef &d, bool prefix) {
    kavhost::CsvTable t = kavhost::readCsvTable(d.path, true);
    lxw_worksheet *ws = wb.sheet((prefix ? std::to_string(step.number) + " " : std::string()) + d.option);
    int cols = static_cast<int>(t.names.size());
    for (int c = 0; c < cols; ++c) text(ws, 0, c, t.labels[static_cast<size_t>(c)], wb.header_);
    // A table without columns must not reach cols - 1, which would become a huge unsigned column
    // number.
    worksheet_set_column(ws, 0, static_cast<lxw_col_t>(cols > 0 ? cols - 1 : 0), 15, nullptr);
    for (size_t r = 0; r < t.cells.size(); ++r)
        for (int c = 0; c < cols; ++c) {
            // The variable name is put in capitals for the lookup, so the entries of kWholeNumbers
            // must be written in capitals.
            lxw_format *f = kWholeNumbers.count(kavhost::upperAscii(t.names[static_cast<size_t>(c)])) ? wb.whole_ : wb.amount_;
            number(ws, static_cast<int>(r) + 1, c, t.number(r, c), f);
        }
    worksheet_freeze_panes(ws, 1, 0);
    // The last row is the number of data rows, because the header is row 0: ten rows of data give
    // the range 0 to 10.
    if (cols > 0)
        worksheet_autofilter(ws, 0, 0, static_cast<lxw_row_t>(t.cells.size()),
                             static_cast<lxw_col_t>(cols - 1));
}

} // namespace

// Checks the arguments and the outputs of every step before a workbook is created, so a missing
// output is found before any writing.
int exportCommand(int argc, char **argv) {
    try {
        CommandArgs args = parseCommandArgs(argc, argv, {"--xlsx"}, {});
        std::string out = args.value("--xlsx");
        if (out.empty()) throw CommandError("--xlsx FILE is required.");
        ProgramInfo program = inspectProgram(args);
        // The pointers lead into program's data sets, so program must stay alive and unchanged
        // until the sheets are written.
        std::vector<std::vector<const DataSetRef *>> outputs;
        for (const StepInfo &step : program.steps) outputs.push_back(requireOutputs(step));

        size_t slash = out.rfind('/');
        // The same folder keeps the rename within one file system. For out/run.xlsx and process 42
        // the name is out/.run.xlsx.42.tmp.xlsx; without a folder it starts with ./ instead. The
        // process number keeps two exports at the same time apart.
        std::string tmp = (slash == std::string::npos ? "." : out.substr(0, slash)) + "/." +
                          out.substr(slash == std::string::npos ? 0 : slash + 1) + "." +
                          std::to_string(getpid()) + ".tmp.xlsx";
        {
            Workbook wb(tmp);
            summarySheet(wb, program);
            for (size_t i = 0; i < program.steps.size(); ++i)
                for (const DataSetRef *d : outputs[i])
                    dataSheet(wb, program.steps[i], *d, program.steps.size() > 1);
            // Must come before the rename: libxlsxwriter puts the workbook together only when it
            // is closed. The explicit call also reports errors that the destructor would drop.
            wb.close();
        }
        // rename() replaces an older workbook in one step, so a reader sees either the old file or
        // the complete new one.
        if (std::rename(tmp.c_str(), out.c_str()) != 0) {
            std::remove(tmp.c_str());
            throw CommandError("cannot write the workbook " + out + ".");
        }
        return 0;
    } catch (const CommandError &e) {
        std::fprintf(stderr, "kav export: %s\n", e.what());
        return e.exitStatus;
    } catch (const kavhost::ReportInputError &e) {
        std::fprintf(stderr, "kav export: %s\n", e.what());
        return 2;
    }
}

} // namespace kavapp
