// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace platform
{
/** Monotonic millisecond clock for live moments: the "now" of an event another
    thread queues within the current block, and whether audio has stopped.
    Like the tick counter it replaces it is 32 bits wide and wraps after about
    49.7 days; callers only ever subtract two readings. Safe on any thread. */
uint32_t milliseconds();

/** Test seam: while set, milliseconds() returns this value instead of reading
    the real clock. Tests use it to make offsets reproducible. */
void setTestClock (uint32_t ms);
void clearTestClock();

/** Sets the test clock for one scope and restores the real clock afterwards. */
class ScopedTestClock
{
public:
    explicit ScopedTestClock (uint32_t ms) { setTestClock (ms); }
    ~ScopedTestClock() { clearTestClock(); }
    void set (uint32_t ms) { setTestClock (ms); }
    void advance (uint32_t ms) { setTestClock (milliseconds() + ms); }

    ScopedTestClock (const ScopedTestClock&) = delete;
    ScopedTestClock& operator= (const ScopedTestClock&) = delete;
};

/** Calendar time in whole seconds, used once to seed the random generator. */
int64_t calendarSeconds();
} // namespace platform
