/*
 * Records what happens while steps run and turns it into one JSON document. The recorder, called
 * as a step observer, keeps one record per started step: time points, logged errors and warnings
 * and, at the end, the outputs found in the runtime's slots. summaryJson then walks the program's
 * step outcomes and pairs each with its record by source line. Status and exit meaning come from
 * the outcome; times, messages and outputs come from the record. KPIs, decisions and violations
 * are read back from the output files by path, so it has to be called while those files still
 * exist.
 */
#include "host/run_summary.h"

#include "host/datasets.h"
#include "host/json.h"
#include "host/result_tables.h"

namespace kavhost {

namespace {

constexpr const char kVersionText[] = "kav 4.2M2.001";

struct SlotName {
    int slot;
    const char *name;
};
// The numbers have a gap: 25 and 26 have no entry, so both the name lookup and the output scan
// pass over those slots. The order here is also the order of the outputs in a step's record.
constexpr SlotName kSlotNames[] = {
    {1, "CONFIG"},       {2, "ITEMS"},        {3, "LOCATIONS"},   {4, "ATTRIBUTES"},
    {5, "CROSSELAST"},   {6, "MODELGROUPS"},  {7, "ITEMGROUPS"},  {8, "LOCGROUPS"},
    {9, "ILINFO"},       {10, "ILTINFO"},     {11, "OWNELAST"},   {12, "CANDPRODS"},
    {13, "SPTLEVELS"},   {14, "TARGETRULE"},  {15, "DECOUT"},     {16, "TRVOUT"},
    {17, "VEHCATEGORY"}, {18, "MISCRULE"},    {19, "SHAREMODEL"}, {20, "TSHARE"},
    {21, "PLANPRICE"},   {22, "KPIOUT"},      {23, "ILDPOUT"},    {24, "MSGOUT"},
    {27, "CPPOINTS"},    {28, "INITASSIGNS"}, {29, "SUPPORTMAP"}, {30, "COSTRED"},
    {31, "TIERVENDDEAL"}, {32, "SOLOUT"},     {33, "TGTOUT"},
};

// A duration in double keeps the fraction, so 1500 ms gives 1.5 and not 1.
double seconds(SummaryRecorder::Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Strips trailing blanks only. An empty or all-blank string has no other character to find, so
// npos is handled apart and gives an empty string.
std::string trimRight(const std::string &s) {
    size_t e = s.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

void writeKpiSet(JsonWriter &j, const KpiSet &k) {
    j.beginObject();
    j.key("revenue").value(k.revenue);
    j.key("margin").value(k.margin);
    j.key("marginPercent").value(k.marginPercent);
    j.key("units").value(k.units);
    j.key("revenueExVat");
    // The key is written either way, so a reader can tell an absent figure (null) from a zero one.
    if (k.hasExVat) j.value(k.revenueExVat);
    else j.null();
    j.endObject();
}

// Accepts a null step, so callers need not check whether an outcome has a record. The result
// points into the step's own vector and is valid only while that record is unchanged.
const SummaryRecorder::Output *findOutput(const SummaryRecorder::Step *s, const char *option) {
    if (!s) return nullptr;
    for (const auto &o : s->outputs)
        if (o.option == option) return &o;
    return nullptr;
}

} // namespace

std::string dataSetOptionName(int slot) {
    for (const SlotName &s : kSlotNames)
        if (s.slot == slot) return s.name;
    return std::string();
}

void SummaryRecorder::stepStarted(const StepSource &source) {
    Step s;
    s.line = source.firstLine;
    s.start = Clock::now();
    // The record is appended before inStep_ becomes true; the other callbacks rely on this when
    // they use steps_.back().
    steps_.push_back(std::move(s));
    inStep_ = true;
}

void SummaryRecorder::stepEnded(int) {
    if (!inStep_) return;
    inStep_ = false;
    Step &s = steps_.back();
    // The end time is taken before the slot scan, so the scan does not count as output time. The
    // scan needs the slots as the step left them; runOneStep calls observers before it clears
    // them.
    s.end = Clock::now();
    s.ended = true;
    kavSlot *slots = runtime_.slots();
    for (const SlotName &n : kSlotNames) {
        DataSetInfo info;
        // Inputs sit in the same slot array, so a data set must be an output as well as written to
        // be listed.
        if (!dataSetInfo(slots[n.slot].dataset.handle, &info) || !info.output || !info.written)
            continue;
        s.outputs.push_back({n.name, info.display, info.path, info.observations, info.variables});
    }
}

void SummaryRecorder::logLine(const std::string &line) {
    if (!inStep_) return;
    // rfind from position 0 matches at the start of the line only. The prefixes are 7 and 9
    // characters long, so "ERROR: x" is kept as "x"; lines with neither prefix are dropped.
    if (line.rfind("ERROR: ", 0) == 0) steps_.back().errors.push_back(line.substr(7));
    else if (line.rfind("WARNING: ", 0) == 0) steps_.back().warnings.push_back(line.substr(9));
}

void SummaryRecorder::readProgress(kavDataSet *, int64_t, int64_t) {
    if (!inStep_) return;
    steps_.back().read = true;
    // Each call overwrites the time, so after the last one it marks the end of reading.
    steps_.back().lastRead = Clock::now();
}

void SummaryRecorder::searchProgress(int64_t, int64_t) {
    if (!inStep_) return;
    Step &s = steps_.back();
    Clock::time_point now = Clock::now();
    // The first call sets both ends to the same instant, so a search that reports once lasts 0
    // seconds; later calls move only the end.
    if (!s.searched) {
        s.searched = true;
        s.searchStart = now;
    }
    s.searchEnd = now;
}

std::string summaryJson(const std::string &programPath, const ProgramResult &result,
                        const SummaryRecorder &recorder) {
    JsonWriter j;
    j.beginObject();
    j.key("version").value(kVersionText);
    j.key("program").value(programPath);
    j.key("exitStatus").value(result.exitStatus);
    j.key("steps").beginArray();
    const auto &records = recorder.steps();
    size_t next = 0;
    for (size_t i = 0; i < result.steps.size(); ++i) {
        const StepOutcome &o = result.steps[i];
        const SummaryRecorder::Step *rec = nullptr;
        if (next < records.size() && records[next].line == o.line) rec = &records[next++];
        bool ran = !o.status.empty();
        std::string status = trimRight(o.status);
        // "STATUS=" is 7 characters, so "STATUS=KAVRC_SUCCESSFUL  " ends up as "KAVRC_SUCCESSFUL",
        // the form compared below.
        if (status.rfind("STATUS=", 0) == 0) status = status.substr(7);
        int exitStatus;
        std::string meaning;
        // The order of the cases is their priority: a failed input or output gives 2 even when the
        // procedure reported success, and strictness matters only for a step that is otherwise
        // successful.
        if (!ran && o.outOfMemory) {
            exitStatus = 1;
            meaning = "the step ran out of memory before it could start";
        } else if (!ran) {
            exitStatus = 2;
            meaning = "the host could not run the step";
        } else if (o.inputFailed) {
            exitStatus = 2;
            meaning = "an input could not be read to its end";
        } else if (o.hostFailure) {
            exitStatus = 2;
            meaning = "an output could not be written";
        } else if (status == "KAVRC_SUCCESSFUL" && o.strictFailure) {
            exitStatus = 1;
            meaning = "the step ended successfully but logged errors or warnings (--strict)";
        } else if (status == "KAVRC_SUCCESSFUL") {
            exitStatus = 0;
            meaning = "the step ended successfully";
        } else {
            exitStatus = 1;
            meaning = "the step ended with status " + status;
        }

        j.beginObject();
        j.key("step").value(static_cast<int>(i + 1));
        j.key("line").value(o.line);
        j.key("ran").value(ran);
        j.key("status");
        if (ran) j.value(status);
        else j.null();
        j.key("endCode").value(o.endCode);
        j.key("exitStatus").value(exitStatus);
        j.key("exitMeaning").value(meaning);

        j.key("seconds").beginObject();
        if (rec && rec->ended) {
            // Reading lasts until the search starts, else until the last read call, else until the
            // end. With start 0, search from 3 to 8 and end 9, reading is 3, search 5, output 1
            // and total 9.
            auto readEnd = rec->searched ? rec->searchStart : rec->read ? rec->lastRead : rec->end;
            auto outStart = rec->searched ? rec->searchEnd : readEnd;
            j.key("reading").value(seconds(readEnd - rec->start));
            j.key("search");
            if (rec->searched) j.value(seconds(rec->searchEnd - rec->searchStart));
            else j.null();
            j.key("output").value(seconds(rec->end - outStart));
            j.key("total").value(seconds(rec->end - rec->start));
        } else {
            j.key("reading").null().key("search").null().key("output").null().key("total").null();
        }
        j.endObject();

        j.key("outputs").beginArray();
        if (rec)
            for (const auto &out : rec->outputs) {
                j.beginObject();
                j.key("option").value(out.option);
                j.key("dataSet").value(out.dataSet);
                j.key("path").value(out.path);
                j.key("observations").value(static_cast<long long>(out.observations));
                j.key("variables").value(static_cast<long long>(out.variables));
                j.endObject();
            }
        j.endArray();

        j.key("errors").beginArray();
        if (rec)
            for (const auto &e : rec->errors) j.value(e);
        j.endArray();
        j.key("warnings").beginArray();
        if (rec)
            for (const auto &w : rec->warnings) j.value(w);
        j.endArray();

        j.key("kpis");
        // Null here means that no such output with a path was recorded.
        if (const auto *k = findOutput(rec, "KPIOUT"); k && !k->path.empty()) {
            PlanKpis kpis = readKpis(k->path);
            j.beginObject();
            j.key("base");
            writeKpiSet(j, kpis.base);
            j.key("plan");
            writeKpiSet(j, kpis.plan);
            j.endObject();
        } else {
            j.null();
        }

        j.key("promoted");
        // Null means no decisions were written; an empty array means they were, but none has
        // decision 1.
        if (const auto *d = findOutput(rec, "DECOUT"); d && !d->path.empty()) {
            j.beginArray();
            for (const Decision &dec : readDecisions(d->path)) {
                if (dec.decision != 1) continue;
                j.beginObject();
                j.key("candprod").value(dec.candprod);
                j.key("discount").value(dec.discount);
                j.endObject();
            }
            j.endArray();
        } else {
            j.null();
        }

        j.key("violations");
        if (const auto *t = findOutput(rec, "TRVOUT"); t && !t->path.empty()) {
            j.beginArray();
            for (const Violation &v : readViolations(t->path)) {
                j.beginObject();
                j.key("itemGroup").value(v.itemGroup);
                j.key("locGroup").value(v.locGroup);
                j.key("kpi").value(v.kpi);
                j.key("kpiName").value(kpiName(v.kpi));
                j.key("type").value(v.type);
                j.key("priority").value(v.priority);
                j.key("lowerBound").value(v.target);
                j.key("upperBound").value(v.upperBound);
                j.key("reached").value(v.realTarget);
                // Only 1 stands for the lower bound; every other value is reported as the upper
                // one.
                j.key("violation").value(v.ruleViolation == 1 ? "below the lower bound"
                                                                : "above the upper bound");
                j.key("margin").value(v.margin);
                j.key("revenue").value(v.revenue);
                j.endObject();
            }
            j.endArray();
        } else {
            j.null();
        }
        j.endObject();
    }
    j.endArray();
    j.endObject();
    return j.text();
}

} // namespace kavhost
