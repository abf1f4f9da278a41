// The documentation is run: every `sh` block of the README, the bundled
// example's printed summary and the orange-juice case derived from the
// scanner data beside the repository.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

using kavtest::CommandResult;
using kavtest::shellQuote;

std::string readFile(const fs::path &p) { return kavtest::readFile(p.string()); }

// Writes the script to a file in cwd and runs it there with bash, so relative paths resolve as
// they would for a reader typing the block in that directory. Files a script leaves in cwd are
// still there for the next call.
CommandResult runShell(const std::string &script, const fs::path &cwd) {
    fs::path file = cwd / ".block.sh";
    {
        // The braces around the stream close it, and so flush it, before bash opens the file.
        std::ofstream out(file);
        // With these options a failing command, an unset variable or a failing stage of a pipe
        // ends the script with a non-zero status. Plain bash would report the status of the last
        // command.
        out << "set -euo pipefail\n" << script;
    }
    return kavtest::runCommand("cd " + shellQuote(cwd.string()) + " && bash " +
                               shellQuote(file.string()));
}

fs::path sharedDir() {
    // The environment variable overrides the default, a directory beside the source tree. The path
    // need not exist, so callers test for it.
    const char *env = std::getenv("KAV_SHARED_DIR");
    return fs::path(env ? env : std::string(KAV_SOURCE_DIR) + "/../shared");
}

// A scratch copy of the repository's layout: build/kav (and the build's
// install script), examples/, tools/, and ../shared beside it, as the
// documentation assumes.
fs::path makeScratch(const std::string &name) {
    fs::path root = fs::path(KAV_BINARY_DIR) / "doc-runs" / name;
    // Clears what an earlier run left, since creating a link that already exists would throw.
    // remove_all deletes links without following them, so the real examples and tools directories
    // keep their contents.
    fs::remove_all(root);
    // The working directory sits one level below root so that ../shared, seen from inside it,
    // reaches the link made under root.
    fs::path work = root / "repo";
    fs::create_directories(work / "build");
    fs::create_symlink(KAV_EXE_PATH, work / "build" / "kav");
    fs::create_directory_symlink(fs::path(KAV_BINARY_DIR) / "python", work / "build" / "python");
    // What `cmake --install build` reads.
    fs::create_symlink(fs::path(KAV_BINARY_DIR) / "cmake_install.cmake",
                       work / "build" / "cmake_install.cmake");
    fs::create_directory_symlink(fs::path(KAV_SOURCE_DIR) / "examples", work / "examples");
    fs::create_directory_symlink(fs::path(KAV_SOURCE_DIR) / "tools", work / "tools");
    // A relative link target would be resolved from the link's own directory, hence the absolute
    // path.
    if (fs::exists(sharedDir()))
        fs::create_directory_symlink(fs::absolute(sharedDir()), root / "shared");
    return work;
}

// The fenced blocks of a Markdown text whose info string is exactly `tag`.
std::vector<std::string> fencedBlocks(const std::string &text, const std::string &tag) {
    std::vector<std::string> blocks;
    std::istringstream in(text);
    std::string line, block;
    bool inside = false, wanted = false;
    while (std::getline(in, line)) {
        // A line starting with three backticks toggles between inside and outside, so blocks
        // cannot nest, and one still open at the end of the text is dropped.
        if (line.rfind("```", 0) == 0) {
            if (!inside) {
                inside = true;
                // The rest of the fence line must equal the tag: for sh, a fence marked bash does
                // not count.
                wanted = line.substr(3) == tag;
                block.clear();
            } else {
                inside = false;
                if (wanted) blocks.push_back(block);
            }
            continue;
        }
        if (inside) block += line + "\n";
    }
    return blocks;
}

// The indented block that follows a line containing `marker`.
std::string indentedBlockAfter(const std::string &text, const std::string &marker) {
    // A missing marker gives an empty string. The marker must stand on the last line of text
    // before the block: blank lines in between are skipped, but another unindented line ends the
    // search with nothing collected.
    size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    std::istringstream in(text.substr(at));
    std::string line, block;
    std::getline(in, line); // the marker line
    bool started = false;
    while (std::getline(in, line)) {
        if (line.rfind("    ", 0) == 0) {
            started = true;
            block += line.substr(4) + "\n";
        } else if (line.empty() && !started) {
            continue;
        } else if (line.empty()) {
            block += "\n";
        } else {
            break;
        }
    }
    // Blank lines after the block were added before its end was known; this cuts them back to one
    // final newline.
    while (block.size() > 1 && block[block.size() - 1] == '\n' &&
           block[block.size() - 2] == '\n')
        block.pop_back();
    return block;
}

// Strips newlines and spaces at the end and also newlines at the start. Leading spaces stay, since
// they can belong to the first line's layout.
std::string trimTrailingLines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    size_t start = s.find_first_not_of('\n');
    return start == std::string::npos ? "" : s.substr(start);
}

// The blocks run in document order in one scratch directory, so a later block can use files made
// by an earlier one. Each has its own shell, so variables and cd do not carry over.
TEST(Readme, EveryShellBlockRuns) {
    std::string readme = readFile(fs::path(KAV_SOURCE_DIR) / "README.md");
    std::vector<std::string> blocks = fencedBlocks(readme, "sh");
    // Guards against a change of fence style that would leave nothing to run and let the test
    // pass.
    ASSERT_GE(blocks.size(), 5u);
    fs::path work = makeScratch("readme");
    bool sawMake = false;
    for (const std::string &block : blocks) {
        // make demo and make test are what CI runs itself.
        std::string script;
        std::istringstream in(block);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("make ", 0) == 0) {
                sawMake = true;
                continue;
            }
            script += line + "\n";
        }
        if (script.find_first_not_of(" \n") == std::string::npos) continue;
        // Under the sanitizers the package's extension needs their runtimes
        // loaded before the interpreter's own libraries.
        const std::string pythonEnv = KAV_PYTHON_ENV;
        // The replacement is 4 + n + 1 + 16 = n + 21 characters long for an n-character setting.
        // Stepping past all of it keeps the loop from finding the path it has just written.
        for (size_t at = 0; !pythonEnv.empty() && (at = script.find("/usr/bin/python3", at)) != std::string::npos;
             at += pythonEnv.size() + 21)
            script.replace(at, 16, "env " + pythonEnv + " /usr/bin/python3");
        // kav batch starts that interpreter itself: the command gets them too.
        for (size_t at = 0; !pythonEnv.empty() && (at = script.find("kav batch ", at)) != std::string::npos;
             at += pythonEnv.size() + 15) {
            // The prefix must go before the whole command word: in build/kav batch the match
            // starts at kav, but the insertion point is the b of build. The step of n + 15 covers
            // the n + 5 inserted characters and the 10 matched ones.
            size_t word = script.find_last_of(" \n", at);
            word = word == std::string::npos ? 0 : word + 1;
            script.insert(word, "env " + pythonEnv + " ");
        }
        // The real-data blocks need the scanner data beside the repository.
        if (script.find("../shared/") != std::string::npos &&
            !fs::exists(sharedDir() / "data" / "orange-juice" / "yx.csv")) {
            std::printf("skipped (no scanner data at %s):\n%s", sharedDir().c_str(),
                        script.c_str());
            continue;
        }
        CommandResult r = runShell(script, work);
        EXPECT_EQ(r.status, 0) << "README block failed:\n" << script << "\n" << r.output;
    }
    EXPECT_TRUE(sawMake);
    // The blocks' own claims.
    std::string broken = readFile(work / "broken.log");
    EXPECT_NE(broken.find("ERROR: "), std::string::npos) << broken;
    EXPECT_NE(readFile(work / "my-run" / "out" / "kav.log").find("STATUS=KAVRC_SUCCESSFUL"),
              std::string::npos);
}

TEST(Readme, ExitStatusOfAFailedStepIsAsDocumented) {
    fs::path work = makeScratch("exit-status");
    // The kav command comes last, so its exit status becomes that of the script. The doubled
    // backslashes leave the newlines for the shell's printf to produce.
    CommandResult r = runShell("printf 'PROC KAV CONFIG=nowhere;\\nRUN;\\n' > broken.kav\n"
                               "build/kav run broken.kav --quiet\n",
                               work);
    EXPECT_EQ(r.status, 2) << r.output;
}

TEST(Examples, BundledExampleSummaryMatchesItsReadme) {
    fs::path work = makeScratch("promo");
    // The inputs are copied into a fresh run directory, because examples is a link to the source
    // tree and output must not land there.
    CommandResult r = runShell("mkdir -p run/out\n"
                               "cp examples/promo/*.csv examples/promo/program.kav run/\n"
                               "cd run\n"
                               "../build/kav run program.kav --quiet --log out/kav.log\n"
                               "python3 ../tools/summary.py out\n",
                               work);
    ASSERT_EQ(r.status, 0) << r.output;
    std::string doc = readFile(fs::path(KAV_SOURCE_DIR) / "examples" / "promo" / "README.md");
    std::string shown = indentedBlockAfter(doc, "prints the run's status and the key figures");
    // An empty result means that the marker sentence in the document was reworded or its block
    // moved.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(trimTrailingLines(r.output), trimTrailingLines(shown));
}

TEST(Examples, OrangeJuiceCaseIsDerivedFittedAndPlanned) {
    if (!fs::exists(sharedDir() / "data" / "orange-juice" / "yx.csv"))
        GTEST_SKIP() << "no scanner data at " << sharedDir();
    fs::path work = makeScratch("orange-juice");
    CommandResult fit = runShell("python3 tools/oj-derive ../shared/data/orange-juice oj-case\n",
                                 work);
    ASSERT_EQ(fit.status, 0) << fit.output;
    std::string doc =
        readFile(fs::path(KAV_SOURCE_DIR) / "examples" / "orange-juice" / "README.md");
    EXPECT_EQ(trimTrailingLines(fit.output),
              trimTrailingLines(indentedBlockAfter(doc, "prints the fit and writes it")));

    // Every fitted price elasticity is negative, and the case runs both searches.
    std::istringstream fitCsv(readFile(work / "oj-case" / "fit.csv"));
    std::string line;
    // Drops the header row, whose cells are not numbers.
    std::getline(fitCsv, line);
    int brands = 0;
    while (std::getline(fitCsv, line)) {
        std::vector<std::string> cells;
        std::stringstream ls(line);
        std::string cell;
        while (std::getline(ls, cell, ',')) cells.push_back(cell);
        // Has to be fatal for this test, as the next check reads the third cell.
        ASSERT_GE(cells.size(), 3u) << line;
        EXPECT_LT(std::stod(cells[2]), 0.0) << line;
        ++brands;
    }
    EXPECT_EQ(brands, 11);

    // One planning run serves both summaries; the echoed line separates them so that they can be
    // compared with two blocks of the document.
    CommandResult run = runShell("cd oj-case\n"
                                 "../build/kav run program.kav --quiet --log out/kav.log\n"
                                 "python3 ../tools/summary.py out --kpi kpi_nspot --dec "
                                 "dec_nspot --trv trv_nspot\n"
                                 "echo ===\n"
                                 "python3 ../tools/summary.py out --kpi kpi_sofp --dec "
                                 "dec_sofp --trv trv_sofp\n",
                                 work);
    ASSERT_EQ(run.status, 0) << run.output;
    size_t split = run.output.find("===\n");
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(trimTrailingLines(run.output.substr(0, split)),
              trimTrailingLines(indentedBlockAfter(doc, "N_SPOT (3 brands)")));
    // Skips the four characters of the separator, three equals signs and the newline.
    EXPECT_EQ(trimTrailingLines(run.output.substr(split + 4)),
              trimTrailingLines(indentedBlockAfter(doc, "S_OF_P (the best pair of brands)")));
}

} // namespace
