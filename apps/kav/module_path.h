// Where kav finds the module: --module PATH, else $KAV_MODULE, else beside
// the kav executable (the build directory) or where the installation puts
// it relative to kav's own directory, so that a moved installation still
// finds its module.
#pragma once

#include <string>

namespace kavapp {

// `given` (the --module value) when not empty, else as above. When no
// module is found the path of the installed layout is returned, so that the
// error names it.
std::string modulePath(const std::string &given);

// The directory of the running kav executable, with a trailing '/'; empty
// when it cannot be known.
std::string executableDirectory();

} // namespace kavapp
