// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace platform
{
namespace
{
// Negative means "no test clock"; otherwise the low 32 bits are the reading.
std::atomic<int64_t> testClock { -1 };
} // namespace

// Gives millisecond readings from the steady clock, or from a test value that setTestClock stores
// and clearTestClock removes. Both share one relaxed atomic in which -1 means no test value.
uint32_t milliseconds()
{
    const auto fake = testClock.load (std::memory_order_relaxed);
    if (fake >= 0)
        return static_cast<uint32_t> (fake);

    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (now).count();
    // Only the low 32 bits of the count are kept, so readings wrap, but the difference between two
    // readings stays right across a wrap.
    return static_cast<uint32_t> (static_cast<uint64_t> (ms));
}

void setTestClock (uint32_t ms) { testClock.store (static_cast<int64_t> (ms), std::memory_order_relaxed); }
void clearTestClock() { testClock.store (-1, std::memory_order_relaxed); }

int64_t calendarSeconds() { return static_cast<int64_t> (std::time (nullptr)); }
} // namespace platform
