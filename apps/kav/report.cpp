// kav report PROGRAM [--out FILE.html] [--log FILE] [--explanation FILE]:
// one self-contained HTML page of a finished run. kav locates the
// program's inputs and outputs as kav run does, checks that every output
// the run should have left is there and that every file the page reads
// parses, and hands a manifest of them to the renderer (kav_report.py,
// matplotlib charts drawn into the page as SVG). The page is written beside
// its final name and renamed into place.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "apps/kav/commands.h"
#include "apps/kav/inspect.h"
#include "apps/kav/module_path.h"
#include "host/json.h"
#include "host/result_tables.h"

// Where the renderer is installed, relative to the directory of kav.
#ifndef KAV_RENDERER_FROM_BIN
#define KAV_RENDERER_FROM_BIN "../share/kav"
#endif

extern char **environ;

namespace kavapp {

namespace {

// The renderer: $KAV_REPORT_RENDERER, else beside kav (the build
// directory), else where the installation puts it relative to kav's own
// directory.
std::string rendererPath() {
    const char *env = std::getenv("KAV_REPORT_RENDERER");
    if (env && *env) return env;
    const std::string dir = executableDirectory();
    const std::string beside = dir + "kav_report.py";
    if (!dir.empty() && kavhost::fileExists(beside)) return beside;
    return std::filesystem::path(dir + KAV_RENDERER_FROM_BIN "/kav_report.py").lexically_normal().string();
}

const char *const kRoleOptions[][3] = {
    {"CANDPRODS", "CANDPROD", "GROUP"},   {"CANDPRODS", "CANDPROD", "ITEM"},
    {"ITEMGROUPS", "ITEMGROUP", "GROUP"}, {"ITEMGROUPS", "ITEMGROUP", "ITEM"},
    {"LOCGROUPS", "LOCGROUP", "GROUP"},   {"LOCGROUPS", "LOCGROUP", "LOC"},
    {"TARGETRULE", "TARGET", "ITEMGROUP"}, {"TARGETRULE", "TARGET", "LOCGROUP"},
    {"TARGETRULE", "TARGET", "KPI"},       {"TARGETRULE", "TARGET", "TARGETLB"},
    {"TARGETRULE", "TARGET", "TARGETUB"},  {"TARGETRULE", "TARGET", "TYPE"},
    {"TARGETRULE", "TARGET", "PRIORITY"},
};

// Reads every numeric cell, so that a file that does not parse is named
// here with its line rather than half-way through the page.
void checkNumeric(const std::string &path) {
    kavhost::CsvTable t = kavhost::readCsvTable(path, true);
    for (size_t r = 0; r < t.cells.size(); ++r)
        for (size_t c = 0; c < t.names.size(); ++c) t.number(r, static_cast<int>(c));
}

std::string defaultOut(const std::string &program) {
    size_t slash = program.rfind('/');
    std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base + ".html";
}

std::string manifest(const ProgramInfo &program, const CommandArgs &args) {
    kavhost::JsonWriter j;
    j.beginObject();
    j.key("program").value(program.path);
    j.key("log").value(args.value("--log"));
    j.key("explanation").value(args.value("--explanation"));
    j.key("steps").beginArray();
    for (const StepInfo &step : program.steps) {
        std::vector<const DataSetRef *> outs = requireOutputs(step);
        j.beginObject();
        j.key("step").value(step.number);
        j.key("line").value(step.line);
        j.key("settings").beginObject();
        for (const auto &[k, v] : step.config) j.key(k).value(v);
        j.endObject();
        j.key("inputs").beginArray();
        for (const DataSetRef &d : step.dataSets) {
            if (d.output) continue;
            j.beginObject();
            j.key("option").value(d.option);
            j.key("dataSet").value(d.display);
            j.key("path").value(d.path);
            j.key("exists").value(kavhost::fileExists(d.path));
            j.endObject();
        }
        j.endArray();
        j.key("outputs").beginArray();
        for (const DataSetRef *d : outs) {
            checkNumeric(d->path);
            j.beginObject();
            j.key("option").value(d->option);
            j.key("dataSet").value(d->display);
            j.key("path").value(d->path);
            j.endObject();
        }
        j.endArray();
        // The role variables of the inputs the page reads.
        j.key("roles").beginObject();
        for (const auto &r : kRoleOptions) {
            const DataSetRef *d = step.find(r[0]);
            if (!d || !kavhost::fileExists(d->path)) continue;
            std::string var = roleVariableOf(step, r[1], r[2]);
            if (var.empty()) continue;
            kavhost::CsvTable t = kavhost::readCsvTable(d->path);
            int c = t.column(var);
            if (c < 0) continue;
            for (size_t row = 0; row < t.cells.size(); ++row) t.number(row, c);
            j.key(std::string(r[0]) + "." + r[2]).value(t.names[static_cast<size_t>(c)]);
        }
        j.endObject();
        j.endObject();
    }
    j.endArray();
    j.endObject();
    return j.text();
}

int runRenderer(const std::vector<std::string> &argv) {
    std::vector<char *> av;
    for (const auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), environ) != 0)
        throw CommandError("cannot start " + argv[0] + " to draw the report.");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw CommandError("lost the renderer of the report.");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

} // namespace

int reportCommand(int argc, char **argv) {
    std::string tmpManifest, tmpOut;
    auto cleanup = [&] {
        if (!tmpManifest.empty()) std::remove(tmpManifest.c_str());
        if (!tmpOut.empty()) std::remove(tmpOut.c_str());
    };
    try {
        CommandArgs args = parseCommandArgs(argc, argv, {"--out", "--log", "--explanation"}, {});
        std::string out = args.value("--out");
        if (out.empty()) out = defaultOut(args.program);
        for (const char *opt : {"--log", "--explanation"})
            if (!args.value(opt).empty() && !kavhost::fileExists(args.value(opt)))
                throw CommandError("the file " + args.value(opt) + " given with " + opt +
                                   " does not exist.");
        ProgramInfo program = inspectProgram(args);
        std::string text = manifest(program, args), error;
        size_t slash = out.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : out.substr(0, slash);
        std::string base = slash == std::string::npos ? out : out.substr(slash + 1);
        std::string pid = std::to_string(getpid());
        tmpManifest = dir + "/." + base + "." + pid + ".manifest.json";
        tmpOut = dir + "/." + base + "." + pid + ".tmp.html";
        if (!kavhost::writeFileAtomically(tmpManifest, text, &error)) throw CommandError(error);
        const char *py = std::getenv("KAV_PYTHON");
        const std::string script = rendererPath();
        if (!kavhost::fileExists(script))
            throw CommandError("the report's renderer " + script + " is missing.");
        int rc = runRenderer({py && *py ? py : "/usr/bin/python3", script, tmpManifest, tmpOut});
        if (rc != 0) throw CommandError("the report could not be drawn (the renderer ended with status " +
                                        std::to_string(rc) + ").");
        if (std::rename(tmpOut.c_str(), out.c_str()) != 0)
            throw CommandError("cannot write the report " + out + ".");
        tmpOut.clear();
        cleanup();
        return 0;
    } catch (const CommandError &e) {
        cleanup();
        std::fprintf(stderr, "kav report: %s\n", e.what());
        return e.exitStatus;
    } catch (const kavhost::ReportInputError &e) {
        cleanup();
        std::fprintf(stderr, "kav report: %s\n", e.what());
        return 2;
    }
}

} // namespace kavapp
