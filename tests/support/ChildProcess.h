// SPDX-License-Identifier: GPL-3.0-or-later
// Tests that need a fresh process (the framework connects to a display once per
// process, a crash must not take the test runner with it) run this program
// again as a child.
#pragma once

#include <string>
#include <vector>

namespace testsupport
{
struct ChildResult
{
    bool finished = false;   // false: killed at the time limit
    int status = 0;          // as waitpid gives it
};

/** Runs this program again with the parent's environment, less the variables
    named in drop, plus the "NAME=value" entries of add; kills it when it has not
    finished within timeoutSeconds. */
ChildResult runThisProgram (const std::vector<std::string>& add, const std::vector<std::string>& drop, int timeoutSeconds);
} // namespace testsupport
