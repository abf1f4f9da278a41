/*
 * Settles one path by trying sources in order and stopping at the first that answers; only the
 * copy beside the executable is tested for existence.
 */
#include "apps/kav/module_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

// Where the module is installed, relative to the directory of kav.
#ifndef KAV_MODULE_FROM_BIN
#define KAV_MODULE_FROM_BIN "../lib/kav"
#endif

namespace kavapp {

namespace {
constexpr const char kModuleFile[] = "liboxlkav.so";
} // namespace

std::string executableDirectory() {
    char self[4096];
    // readlink writes no terminator, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string dir(self, static_cast<size_t>(n));
    // Keeps the slash: /opt/bin/kav gives /opt/bin/.
    return dir.substr(0, dir.rfind('/') + 1);
}

std::string modulePath(const std::string &given) {
    if (!given.empty()) return given;
    const char *env = std::getenv("KAV_MODULE");
    if (env && *env) return env;
    std::string dir = executableDirectory();
    if (dir.empty()) return kModuleFile;
    struct stat sb;
    std::string beside = dir + kModuleFile;
    if (stat(beside.c_str(), &sb) == 0) return beside;
    return dir + KAV_MODULE_FROM_BIN "/" + kModuleFile;
}

} // namespace kavapp
