// Arbitrary bytes as a program: the program runner cuts it into statements
// and steps, and every step is parsed with the module's grammar block (the
// module itself is not run). The same bytes are also parsed as one step's
// text directly. Besides crashes and hangs it traps when a parse fails
// without an error in the log, or succeeds with one: every outcome is a
// parse or a clear error.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "frame/driver.h"
#include "host/datasets.h"
#include "host/parser.h"
#include "host/program.h"
#include "host/runtime.h"

extern "C" const kavImageInfo *mcn_main(const kavServices *, void *);

namespace {

struct Harness {
    kavhost::Runtime runtime;
    void *block = nullptr;

    Harness() {
        runtime.setQuiet(true);
        std::string error;
        if (!runtime.useModule(mcn_main, &error)) __builtin_trap();
        // a WORK library with a few data sets whose variables are keywords
        char dir[] = "/tmp/kav-fuzz-parser-XXXXXX";
        if (!mkdtemp(dir)) __builtin_trap();
        std::string work = dir;
        std::ofstream(work + "/items.csv") << "item,isorig,uvolume\n1,1,1\n";
        std::ofstream(work + "/config.csv") << "param:char(8),value:char(8)\nA,B\n";
        std::ofstream(work + "/odd name.csv") << "loc,id\n1,2\n";
        runtime.setLibrary("WORK", work);
        runtime.callModule([this] { block = buildGrammarBlock(); });
        if (!block) __builtin_trap();
    }

    size_t errors() const {
        size_t n = 0;
        for (const std::string &line : runtime.logLines())
            if (line.rfind("ERROR: ", 0) == 0) ++n;
        return n;
    }

    // Parses a step and checks that its status and the log agree.
    int parse(const kavhost::StepSource &source, int trace) {
        size_t before = errors();
        int status = kavhost::parseStep(block, source, trace);
        bool logged = errors() > before;
        if ((status != 0) != logged) __builtin_trap();
        runtime.clearSlots();
        kavhost::releaseAll();
        return status;
    }
};

Harness &harness() {
    static Harness h;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Harness &h = harness();
    std::string text(reinterpret_cast<const char *>(data), size);
    // one input in four runs with a trace (they log a line per move)
    int trace = size % 16 < 4 ? static_cast<int>(size % 4) : 0;

    kavhost::StepRunner parseOnly = [&](const kavhost::StepSource &source) {
        return h.parse(source, trace);
    };
    kavhost::runProgramText(h.runtime, text, "fuzz.kav", parseOnly);
    h.runtime.clearLog();

    kavhost::StepSource step;
    step.fileName = "step.kav";
    step.text = "PROC " + text;
    h.parse(step, trace);
    h.runtime.clearLog();
    kavhost::releaseAll();
    return 0;
}
