// Reading back what a run wrote, for the reports of a finished run: a CSV
// output (or a small input) as a table, and the plan's KPIs, decisions and
// violated rules from KPIOUT=, DECOUT= and TRVOUT=. A file that does not
// parse is an error naming the file and the line.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kavhost {

// An error in a file a report reads; what() names the file (and the line).
struct ReportInputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CsvTable {
    std::string path;
    std::vector<std::string> header;        // the header cells as they stand
    std::vector<std::string> names;         // variable names (type declarations removed)
    std::vector<std::string> labels;        // from member.labels.csv; the name when absent
    std::vector<std::vector<std::string>> cells;
    std::vector<int64_t> lines;             // line of each row in the file

    // Column of a variable, matched without regard to case; -1 when absent.
    int column(const std::string &name) const;
    // The column or a ReportInputError naming the file.
    int requireColumn(const std::string &name) const;
    // A numeric cell: NaN for an empty field or "."; a ReportInputError
    // naming the file, line and variable for anything else that is not a
    // finite number.
    double number(size_t row, int col) const;
};

// Reads a CSV file (RFC 4180, first line the variable names). With labels,
// also member.labels.csv beside it when it exists. Throws ReportInputError
// (file and line) when the file cannot be read or does not parse.
CsvTable readCsvTable(const std::string &path, bool labels = false);

// The KPIs of KPIOUT=: base and plan.
struct KpiSet {
    double revenue = 0, margin = 0, marginPercent = 0, units = 0;
    double revenueExVat = 0;
    bool hasExVat = false;
};
struct PlanKpis {
    KpiSet base, plan;
};
PlanKpis readKpis(const std::string &path);

// DECOUT=: one row per candidate group, in candidate-group order.
struct Decision {
    double candprod = 0;
    double decision = 0;
    double discount = 0;
};
std::vector<Decision> readDecisions(const std::string &path);

// TRVOUT=: one row per violated rule.
struct Violation {
    double itemGroup = 0, locGroup = 0, kpi = 0, target = 0, upperBound = 0, type = 0,
           priority = 0, realTarget = 0, ruleViolation = 0, margin = 0, revenue = 0;
};
std::vector<Violation> readViolations(const std::string &path);

// "revenue", "margin", "margin percent", "units" for KPI codes 1 to 4.
std::string kpiName(double code);

// Whether a file exists (a regular file).
bool fileExists(const std::string &path);

// Writes text to path through a temporary file in the same directory,
// renamed into place: false with *error when it cannot.
bool writeFileAtomically(const std::string &path, const std::string &text, std::string *error);

} // namespace kavhost
