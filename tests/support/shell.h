// Running commands from tests: one shell command with its combined output
// and exit status, quoting for the shell, scratch directories and a copy of
// the bundled example, and reading back what was written.
#pragma once

#include <string>
#include <vector>

namespace kavtest {

struct CommandResult {
    int status = -1;     // exit status, -1 when the command did not exit normally
    std::string output;  // standard output and standard error
};

// Runs `command` through the shell with standard error joined to standard output.
CommandResult runCommand(const std::string &command);

// The text as one single-quoted shell word.
std::string shellQuote(const std::string &text);

// The whole contents of a file ("" when it cannot be read).
std::string readFile(const std::string &path);

// The lines of a text file without their line ends (a carriage return before
// the line feed included); none when it cannot be read.
std::vector<std::string> readLines(const std::string &path);

// A new empty directory /tmp/STEM-XXXXXX, its path; "" when it cannot be made.
std::string makeTempDir(const std::string &stem);

// The directory at path, emptied: whatever was there removed, then made
// again with its parents. Returns path.
std::string emptyDir(const std::string &path);

// A copy at dir (whatever was there removed first) of the case directory
// source (a case of tests/runs), without its expected outputs and with an
// empty out/.
void copyRunCase(const std::string &source, const std::string &dir);

// Copies the files of the bundled example (examples/promo) whose extension
// is one of `extensions` into the existing directory dir.
void copyExample(const std::string &dir,
                 const std::vector<std::string> &extensions = {".csv", ".kav"});

} // namespace kavtest
