// SPDX-License-Identifier: GPL-3.0-or-later
// The folder walk's bounds: depth, entries, time and the stop flag each end a
// walk, and what was found before stays found.
#include "processor/CFolderWalk.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace testsupport;

namespace
{
std::vector<std::string> names (const std::vector<std::string>& paths, const std::string& below)
{
    std::vector<std::string> relative;
    for (const auto& path : paths)
        relative.push_back (path.substr (below.size() + 1));
    return relative;
}
} // namespace

TEST (FolderWalk, BoundsEndTheWalkAndKeepWhatItFound)
{
    // f1 to f4 lie one level deeper each; "a" has 200 files beside them.
    TempFolder folder;
    const auto top = folder.file ("top");
    std::string deep = top;
    for (int level = 1; level <= 4; ++level)
    {
        deep += "/d" + std::to_string (level);
        std::filesystem::create_directories (deep);
        writeFile (deep + "/f" + std::to_string (level) + ".zub", { 1 });
    }
    writeFile (top + "/f0.zub", { 1 });
    std::filesystem::create_directories (top + "/e");
    for (int i = 0; i < 200; ++i)
        writeFile (top + "/e/x" + std::to_string (1000 + i), { 1 });

    const auto isInstrument = [] (const std::string& name) { return name.size() > 4 && name.substr (name.size() - 4) == ".zub"; };
    std::atomic<bool> stopped { true };
    struct Row
    {
        const char* label;
        CWalkLimits limits;
        const std::atomic<bool>* stop;
        int sleepMs;   // before the walk starts
        std::vector<std::string> found;
        bool finished;
        bool cut;
    };
    const std::vector<std::string> all = { "f0.zub", "d1/f1.zub", "d1/d2/f2.zub", "d1/d2/d3/f3.zub", "d1/d2/d3/d4/f4.zub" };
    const Row rows[] = {
        { "no bound reached", { 32, 10000, 0 }, nullptr, 0, all, false, false },
        { "two levels", { 2, 10000, 0 }, nullptr, 0, { "f0.zub", "d1/f1.zub", "d1/d2/f2.zub" }, false, true },
        // The top holds d1, e and f0.zub; d1's tree is walked before e's 200 entries.
        { "entries", { 32, 12, 0 }, nullptr, 0, all, true, true },
        // Three entries at the top, two in d1: the seventh, inside d2, is one too many.
        { "entries, fewer", { 32, 6, 0 }, nullptr, 0, { "f0.zub", "d1/f1.zub" }, true, true },
        { "time", { 32, 10000, 1 }, nullptr, 20, {}, true, true },
        { "stop flag", { 32, 10000, 0 }, &stopped, 0, {}, true, true },
    };
    for (const auto& row : rows)
    {
        CFolderWalk walk (row.limits, row.stop);
        std::this_thread::sleep_for (std::chrono::milliseconds (row.sleepMs));
        std::vector<std::string> found;
        walk.findFiles (top, isInstrument, found);
        EXPECT_EQ (names (found, top), row.found) << row.label;
        EXPECT_EQ (walk.isFinished(), row.finished) << row.label;
        EXPECT_EQ (walk.wasCut(), row.cut) << row.label;
    }
}
