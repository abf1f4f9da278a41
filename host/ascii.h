// ASCII case of names: data-set, variable and library names are compared
// without regard to case, and only ASCII letters have one.
#pragma once

#include <string>

namespace kavhost {

constexpr char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string upperAscii(std::string s) {
    for (char &c : s) c = upperAscii(c);
    return s;
}

inline std::string lowerAscii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace kavhost
