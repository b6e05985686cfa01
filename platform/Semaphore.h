// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <semaphore.h>

namespace platform
{
/** Counting semaphore with a ceiling: a release that would pass the maximum
    count is refused and lost, as the engine's refill wake-ups expect.
    release() is safe on the audio thread: it never blocks. */
class Semaphore
{
public:
    Semaphore (int initialCount, int maximumCount);
    ~Semaphore();

    /** Adds one to the count unless it has reached the maximum; false when refused. */
    bool release();

    /** Waits until the count is positive, then takes one. */
    void wait();

    /** Waits until the count is positive, then takes one (true), or until
        milliseconds have passed (false). */
    bool waitFor (int milliseconds);

    /** Takes one if the count is positive; never waits. */
    bool tryWait();

    int count() const;

    Semaphore (const Semaphore&) = delete;
    Semaphore& operator= (const Semaphore&) = delete;

private:
    mutable sem_t handle;
    const int maximum;
};
} // namespace platform
