// The extension module kav._kav: converts what kav.run was given into the
// host's request (with the interpreter's lock held), runs the program with
// the lock released, and hands the result back as Python objects.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/embedded_run.h"

namespace py = pybind11;

namespace {

#ifndef KAV_MODULE_FROM_PACKAGE
// Used only when the build does not define the macro. The path is passed on to Python as
// MODULE_FROM_PACKAGE; nothing here resolves it.
#define KAV_MODULE_FROM_PACKAGE "../../../kav"
#endif
#ifndef KAV_BIN_FROM_PACKAGE
#define KAV_BIN_FROM_PACKAGE "../../../../bin"
#endif

// One column as kav/__init__.py prepares it: (name, character, values, width)
// with values a float64 array for a numeric column, a list of str for a
// character one.
kavhost::frames::Column column(const py::tuple &described) {
    // Everything is copied out of the Python objects, because the request is used later without
    // the interpreter's lock. A cast that does not fit throws and ends the call before the program
    // starts.
    kavhost::frames::Column c;
    c.name = described[0].cast<std::string>();
    c.character = described[1].cast<bool>();
    c.width = described[3].cast<int32_t>();
    // Only one of texts and numbers is filled; the other stays empty, so readers of the column
    // have to go by character.
    if (c.character) {
        py::list values = described[2].cast<py::list>();
        c.texts.reserve(values.size());
        for (py::handle v : values) c.texts.push_back(v.cast<std::string>());
    } else {
        // The flags make pybind11 convert other element types and strided arrays into one
        // contiguous block of doubles, which the pointer range below relies on.
        auto values = described[2].cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
        const double *p = values.data();
        c.numbers.assign(p, p + values.size());
    }
    return c;
}

// Works in three stages: build the request from Python objects, run it without the lock, then
// build Python objects from the result. The first and last stages need the lock.
py::dict run(const std::string &program, bool programIsPath, const std::string &programName,
             const std::string &modulePath, const py::dict &frames, const py::list &libraries,
             const std::string &work, int64_t threads, uint64_t memoryLimit) {
    kavhost::EmbeddedRequest request;
    request.program = program;
    request.programIsPath = programIsPath;
    request.programName = programName;
    request.modulePath = modulePath;
    request.work = work;
    request.threads = threads;
    request.memoryLimit = memoryLimit;
    for (auto item : frames) {
        auto frame = std::make_shared<kavhost::frames::Frame>();
        py::tuple described = item.second.cast<py::tuple>(); // (rows, [columns])
        frame->rows = described[0].cast<size_t>();
        for (py::handle c : described[1].cast<py::list>()) frame->columns.push_back(column(c.cast<py::tuple>()));
        request.frames[item.first.cast<std::string>()] = std::move(frame);
    }
    for (py::handle lib : libraries) {
        py::tuple t = lib.cast<py::tuple>();
        kavhost::EmbeddedLibrary l;
        l.name = t[0].cast<std::string>();
        // Any engine text other than "sqlite" selects CSV, so a misspelt name raises no error
        // here.
        l.engine = t[1].cast<std::string>() == "sqlite" ? kavhost::LibraryEngine::Sqlite
                                                        : kavhost::LibraryEngine::Csv;
        l.location = t[2].cast<std::string>();
        request.libraries.push_back(std::move(l));
    }

    // Declared outside the block so that it outlives the unlocked stretch and can be read once the
    // lock is held again.
    kavhost::EmbeddedResult result;
    {
        // No Python object may be touched while this lives; request and result hold C++ data only.
        // Its destructor takes the lock back at the end of the block, also when runEmbedded
        // throws.
        py::gil_scoped_release unlocked;
        result = kavhost::runEmbedded(request);
    }

    py::dict out;
    out["module_loaded"] = result.moduleLoaded;
    out["module_error"] = result.moduleError;
    out["exit_status"] = result.program.exitStatus;
    py::list log;
    // Log lines may hold bytes that are not valid UTF-8. Decoding with "replace" substitutes a
    // marker for them, where a plain string conversion would raise and lose the whole result. The
    // decoder returns a new reference, hence the steal.
    for (const std::string &line : result.log)
        log.append(py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace")));
    out["log"] = log;
    py::list steps;
    for (const kavhost::StepOutcome &s : result.program.steps) {
        py::dict d;
        d["line"] = s.line;
        d["end_code"] = s.endCode;
        d["status"] = s.status;
        d["host_failure"] = s.hostFailure;
        d["input_failed"] = s.inputFailed;
        d["out_of_memory"] = s.outOfMemory;
        d["errors"] = s.errors;
        d["warnings"] = s.warnings;
        steps.append(d);
    }
    out["steps"] = steps;
    py::list outputs;
    for (const kavhost::EmbeddedOutput &o : result.outputs) {
        const auto &c = o.contents;
        const size_t rows = c.rows.size(), cols = c.names.size();
        // A fresh array is contiguous and row by row, so cell (r, k) lies at r * cols + k: with 3
        // columns, row 2, column 1 is element 7.
        py::array_t<double> values({rows, cols});
        double *p = values.mutable_data();
        for (size_t r = 0; r < rows; ++r)
            for (size_t k = 0; k < cols; ++k) {
                // A row shorter than the list of names is filled up with the host's missing value,
                // which then passes the same finite test as stored values.
                double v = k < c.rows[r].size() ? c.rows[r][k] : kavhost::hostMissingValue();
                // Missing values come back as NaN, as the CSV and SQLite engines
                // store every value that is not a finite number as missing.
                p[r * cols + k] = std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
            }
        // The Python side receives a plain tuple, so the order of these five parts is part of the
        // interface.
        outputs.append(py::make_tuple(o.dataSet, o.member, c.names, c.labels, values));
    }
    out["outputs"] = outputs;
    return out;
}

} // namespace

// The name given here has to match the file name of the built extension, or the import fails.
PYBIND11_MODULE(_kav, m) {
    m.doc() = "The host of the KAV module, for the kav package.";
    m.attr("MODULE_FROM_PACKAGE") = KAV_MODULE_FROM_PACKAGE;
    m.attr("BIN_FROM_PACKAGE") = KAV_BIN_FROM_PACKAGE; // the installed kav command's directory
    // None of the arguments has a default, so a caller must supply all nine, by position or by
    // these names.
    m.def("run", &run, py::arg("program"), py::arg("program_is_path"), py::arg("program_name"),
          py::arg("module_path"), py::arg("frames"), py::arg("libraries"), py::arg("work"),
          py::arg("threads"), py::arg("memory_limit"));
}
