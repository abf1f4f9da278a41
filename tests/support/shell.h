// Running commands from tests: one shell command with its combined output
// and exit status, quoting for the shell, and reading back what it wrote.
#pragma once

#include <string>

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

} // namespace kavtest
