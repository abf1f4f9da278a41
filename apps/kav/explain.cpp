/*
 * Builds the explanation of a finished run by running the program's search steps again in a
 * cheaper form and joining the new results with the outputs on disk. For each search step,
 * StepExplainer::run() reads the plan's outputs, has evaluationRun() write a changed configuration
 * and run a generated program, joins the result tables row by row into Candidate records, and then
 * ranks them. The plain text and the JSON are produced side by side in the same pass, so the order
 * of the JsonWriter calls is the document's structure. One runtime and one temporary directory
 * serve the steps in turn. Failures travel as exceptions to explainCommand(), which turns them
 * into exit statuses.
 */
#include "apps/kav/explain.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "apps/kav/commands.h"
#include "apps/kav/module_path.h"
#include "host/csv.h"
#include "host/json.h"
#include "host/program.h"
#include "host/progress_line.h"
#include "host/result_tables.h"
#include "host/runtime.h"

namespace kavapp {

namespace fs = std::filesystem;

namespace {

// Used in two ways: as the smallest revenue that may be a divisor, and as the slack with which a
// candidate meets a bound.
constexpr double kEps = 1e-7;

// The settings an evaluation run of the explanation sets in its copy of the
// configuration; every other setting is kept as the program gives it.
const char *const kOverridden[] = {"OPT_TYPE", "SPLIT_PROBLEM", "OBJECTIVE", "OUTPUTKPIS"};

// Owns a directory of its own for the evaluation runs' files. The destructor also runs when an
// exception leaves explainProgram(), so a failed evaluation does not leave its files behind.
struct TempDir {
    fs::path path;
    TempDir() {
        const char *base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset. mkdtemp() replaces the six X in place, so it needs the
        // string's own writable buffer, and path may be set only after the call.
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kav-explain-XXXXXX";
        if (!mkdtemp(tmpl.data())) throw CommandError("cannot make a temporary directory.");
        path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form does not throw on a failed removal; an exception out of a destructor
        // during unwinding would end the process.
        fs::remove_all(path, ec);
    }
};

// Nothing is escaped: the function picks the kind of quote that the path does not contain. For
// example, a path with an apostrophe is put in double quotes, and a path with both kinds is
// refused.
std::string quotedPath(const std::string &path) {
    if (path.find('"') == std::string::npos) return "\"" + path + "\"";
    if (path.find('\'') == std::string::npos) return "'" + path + "'";
    throw CommandError("the path " + path + " holds both kinds of quotes; it cannot be named in a program.");
}

// NaN stands for a value that is not known and prints as n/a. The format must take exactly one
// double; text beyond 63 characters is cut.
std::string fmt(double v, const char *format = "%.2f") {
    if (std::isnan(v)) return "n/a";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// One row of SOLOUT= joined with its decision and its target values. NaN marks a figure that was
// not obtained.
struct Candidate {
    // Zero-based index into the decisions read from DECOUT=, while SolNum in the file starts at 1.
    int group = 0;
    double candprod = 0;
    bool hasDiscount = false;
    double discount = 0;
    double revenue = NAN, margin = NAN, units = NAN, revenueExVat = NAN, marginPercent = NAN;
    double objective = NAN;
    bool taken = false;
    // Both are indexed by the rule's place in TGTOUT=, the same index as in the rules vector of
    // run().
    std::vector<double> total, totalRevenue; // per target rule (TGTOUT)
};

struct RuleRef {
    // The number of the observation in TARGETRULE=, counted from 1; run() subtracts 1 to find the
    // row.
    double targetNum = 0;
    std::vector<std::string> input; // the TARGETRULE observation's cells, by role
};

// Explains one search step. The step and the runtime are held by reference, so they must outlive
// the object. run() sets useVat_ before anything else, because objectiveOf() and
// kpiMarginPercent() choose their divisor by it.
class StepExplainer {
public:
    StepExplainer(const StepInfo &step, kavhost::Runtime &runtime, const fs::path &dir)
        : step_(step), rt_(runtime), dir_(dir) {}

    void run(kavhost::JsonWriter &j, std::string *text);

private:
    // One evaluation run with the given OBJECTIVE; returns the SOLOUT= and
    // TGTOUT= files it wrote.
    std::pair<std::string, std::string> evaluationRun(const std::string &objective);
    void writeConfig(const fs::path &file, const std::string &objective);
    double kpiMarginPercent(double margin, double revenue, double revExVat) const;
    double objectiveOf(const Candidate &c) const;

    const StepInfo &step_;
    kavhost::Runtime &rt_;
    fs::path dir_;
    bool useVat_ = false;
};

// Writes the program's configuration again without the settings in kOverridden and appends the
// evaluation's own values for them. The names in kOverridden and in the list below must stay the
// same set, or a setting would appear twice or be lost.
void StepExplainer::writeConfig(const fs::path &file, const std::string &objective) {
    const std::string &src = requireInput(step_, "CONFIG");
    kavhost::CsvTable t = kavhost::readCsvTable(src);
    // The appended rows are built with exactly two cells, so a table of another width could not
    // take them.
    if (t.names.size() != 2 || step_.configKey < 0)
        throw CommandError(step_.name() + ": the configuration " + src + " does not have two variables.");
    std::string out;
    auto row = [&](const std::vector<std::string> &cells) {
        for (size_t i = 0; i < cells.size(); ++i) {
            if (i) out.push_back(',');
            kavhost::csv::appendField(out, cells[i].data(), cells[i].size());
        }
        out.push_back('\n');
    };
    row(t.header);
    for (const auto &cells : t.cells) {
        // Trailing blanks are cut for the comparison only; a row that is kept is written with its
        // cells as they were read.
        std::string key = cells[static_cast<size_t>(step_.configKey)];
        while (!key.empty() && key.back() == ' ') key.pop_back();
        bool skip = false;
        for (const char *o : kOverridden) skip = skip || key == o;
        if (!skip) row(cells);
    }
    // With the key in the first column and a MARGINPERCENT evaluation, this appends
    // OPT_TYPE,ONE_SPOT, then SPLIT_PROBLEM,1, then OBJECTIVE,MARGINPERCENT, then OUTPUTKPIS,0.
    // The indexes configKey and configValue keep the column order of the source file.
    std::vector<std::pair<std::string, std::string>> set = {
        {"OPT_TYPE", "ONE_SPOT"}, {"SPLIT_PROBLEM", "1"}, {"OBJECTIVE", objective}, {"OUTPUTKPIS", "0"}};
    for (const auto &[k, v] : set) {
        std::vector<std::string> cells(2);
        cells[static_cast<size_t>(step_.configKey)] = k;
        cells[static_cast<size_t>(step_.configValue)] = v;
        row(cells);
    }
    std::string error;
    if (!kavhost::writeFileAtomically(file.string(), out, &error)) throw CommandError(error);
}

// Generates a program around the step's own statements and inputs and runs it in the shared
// runtime. The file names differ by objective but repeat from step to step, so the files returned
// must be read before the next step is explained, as run() does.
std::pair<std::string, std::string> StepExplainer::evaluationRun(const std::string &objective) {
    fs::path config = dir_ / ("config_" + objective + ".csv");
    fs::path sol = dir_ / ("solout_" + objective + ".csv");
    fs::path tgt = dir_ / ("tgtout_" + objective + ".csv");
    writeConfig(config, objective);
    std::string program = "PROC KAV CONFIG=" + quotedPath(config.string());
    // The step's outputs are left out, so the evaluation does not write over the finished run, and
    // CONFIG= is left out because the changed copy is already named. The other inputs are passed
    // on with absolute paths.
    for (const DataSetRef &d : step_.dataSets) {
        if (d.output || d.option == "CONFIG") continue;
        if (d.path.empty())
            throw CommandError(step_.name() + ": the library of " + d.option + "=" + d.display +
                               " is not assigned.");
        program += "\n    " + d.option + "=" + quotedPath(fs::absolute(d.path).string());
    }
    program += "\n    SOLOUT=" + quotedPath(sol.string()) + " TGTOUT=" + quotedPath(tgt.string()) +
               ";\n" + step_.statements + "\nRUN;\n";
    // The runtime's log goes on from run to run. Remembering its length here keeps errors of
    // earlier runs out of the message below.
    size_t before = rt_.logLines().size();
    kavhost::ProgramResult r =
        kavhost::runProgramText(rt_, program, step_.name() + " (explanation)");
    if (r.exitStatus != 0) {
        std::string why;
        const auto &lines = rt_.logLines();
        for (size_t i = before; i < lines.size(); ++i)
            if (lines[i].rfind("ERROR: ", 0) == 0) why += "\n  " + lines[i];
        // The second argument is the exit status that explainCommand() returns; it sets a failed
        // evaluation apart from unusable input.
        throw CommandError(step_.name() + ": the evaluation run with OBJECTIVE " + objective +
                               " did not succeed." + why,
                           1);
    }
    return {sol.string(), tgt.string()};
}

// Gives a percentage: margin 30 on revenue 120 is 25. At a revenue of 1 or less the margin itself
// is multiplied by 100, so 0.5 becomes 50. With USE_VAT the revenue with VAT decides the case, but
// the revenue without VAT is the divisor.
double StepExplainer::kpiMarginPercent(double margin, double revenue, double revExVat) const {
    // As the KPI output computes it.
    int costBased = step_.integerSetting("COST_BASED_MARGIN", 0);
    if (costBased == 1) return NAN; // the plan's cost is not among the evaluation run's values
    if (revenue > 1) return margin / (useVat_ ? revExVat : revenue) * 100;
    return margin * 100;
}

// Recomputes the step's own objective from the joined figures, because the evaluations ran with
// other objectives. MARGINPERCENT is a plain ratio here, 30 / 120 = 0.25, unlike
// kpiMarginPercent(). An objective not named here gives NaN, which the ranking puts last.
double StepExplainer::objectiveOf(const Candidate &c) const {
    std::string o = step_.setting("OBJECTIVE");
    if (o == "REVENUE") return c.revenue;
    if (o == "MARGIN") return c.margin;
    if (o == "MARGINPERCENT") {
        if (c.revenue > kEps) return c.margin / (useVat_ ? c.revenueExVat : c.revenue);
        return c.margin;
    }
    if (o == "UNITSSOLD") return c.units;
    return NAN;
}

// Writes the same keys in both cases, with revenueExVat null when there is no VAT, so a reader of
// the JSON need not test for a missing key.
void writeKpis(kavhost::JsonWriter &j, double revenue, double margin, double marginPercent,
               double units, double revExVat, bool vat) {
    j.beginObject();
    j.key("revenue").value(revenue);
    j.key("margin").value(margin);
    j.key("marginPercent").value(marginPercent);
    j.key("units").value(units);
    j.key("revenueExVat");
    if (vat) j.value(revExVat);
    else j.null();
    j.endObject();
}

// Reads the finished run's outputs first, then evaluates, joins and ranks, and last writes both
// accounts. The evaluations come before the first write to j or *text, so a failed one adds
// nothing for this step.
void StepExplainer::run(kavhost::JsonWriter &j, std::string *text) {
    useVat_ = step_.integerSetting("USE_VAT", 0) == 1;
    kavhost::PlanKpis kpis = kavhost::readKpis(requireOutput(step_, "KPIOUT"));
    std::vector<kavhost::Decision> decisions = kavhost::readDecisions(requireOutput(step_, "DECOUT"));
    std::vector<kavhost::Violation> violations;
    // A step without TRVOUT= is explained too; its list of violated rules is then empty.
    if (step_.find("TRVOUT")) violations = kavhost::readViolations(requireOutput(step_, "TRVOUT"));

    // Margin and revenue (net of VAT with USE_VAT) from one run, units from
    // another, and with USE_VAT the revenue with VAT from a third.
    auto [solM, tgtM] = evaluationRun("MARGINPERCENT");
    auto [solU, tgtU] = evaluationRun("UNITSSOLD");
    std::string solR;
    if (useVat_) solR = evaluationRun("REVENUE").first;
    (void)tgtU;

    kavhost::CsvTable sm = kavhost::readCsvTable(solM), su = kavhost::readCsvTable(solU),
                      tg = kavhost::readCsvTable(tgtM);
    kavhost::CsvTable sr;
    if (useVat_) sr = kavhost::readCsvTable(solR);
    // The tables are joined by row position, row k of each being the same candidate, so their row
    // counts must agree.
    size_t n = sm.cells.size();
    if (su.cells.size() != n || (useVat_ && sr.cells.size() != n))
        throw CommandError(step_.name() + ": the evaluation runs wrote different numbers of candidates.");
    // Discount is optional: a negative column number means that the candidates carry none.
    int cSol = sm.requireColumn("SolNum"), cObj = sm.requireColumn("ObjValue"),
        cRev = sm.requireColumn("Revenue"), cDisc = sm.column("Discount");
    int cUnits = su.requireColumn("ObjValue");
    // TGTOUT= holds one block of rules per candidate. With 4 candidates, 12 rows give 3 rules;
    // with 5 candidates, 12 rows give 2, and 5 * 2 is not 12, so the file is refused. Without
    // candidates the number of rules is 0.
    size_t nRules = n > 0 ? tg.cells.size() / n : 0;
    if (n > 0 && tg.cells.size() != n * nRules)
        throw CommandError(tgtM + ": the target values do not come in one set per candidate.");
    int tNum = tg.requireColumn("TargetNum"), tVal = tg.requireColumn("TargetValue"),
        tRev = tg.requireColumn("TargetRev");

    std::vector<Candidate> cands(n);
    std::vector<RuleRef> rules(nRules);
    // The rule numbers are taken from the first candidate's block; the later blocks are read in
    // the same order.
    for (size_t r = 0; r < nRules; ++r) rules[r].targetNum = tg.number(r, tNum);
    for (size_t k = 0; k < n; ++k) {
        Candidate &c = cands[k];
        c.group = static_cast<int>(sm.number(k, cSol)) - 1;
        // Checked before the index is used on decisions below.
        if (c.group < 0 || static_cast<size_t>(c.group) >= decisions.size())
            throw CommandError(solM + ", line " + std::to_string(sm.lines[k]) +
                               ": the candidate is not a group of DECOUT=.");
        c.candprod = decisions[static_cast<size_t>(c.group)].candprod;
        c.hasDiscount = cDisc >= 0;
        if (c.hasDiscount) c.discount = sm.number(k, cDisc);
        // The ObjValue of the MARGINPERCENT evaluation is used as the margin amount; the
        // percentage is worked out from it a few lines below.
        c.margin = sm.number(k, cObj);
        if (useVat_) {
            c.revenueExVat = sm.number(k, cRev);
            c.revenue = sr.number(k, sr.requireColumn("ObjValue"));
        } else {
            // revenueExVat stays NaN here, which does no harm because it is read only when useVat_
            // is set.
            c.revenue = sm.number(k, cRev);
        }
        c.units = su.number(k, cUnits);
        c.marginPercent = kpiMarginPercent(c.margin, c.revenue, c.revenueExVat);
        c.objective = objectiveOf(c);
        const kavhost::Decision &d = decisions[static_cast<size_t>(c.group)];
        // Several candidates may belong to one group at different discounts. If the group was
        // promoted at 20, its candidate at 20 is marked and those at 10 and 30 are not. The
        // discounts are compared exactly, without kEps.
        c.taken = d.decision == 1 && (!c.hasDiscount || d.discount == c.discount);
        for (size_t r = 0; r < nRules; ++r) {
            // Row k * nRules + r: with 3 rules, candidate 2 and rule 1 (both from 0) are in row 7.
            c.total.push_back(tg.number(k * nRules + r, tVal));
            c.totalRevenue.push_back(tg.number(k * nRules + r, tRev));
        }
    }
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; ++k) order[k] = k;
    // Sorts indexes and leaves cands in file order. NaN goes last: objectives 5, NaN, 8 give the
    // order 2, 0, 1. Without the two tests NaN would break the strict ordering that the sort
    // requires. Equal candidates keep the order of SOLOUT=.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        double x = cands[a].objective, y = cands[b].objective;
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x > y;
    });

    // The account.
    std::string objective = step_.setting("OBJECTIVE");
    std::string &t = *text;
    t += step_.name() + ": " + step_.setting("OPT_TYPE") + " search, OBJECTIVE " +
         (objective.empty() ? "(none)" : objective) + ", " + std::to_string(decisions.size()) +
         " candidate groups, " + std::to_string(n) + " single candidates evaluated again\n";
    t += "  base: revenue " + fmt(kpis.base.revenue) + ", margin " + fmt(kpis.base.margin) +
         ", margin % " + fmt(kpis.base.marginPercent) + ", units " + fmt(kpis.base.units) + "\n";
    t += "  plan: revenue " + fmt(kpis.plan.revenue) + ", margin " + fmt(kpis.plan.margin) +
         ", margin % " + fmt(kpis.plan.marginPercent) + ", units " + fmt(kpis.plan.units) + "\n";
    if (step_.integerSetting("COMPACTCROSSEFFECT", 0) == 1 && step_.setting("OPT_TYPE") == "N_SPOT" &&
        decisions.size() > 10)
        t += "  note: with more than 10 candidate groups the greedy search evaluates without the "
             "cross effects, which these evaluations include.\n";
    t += "  candidates ranked by the objective (changes against the base):\n";
    char line[512];
    // The widths here must match those of the row format below, or the headings no longer stand
    // over their columns.
    std::snprintf(line, sizeof line, "  %4s %9s %9s %14s %12s %14s %12s %9s %14s %12s  %s\n", "rank",
                  "candprod", "discount", "revenue", "change", "margin", "change", "margin %", "units",
                  "change", "taken");
    t += line;
    for (size_t r = 0; r < n; ++r) {
        const Candidate &c = cands[order[r]];
        // The strings returned by fmt() live until the end of this call, so their c_str() pointers
        // are valid while the line is formatted.
        std::snprintf(line, sizeof line,
                      "  %4zu %9s %9s %14s %12s %14s %12s %9s %14s %12s  %s\n", r + 1,
                      fmt(c.candprod, "%g").c_str(),
                      c.hasDiscount ? fmt(c.discount, "%g").c_str() : "-", fmt(c.revenue).c_str(),
                      fmt(c.revenue - kpis.base.revenue).c_str(), fmt(c.margin).c_str(),
                      fmt(c.margin - kpis.base.margin).c_str(), fmt(c.marginPercent).c_str(),
                      fmt(c.units).c_str(), fmt(c.units - kpis.base.units).c_str(),
                      c.taken ? "yes" : "");
        t += line;
    }

    j.beginObject();
    j.key("step").value(step_.number);
    j.key("line").value(step_.line);
    j.key("search").value(step_.setting("OPT_TYPE"));
    j.key("objective").value(objective);
    j.key("candidateGroups").value(static_cast<int>(decisions.size()));
    j.key("base");
    writeKpis(j, kpis.base.revenue, kpis.base.margin, kpis.base.marginPercent, kpis.base.units,
              kpis.base.revenueExVat, kpis.base.hasExVat);
    j.key("plan");
    writeKpis(j, kpis.plan.revenue, kpis.plan.margin, kpis.plan.marginPercent, kpis.plan.units,
              kpis.plan.revenueExVat, kpis.plan.hasExVat);
    // Lists the rules in the order in which each candidate's targets are written below.
    j.key("targetNums").beginArray();
    for (const RuleRef &r : rules) j.value(r.targetNum);
    j.endArray();
    j.key("candidates").beginArray();
    for (size_t r = 0; r < n; ++r) {
        const Candidate &c = cands[order[r]];
        j.beginObject();
        j.key("rank").value(static_cast<int>(r + 1));
        j.key("group").value(c.group);
        j.key("candprod").value(c.candprod);
        j.key("discount");
        if (c.hasDiscount) j.value(c.discount);
        else j.null();
        j.key("kpis");
        writeKpis(j, c.revenue, c.margin, c.marginPercent, c.units, c.revenueExVat, useVat_);
        // For MARGINPERCENT this is the ratio, such as 0.25, while marginPercent among the kpis is
        // the percentage, such as 25.
        j.key("objective").value(c.objective);
        j.key("taken").value(c.taken);
        j.key("targets").beginArray();
        for (size_t q = 0; q < nRules; ++q) {
            j.beginObject();
            j.key("targetNum").value(rules[q].targetNum);
            j.key("value").value(c.total[q]);
            j.key("revenue").value(c.totalRevenue[q]);
            j.endObject();
        }
        j.endArray();
        j.endObject();
    }
    j.endArray();

    // Violated rules: the candidates that move each most, and whether one
    // alone meets it.
    j.key("violatedRules").beginArray();
    if (!violations.empty()) t += "  violated target rules:\n";
    // The search for a rule starts behind the last match, so two violated rules with equal groups,
    // KPI and priority are matched to two different places. A violation without a match leaves it
    // unchanged.
    size_t nextRule = 0;
    for (const kavhost::Violation &v : violations) {
        // TRVOUT= lists the violated rules in rule order; find the rule's
        // place among TGTOUT='s by its observation of TARGETRULE=.
        size_t r = nRules;
        std::string trPath = step_.find("TARGETRULE") ? step_.find("TARGETRULE")->path : "";
        // If the rules cannot be read, r stays nRules, which means not found, and the violation is
        // still reported, but without a comparison.
        if (!trPath.empty() && kavhost::fileExists(trPath)) {
            kavhost::CsvTable tr = kavhost::readCsvTable(trPath);
            int ig = tr.column(roleVariableOf(step_, "TARGET", "ITEMGROUP"));
            int lg = tr.column(roleVariableOf(step_, "TARGET", "LOCGROUP"));
            int kp = tr.column(roleVariableOf(step_, "TARGET", "KPI"));
            int pr = tr.column(roleVariableOf(step_, "TARGET", "PRIORITY"));
            // A role whose column is missing has a negative index; then nothing is searched.
            for (size_t q = nextRule; q < nRules && ig >= 0 && lg >= 0 && kp >= 0 && pr >= 0; ++q) {
                size_t obs = static_cast<size_t>(rules[q].targetNum) - 1;
                if (obs >= tr.cells.size()) continue;
                if (std::trunc(tr.number(obs, ig)) == v.itemGroup &&
                    std::trunc(tr.number(obs, lg)) == v.locGroup &&
                    std::trunc(tr.number(obs, kp)) == v.kpi &&
                    std::trunc(tr.number(obs, pr)) == v.priority) {
                    r = q;
                    break;
                }
            }
        }
        if (r < nRules) nextRule = r + 1;
        // NaN means that the rule has no bound on that side.
        bool lowGiven = !std::isnan(v.target), highGiven = !std::isnan(v.upperBound);
        // The bounds as values of the rule's measure, and each candidate's value.
        double low = v.target, high = v.upperBound;
        bool absolute = true;
        std::string basis;
        // Type 2 gives its bounds in percent of a base that TRVOUT= does not hold, so the base is
        // worked back from the amount and the percentage reached. A revenue of 1200 at 120 percent
        // gives a base of 1000.
        if (v.type == 2) {
            double base = NAN;
            if (v.kpi == 1 && !useVat_ && v.realTarget != 0) base = v.revenue * 100 / v.realTarget;
            if (v.kpi == 2 && v.realTarget != 0) {
                double b1 = v.margin * 100 / v.realTarget;
                // A margin base can be negative, and the scale is then mirrored around 100. A
                // margin of -80 at 120 gives b1 = -66.67, so the base is -80 * 100 / (200 - 120) =
                // -100. At 200 this would divide by zero, hence NaN.
                base = b1 > 0 ? b1 : v.realTarget != 200 ? v.margin * 100 / (200 - v.realTarget) : NAN;
                if (!(base > 0) && !(base < 0)) base = NAN;
            }
            if (std::isnan(base)) {
                absolute = false;
            } else {
                // The inverse of the step above: with base 1000 a bound of 110 becomes 1100; with
                // base -100 a bound of 120 becomes (200 - 120) * -100 / 100 = -80.
                auto conv = [&](double x) { return base >= 0 ? x * (base / 100) : (200 - x) * base / 100; };
                if (lowGiven && low > 0) low = conv(low);
                if (highGiven) high = conv(high);
                basis = "base value " + fmt(base);
            }
        }
        std::string ruleName = kavhost::kpiName(v.kpi) + " of item group " + fmt(v.itemGroup, "%g") +
                               " at location group " + fmt(v.locGroup, "%g");
        t += "    " + ruleName + (v.type == 2 ? " (bounds in percent of the base)" : "") +
             ": lower bound " + fmt(v.target) + ", upper bound " + fmt(v.upperBound) +
             ", the plan reaches " + fmt(v.realTarget) + " (" +
             (v.ruleViolation == 1 ? "below the lower bound" : "above the upper bound") + ")\n";
        j.beginObject();
        j.key("kpi").value(v.kpi);
        j.key("kpiName").value(kavhost::kpiName(v.kpi));
        j.key("itemGroup").value(v.itemGroup);
        j.key("locGroup").value(v.locGroup);
        j.key("type").value(v.type);
        j.key("lowerBound").value(v.target);
        j.key("upperBound").value(v.upperBound);
        j.key("reached").value(v.realTarget);
        j.key("violation").value(v.ruleViolation == 1 ? "below the lower bound" : "above the upper bound");
        j.key("targetNum");
        if (r < nRules) j.value(rules[r].targetNum);
        else j.null();
        // Either the rule's values or its absolute bounds are unknown. meetsAny is null rather
        // than false, since nothing was tested, and the object has to be closed here before the
        // loop goes on.
        if (r >= nRules || !absolute) {
            std::string why = r >= nRules ? "its target values are not among the evaluation runs' (TGTOUT=)"
                                          : "its bounds are percentages of a base value the outputs do not give";
            t += "      the candidates cannot be compared with this rule: " + why + ".\n";
            j.key("meetsAny").null();
            j.key("note").value(why);
            j.key("best").beginArray().endArray();
            j.endObject();
            continue;
        }
        // The value to hold against the bounds. KPI 3 is a percentage of the rule's revenue: a
        // total of 30 on 200 gives 15, and without revenue the value is set to -100 instead of
        // dividing by zero. Other KPIs use the total as it is.
        auto measure = [&](const Candidate &c) {
            if (v.kpi == 3) return c.totalRevenue[r] > kEps ? 100 * c.total[r] / c.totalRevenue[r] : -100.0;
            return c.total[r];
        };
        // A missing bound is met by any value. The slack of kEps keeps a value that misses its
        // bound by rounding alone from being rejected.
        auto meets = [&](const Candidate &c) {
            double x = measure(c);
            return (!lowGiven || x > low - kEps) && (!highGiven || x < high + kEps);
        };
        std::vector<size_t> by(n);
        for (size_t k = 0; k < n; ++k) by[k] = k;
        // Best first for the side that was violated: the largest values when the plan is below the
        // lower bound, otherwise the smallest.
        std::stable_sort(by.begin(), by.end(), [&](size_t a, size_t b) {
            return v.ruleViolation == 1 ? measure(cands[a]) > measure(cands[b])
                                        : measure(cands[a]) < measure(cands[b]);
        });
        // There is at least one candidate here: without any, nRules is 0 and the branch above was
        // taken.
        bool any = false;
        for (const Candidate &c : cands) any = any || meets(c);
        t += std::string("      ") + (any ? "a single candidate meets it" : "no single candidate meets it") +
             (basis.empty() ? "" : " (" + basis + ", derived from TRVOUT=)") +
             "; the candidates that move it most:\n";
        j.key("absoluteBounds").beginObject();
        j.key("lower");
        if (lowGiven) j.value(low);
        else j.null();
        j.key("upper");
        if (highGiven) j.value(high);
        else j.null();
        j.endObject();
        j.key("meetsAny").value(any);
        j.key("best").beginArray();
        for (size_t k = 0; k < n && k < 5; ++k) {
            const Candidate &c = cands[by[k]];
            t += "        candprod " + fmt(c.candprod, "%g") +
                 (c.hasDiscount ? " at " + fmt(c.discount, "%g") : "") + ": " + fmt(measure(c)) +
                 (meets(c) ? " (meets it)" : "") + "\n";
            j.beginObject();
            j.key("candprod").value(c.candprod);
            j.key("discount");
            if (c.hasDiscount) j.value(c.discount);
            else j.null();
            j.key("value").value(measure(c));
            j.key("meets").value(meets(c));
            j.endObject();
        }
        j.endArray();
        j.endObject();
    }
    j.endArray();

    bool promoted = false;
    // Decided by DECOUT= itself and not by the candidates' taken marks, which also depend on an
    // equal discount.
    for (const auto &d : decisions) promoted = promoted || d.decision == 1;
    j.key("nothingPromoted");
    if (promoted) {
        j.null();
    } else {
        j.beginObject();
        if (n == 0) {
            t += "  the plan promotes nothing: there is no candidate to promote.\n";
            j.key("reason").value("there is no candidate to promote");
            j.key("best").null();
        } else {
            // The first in the ranking. If no objective could be computed, this is simply the
            // first row of SOLOUT=.
            const Candidate &c = cands[order[0]];
            t += "  the plan promotes nothing: no candidate improves the objective without raising "
                 "the target violation. The best rejected candidate is candprod " +
                 fmt(c.candprod, "%g") + (c.hasDiscount ? " at " + fmt(c.discount, "%g") : "") +
                 ": objective " + fmt(c.objective, "%.6g") + ", revenue " + fmt(c.revenue) +
                 ", margin " + fmt(c.margin) + ", units " + fmt(c.units) + "\n";
            j.key("reason").value("no candidate improves the objective without raising the target violation");
            j.key("best").beginObject();
            j.key("candprod").value(c.candprod);
            j.key("discount");
            if (c.hasDiscount) j.value(c.discount);
            else j.null();
            j.key("objective").value(c.objective);
            j.endObject();
        }
        j.endObject();
    }
    j.endObject();
}

} // namespace

// Sets up one runtime with the libraries and the module, then explains the steps in program order.
// If it throws, *text may already hold the account of earlier steps.
std::string explainProgram(const CommandArgs &args, const ProgramInfo &program, std::string *text) {
    kavhost::Runtime runtime;
    runtime.setTerminalLog(false);
    runtime.setLibrary("WORK", args.work);
    for (const auto &[name, dir] : args.libs) runtime.setLibrary(name, dir);
    std::string module = modulePath(args.value("--module"));
    std::string error;
    if (!runtime.loadModule(module, &error)) throw CommandError("the module could not be loaded: " + error);
    kavhost::ProgressLine progress(stderr, kavhost::progressDelay());
    // The progress line is shown only on a terminal, so a redirected stderr stays free of it.
    if (!args.has("--quiet") && isatty(STDERR_FILENO)) runtime.addObserver(&progress);

    TempDir dir;
    kavhost::JsonWriter j;
    j.beginObject();
    j.key("program").value(program.path);
    j.key("steps").beginArray();
    for (const StepInfo &step : program.steps) {
        requireInput(step, "CONFIG");
        if (!step.isSearch()) {
            *text += step.name() + ": not a search; nothing to explain.\n";
            // A skipped step gets a line of text but no entry in the JSON array, so entries must
            // be found by their step number and not by position.
            continue;
        }
        StepExplainer(step, runtime, dir.path).run(j, text);
    }
    j.endArray();
    j.endObject();
    runtime.removeObserver(&progress);
    return j.text();
}

// Prints the account last, after the JSON file is written, so a failure leaves standard output
// empty.
int explainCommand(int argc, char **argv) {
    try {
        CommandArgs args = parseCommandArgs(argc, argv, {"--json", "--module"}, {"--quiet"});
        ProgramInfo program = inspectProgram(args);
        std::string text;
        std::string json = explainProgram(args, program, &text);
        std::string out = args.value("--json"), error;
        // Without --json the document is built but not written.
        if (!out.empty() && !kavhost::writeFileAtomically(out, json, &error)) throw CommandError(error);
        std::fputs(text.c_str(), stdout);
        return 0;
    } catch (const CommandError &e) {
        std::fprintf(stderr, "kav explain: %s\n", e.what());
        return e.exitStatus;
    } catch (const kavhost::ReportInputError &e) {
        std::fprintf(stderr, "kav explain: %s\n", e.what());
        return 2;
    }
}

} // namespace kavapp
