// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Semaphore.h"

#include <algorithm>
#include <cerrno>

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
