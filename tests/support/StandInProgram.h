// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for a program the plug-in starts (the file choosers' zenity, the
// browser opener): a small script put first on PATH that records how it was
// started and answers what the test says.
#pragma once

#include "tests/support/TestFiles.h"

#include <string>
#include <vector>

namespace testsupport
{
class StandInProgram
{
public:
    /** One start of the program. */
    struct Run
    {
        std::vector<std::string> arguments;   // without the program's name
        std::string workingDirectory;         // where it was started
    };

    /** Writes the script named name and puts its folder first on PATH until the
        object is destroyed. Each run prints the answer on its output and exits
        with the exit code. */
    explicit StandInProgram (const std::string& name, const std::string& answer = {}, int exitCode = 0);
    ~StandInProgram();

    /** What later runs print and how they exit. */
    void setAnswer (const std::string& answer, int exitCode);
    /** Every run that finished since the last call, in no particular order. */
    std::vector<Run> takeRuns();
    /** A folder of the stand-in's own, for tests that need one. */
    const TempFolder& folder() const { return home; }

    StandInProgram (const StandInProgram&) = delete;
    StandInProgram& operator= (const StandInProgram&) = delete;

private:
    TempFolder home;
    std::string previousPath;
    bool hadPath = false;
};
} // namespace testsupport
