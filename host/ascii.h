// ASCII case of names: data-set, variable and library names are compared
// without regard to case, and only ASCII letters have one.
#pragma once

#include <string>

namespace kavhost {

inline std::string upperAscii(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

inline std::string lowerAscii(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace kavhost
