// kav batch MANIFEST [options]: a season of problems run on Dask distributed.
// The work is done by the Python package's kav.batch; kav starts Debian's
// interpreter on it (or $KAV_PYTHON) with the package that belongs to this
// kav first on the module path: build/python beside kav in the build
// directory, lib/python3/dist-packages of the installation. Its arguments are
// passed on as they are, and its exit status is kav batch's.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "apps/kav/commands.h"
#include "apps/kav/module_path.h"

// The folder that holds the package kav, relative to the directory of an
// installed kav (cmake/parts/python.cmake).
#ifndef KAV_PYTHON_FROM_BIN
#define KAV_PYTHON_FROM_BIN "../lib/python3/dist-packages"
#endif

namespace kavapp {

namespace {

bool isFile(const std::string &path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

} // namespace

int batchCommand(int argc, char **argv) {
    const std::string dir = executableDirectory();
    std::string package;
    if (!dir.empty())
        for (const std::string &candidate : {dir + "python", dir + KAV_PYTHON_FROM_BIN})
            if (isFile(candidate + "/kav/batch.py")) {
                package = candidate;
                break;
            }
    if (package.empty()) {
        std::fprintf(stderr, "kav batch: the Python package kav is neither in %spython nor in %s%s.\n",
                     dir.c_str(), dir.c_str(), KAV_PYTHON_FROM_BIN);
        return 2;
    }
    const char *old = std::getenv("PYTHONPATH");
    std::string path = package + (old && *old ? ":" + std::string(old) : "");
    if (setenv("PYTHONPATH", path.c_str(), 1) != 0) {
        std::fprintf(stderr, "kav batch: cannot set PYTHONPATH: %s\n", std::strerror(errno));
        return 2;
    }
    const char *env = std::getenv("KAV_PYTHON");
    const std::string python = env && *env ? env : "/usr/bin/python3";
    std::vector<std::string> args = {python, "-m", "kav.batch"};
    for (int i = 2; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char *> av;
    for (std::string &a : args) av.push_back(a.data());
    av.push_back(nullptr);
    execv(python.c_str(), av.data());
    std::fprintf(stderr, "kav batch: cannot start %s: %s\n", python.c_str(), std::strerror(errno));
    return 2;
}

} // namespace kavapp
