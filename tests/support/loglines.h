// Picking lines out of a log as printed: errors start "ERROR: ", warnings
// "WARNING: ", and every other line is a note.
#pragma once

#include <string>
#include <vector>

namespace kavtest {

inline bool startsWith(const std::string &line, const std::string &prefix) {
    return line.rfind(prefix, 0) == 0;
}
inline bool isErrorOrWarning(const std::string &line) {
    return startsWith(line, "ERROR: ") || startsWith(line, "WARNING: ");
}

// The lines that start with prefix, in order.
inline std::vector<std::string> linesStarting(const std::vector<std::string> &lines,
                                              const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &line : lines)
        if (startsWith(line, prefix)) out.push_back(line);
    return out;
}
// The error and warning lines, in order.
inline std::vector<std::string> errorAndWarningLines(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &line : lines)
        if (isErrorOrWarning(line)) out.push_back(line);
    return out;
}
// The notes: every line that is neither an error nor a warning, in order.
inline std::vector<std::string> noteLines(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &line : lines)
        if (!isErrorOrWarning(line)) out.push_back(line);
    return out;
}

} // namespace kavtest
