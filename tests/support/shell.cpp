/*
 * Runs shell commands for the tests and prepares and reads back the files around them. Text that
 * goes into a command line passes through shellQuote first, and runCommand then collects output
 * and status in one result. A failed command, read or mkdtemp comes back as a value to check,
 * while the std::filesystem calls that clear and copy directories throw on failure.
 */
#include "support/shell.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace kavtest {

CommandResult runCommand(const std::string &command) {
    CommandResult r;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
    int raw = pclose(pipe);
    // A command killed by a signal has no exit code, so it yields -1, the same value as a failed
    // popen.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

std::string shellQuote(const std::string &text) {
    std::string out = "'";
    // A quote cannot be escaped inside single quotes, so it closes the word, adds \' and reopens
    // it: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> readLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string makeTempDir(const std::string &stem) {
    std::vector<char> path;
    const std::string pattern = "/tmp/" + stem + "-XXXXXX";
    path.assign(pattern.begin(), pattern.end());
    path.push_back('\0');
    return mkdtemp(path.data()) ? std::string(path.data()) : std::string();
}

std::string emptyDir(const std::string &path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

void copyRunCase(const std::string &source, const std::string &dir) {
    const std::filesystem::path to = dir;
    // The copy below does not overwrite, so leftover files would make it throw.
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy(source, to, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(to / "expected");
    std::filesystem::create_directories(to / "out");
}

void copyExample(const std::string &dir, const std::vector<std::string> &extensions) {
    const std::filesystem::path example = std::filesystem::path(KAV_SOURCE_DIR) / "examples" / "promo";
    for (const auto &e : std::filesystem::directory_iterator(example)) {
        const std::string ext = e.path().extension().string();
        if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
            std::filesystem::copy_file(e.path(), std::filesystem::path(dir) / e.path().filename());
    }
}

} // namespace kavtest
