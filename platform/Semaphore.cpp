// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Semaphore.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace platform
{
Semaphore::Semaphore (int initialCount, int maximumCount)
    : maximum (std::max (maximumCount, 1))
{
    sem_init (&handle, 0, static_cast<unsigned> (std::clamp (initialCount, 0, maximum)));
}

Semaphore::~Semaphore() { sem_destroy (&handle); }

bool Semaphore::release()
{
    // The ceiling check and the post are not one step; two racing releases can
    // overshoot the maximum by one, which only means one extra wake-up.
    if (count() >= maximum)
        return false;
    return sem_post (&handle) == 0;
}

void Semaphore::wait()
{
    while (sem_wait (&handle) != 0 && errno == EINTR)
    {
    }
}

bool Semaphore::waitFor (int milliseconds)
{
    // Against the monotonic clock: a change of the wall clock neither ends the
    // wait early nor stretches it.
    timespec until {};
    clock_gettime (CLOCK_MONOTONIC, &until);
    const long nanoseconds = until.tv_nsec + static_cast<long> (std::max (milliseconds, 0) % 1000) * 1000000L;
    until.tv_sec += std::max (milliseconds, 0) / 1000 + nanoseconds / 1000000000L;
    until.tv_nsec = nanoseconds % 1000000000L;
    for (;;)
    {
        if (sem_clockwait (&handle, CLOCK_MONOTONIC, &until) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

bool Semaphore::tryWait()
{
    while (sem_trywait (&handle) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

int Semaphore::count() const
{
    int value = 0;
    sem_getvalue (&handle, &value);
    return std::max (value, 0);
}
} // namespace platform
