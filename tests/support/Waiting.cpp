// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/Waiting.h"

#include <chrono>
#include <thread>

namespace testsupport
{
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    // The condition is tested before any sleep, so one that already holds returns true at once,
    // even with timeoutMs 0; each failed test checks the deadline, then sleeps 5 ms.
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}
} // namespace testsupport
