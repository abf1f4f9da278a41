// Outputs under another directory (see host/output_overlay.h).
#include "host/output_overlay.h"

#include <filesystem>
#include <system_error>

#include "host/datasets.h"
#include "host/runtime.h"

namespace kavhost {

namespace {

namespace fs = std::filesystem;

// The absolute path of a place, with "." and ".." and symbolic links of its
// existing part resolved, so that two names of one file meet in one place.
fs::path canonicalPlace(const std::string &place) {
    std::error_code ec;
    fs::path absolute = fs::absolute(place, ec);
    if (ec) return {};
    fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : canonical;
}

} // namespace

void redirectOutputs(Runtime &runtime, const std::string &directory) {
    const fs::path root = canonicalPlace(directory);
    runtime.setDataSetResolver([&runtime, root](const DataSetName &name, bool output,
                                                std::string *why) -> kavDataSet * {
        // Where the data set goes under the root: the directory of a
        // library's members (a SQLite database's stand in for the file), or
        // the file a quoted path names.
        DataSetName moved = name;
        fs::path folder;
        std::string error;
        if (name.path.empty()) {
            const std::string location = runtime.libraryDirectory(name.library);
            if (location.empty()) return nullptr; // the runtime says the library is not assigned
            folder = root / canonicalPlace(location).relative_path();
        } else {
            std::string file;
            if (!dataSetPath(name, "", &file, &error)) {
                *why = error;
                return nullptr;
            }
            const fs::path target = root / canonicalPlace(file).relative_path();
            moved.path = target.string();
            folder = target.parent_path();
        }
        std::string file;
        if (!dataSetPath(moved, folder.string(), &file, &error)) {
            *why = error;
            return nullptr;
        }
        if (!output) {
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) return nullptr; // no step of this run wrote it
            return openCsvInput(moved, folder.string(), why);
        }
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            *why = "the directory " + folder.string() + " for outputs cannot be made: " + ec.message() + ".";
            return nullptr;
        }
        kavDataSet *ds = openCsvOutput(moved, folder.string(), why);
        if (!ds && why->empty()) *why = "the output cannot be written under " + root.string() + ".";
        return ds;
    });
}

} // namespace kavhost
