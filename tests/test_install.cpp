// The installation: `cmake --install` into a prefix, the prefix moved
// elsewhere, and the installed kav run on the bundled example; the binary
// interface found through its pkg-config file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

using kavtest::CommandResult;
using kavtest::runCommand;
using kavtest::shellQuote;

// The one file named `name` under `root`, or an empty path.
fs::path findFile(const fs::path &root, const std::string &name) {
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.path().filename() == name) return e.path();
    return {};
}

TEST(Install, AMovedPrefixStillRunsTheExampleAndCompilesAgainstTheHeader) {
    const std::string made = kavtest::makeTempDir("kav-install");
    ASSERT_FALSE(made.empty());
    const fs::path root = made;
    const fs::path first = root / "prefix", moved = root / "elsewhere" / "kav";

    CommandResult install = runCommand(shellQuote(KAV_CMAKE_COMMAND) + " --install " +
                                       shellQuote(KAV_BINARY_DIR) + " --prefix " + shellQuote(first.string()));
    ASSERT_EQ(install.status, 0) << install.output;
    fs::create_directories(moved.parent_path());
    fs::rename(first, moved);

    EXPECT_TRUE(fs::is_regular_file(moved / "bin" / "kav"));
    EXPECT_TRUE(fs::is_regular_file(moved / "include" / "kav" / "host_abi.h"));
    const fs::path module = findFile(moved, "liboxlkav.so");
    ASSERT_FALSE(module.empty());
    EXPECT_EQ(fs::relative(module, moved).begin()->string().rfind("lib", 0), 0u) << module;
    const fs::path pc = findFile(moved, "kav.pc");
    ASSERT_FALSE(pc.empty());

    // The example, run by the installed kav with no hint where its module is.
    const fs::path run = root / "run";
    fs::create_directories(run / "out");
    kavtest::copyExample(run.string());
    const std::string kav = "cd " + shellQuote(run.string()) + " && env -u KAV_MODULE " +
                            shellQuote((moved / "bin" / "kav").string()) + " run program.kav --quiet";
    CommandResult r = runCommand(kav);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(run / "out" / "kpiout.csv"));

    // A program of its own compiles against the installed header.
    std::ofstream(root / "uses_abi.c") << "#include <kav/host_abi.h>\n"
                                          "int main(void) { return (int)sizeof(kavServices) == 0; }\n";
    CommandResult cc = runCommand("cd " + shellQuote(root.string()) + " && PKG_CONFIG_PATH=" +
                                  shellQuote(pc.parent_path().string()) +
                                  " sh -c 'cc -Wall -Werror $(pkg-config --cflags kav) -o uses_abi uses_abi.c'");
    EXPECT_EQ(cc.status, 0) << cc.output;
    CommandResult moduleDir = runCommand("PKG_CONFIG_PATH=" + shellQuote(pc.parent_path().string()) +
                                         " pkg-config --variable=moduledir kav");
    EXPECT_EQ(fs::canonical(moduleDir.output.substr(0, moduleDir.output.find('\n'))),
              fs::canonical(module.parent_path()));

    // The installed Python package runs the example with the installed
    // module, found from the package's own place.
    const fs::path package = moved / "lib" / "python3" / "dist-packages";
    EXPECT_TRUE(fs::is_regular_file(package / "kav" / "__init__.py"));
    CommandResult py = runCommand(
        "cd " + shellQuote(run.string()) + " && env -u KAV_MODULE PYTHONPATH=" + shellQuote(package.string()) +
        " " KAV_PYTHON_ENV " /usr/bin/python3 -c 'import kav; r = kav.run(\"program.kav\"); "
        "print(r.exit_status, sorted(r.outputs), kav.__file__)'");
    EXPECT_EQ(py.status, 0) << py.output;
    EXPECT_EQ(py.output.rfind("0 ['decout', 'ildpout', 'kpiout', 'msgout', 'trvout'] " +
                                  (package / "kav" / "__init__.py").string(), 0),
              0u)
        << py.output;

    // kav batch of the installation: its package, whose workers run the
    // installed kav, on a local cluster of one worker.
    CommandResult exe = runCommand("env PYTHONPATH=" + shellQuote(package.string()) + " " KAV_PYTHON_ENV
                                   " /usr/bin/python3 -c 'from kav import batch; print(batch.kav_executable())'");
    EXPECT_EQ(exe.output, (moved / "bin" / "kav").string() + "\n") << exe.output;
    std::ofstream(run / "season.csv") << "name,program\npromo,program.kav\n";
    CommandResult batch = runCommand("cd " + shellQuote(run.string()) + " && env -u KAV_MODULE -u PYTHONPATH " KAV_PYTHON_ENV
                                     " " + shellQuote((moved / "bin" / "kav").string()) +
                                     " batch season.csv --workers 1 --no-dashboard --out results.csv");
    EXPECT_EQ(batch.status, 0) << batch.output;
    EXPECT_NE(kavtest::readFile((run / "results.csv").string()).find("\npromo,1,4,KAVRC_SUCCESSFUL,0,"),
              std::string::npos);

    // The installed kav report draws with the installation's renderer, not
    // the source tree's; without it, it says which file is missing.
    const fs::path renderer = findFile(moved, "kav_report.py");
    ASSERT_FALSE(renderer.empty());
    EXPECT_EQ(fs::relative(renderer, moved).begin()->string(), "share") << renderer;
    const std::string report = "cd " + shellQuote(run.string()) + " && env -u KAV_REPORT_RENDERER " +
                               shellQuote((moved / "bin" / "kav").string()) + " report program.kav --out promo.html";
    CommandResult drawn = runCommand(report);
    EXPECT_EQ(drawn.status, 0) << drawn.output;
    EXPECT_NE(kavtest::readFile((run / "promo.html").string()).find("<svg"), std::string::npos);
    fs::remove(renderer);
    drawn = runCommand(report);
    EXPECT_EQ(drawn.status, 2) << drawn.output;
    EXPECT_NE(drawn.output.find(renderer.string() + " is missing"), std::string::npos) << drawn.output;

    // The module is the prefix's own: without it, the installed kav fails
    // and names where it looked, not the build directory.
    fs::remove(module);
    r = runCommand(kav);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find((moved / "bin").string()), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(KAV_BINARY_DIR), std::string::npos) << r.output;

    std::error_code ec;
    fs::remove_all(root, ec);
}

} // namespace
