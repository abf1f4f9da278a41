// A whole program run inside another process (the Python package): a fresh
// runtime with the caller's libraries and options, data sets served from
// columns in memory, and every output that a step committed read back.
//
// The module keeps process-wide state (the service vector and host context
// that mcn_main is given), and so do the host's data-set engines and the
// runtime's notion of the running state: two runs cannot share a process at
// the same moment. runEmbedded therefore takes a process-wide lock for the
// whole run; runs from several threads are served one after the other and
// each gives what it would give alone.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/datasets.h"
#include "host/frame_engine.h"
#include "host/program.h"
#include "host/runtime.h"

namespace kavhost {

struct EmbeddedLibrary {
    std::string name;     // 1 to 8 letters, digits or _
    std::string location; // a directory, or a database file
    LibraryEngine engine = LibraryEngine::Csv;
};

struct EmbeddedRequest {
    std::string program;    // the program's text, or its path with programIsPath
    bool programIsPath = false;
    std::string programName = "(program)"; // for messages when the text is given
    std::string modulePath;
    // Inputs served from memory, by "LIB.MEMBER" upper-cased ("WORK.ITEMS").
    std::map<std::string, std::shared_ptr<const frames::Frame>> frames;
    std::vector<EmbeddedLibrary> libraries;
    std::string work;       // the directory of WORK; empty: the current directory
    int64_t threads = 0;    // host option THREADS; 0: not set
    uint64_t memoryLimit = 0;
};

struct EmbeddedOutput {
    std::string dataSet; // "OUT.KPIOUT" (or the path)
    std::string member;  // "kpiout": the member lower-cased (or the file's stem)
    TableContents contents;
};

struct EmbeddedResult {
    bool moduleLoaded = false;
    std::string moduleError; // why the module could not be loaded
    ProgramResult program;
    std::vector<std::string> log;
    std::vector<EmbeddedOutput> outputs; // in the order the steps committed them
};

// Outputs of a library that the request maps (libraries, or WORK through
// work) are written there; every other output is kept in memory. Either way
// it comes back in the result.
EmbeddedResult runEmbedded(const EmbeddedRequest &request);

} // namespace kavhost
