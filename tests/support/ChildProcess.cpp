// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ChildProcess.h"

#include <chrono>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport
{
ChildResult runThisProgram (const std::vector<std::string>& add, const std::vector<std::string>& drop, int timeoutSeconds)
{
    std::vector<std::string> environment;
    // A variable is dropped only when it starts with the exact "NAME=" prefix, so dropping
    // "DISPLAY" keeps "DISPLAYX=1".
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string variable = *entry;
        bool dropped = false;
        for (const auto& name : drop)
            dropped = dropped || variable.rfind (name + "=", 0) == 0;
        if (! dropped)
            environment.push_back (variable);
    }
    environment.insert (environment.end(), add.begin(), add.end());
    // envp points into the strings held by environment, so environment must outlive the spawn.
    std::vector<char*> envp;
    for (auto& variable : environment)
        envp.push_back (variable.data());
    envp.push_back (nullptr);
    // On Linux, /proc/self/exe re-runs the current executable, with no arguments beyond argv[0].
    std::string self = "/proc/self/exe";
    char* argv[] = { self.data(), nullptr };

    ChildResult result;
    pid_t child = 0;
    // If the spawn fails, the default result comes back, with finished false and status 0.
    if (posix_spawn (&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // The child is polled every 20 ms without blocking until the deadline passes.
        if (waitpid (child, &result.status, WNOHANG) == child)
        {
            result.finished = true;
            return result;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    // Past the deadline, the child is killed and then reaped, so no zombie is left. finished stays
    // false.
    kill (child, SIGKILL);
    waitpid (child, &result.status, 0);
    return result;
}
} // namespace testsupport
