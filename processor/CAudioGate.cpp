// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/CAudioGate.h"

#include "processor/CProcessorLimits.h"

#include <chrono>
#include <thread>

uint32_t CAudioGate::beginRequest (bool isLoad)
{
    const uint32_t serial = issued.fetch_add (1) + 1;
    if (isLoad)
        newestLoad.store (serial);
    return serial;
}

void CAudioGate::endRequest (uint32_t serial)
{
    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        uint32_t seen = finished.load();
        while (serialBefore (seen, serial) && ! finished.compare_exchange_weak (seen, serial))
        {
        }
    }
    woken.notify_all();
}

void CAudioGate::setPendingRate (double rate)
{
    // Not a rate (0, negative, NaN): nothing waits, and the engine keeps its own.
    pendingRate.store (rate > 0.0 ? rate : 0.0);
}

double CAudioGate::takePendingRate()
{
    double rate = 0.0;
    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        rate = pendingRate.exchange (0.0);
    }
    woken.notify_all();
    return rate;
}

bool CAudioGate::beginBlock (bool offline, const std::atomic<bool>& stop)
{
    for (;;)
    {
        rendering.store (true);
        if (closed.load() == 0 && ! isRatePending() && ! (offline && isRequestUnderWay()))
            return true;
        rendering.store (false);
        if (! offline || stop.load())
            return false;

        // Offline: the host waits for the block anyway, and a block rendered now
        // would miss what is being loaded. The poll only covers a stop flag
        // raised without a wake.
        std::unique_lock<std::mutex> guard (wakeLock);
        offlineBlockWaits.store (true);
        woken.wait_for (guard, std::chrono::milliseconds (climits::offlineWaitPollMs),
                        [&] { return stop.load() || ! mustWaitOffline(); });
        offlineBlockWaits.store (false);
    }
}

void CAudioGate::close()
{
    closed.fetch_add (1);
    // A block under way ends within its length, a reader within microseconds;
    // whatever begins after the store above sees the gate closed.
    for (int attempt = 0; rendering.load() || readers.load() > 0; ++attempt)
    {
        if (attempt < 100)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
}

void CAudioGate::open()
{
    {
        const std::lock_guard<std::mutex> guard (wakeLock);
        closed.fetch_sub (1);
    }
    woken.notify_all();
}

bool CAudioGate::beginRead()
{
    readers.fetch_add (1);
    if (! isRequestUnderWay())
        return true;
    readers.fetch_sub (1);
    return false;
}

void CAudioGate::wake()
{
    {
        const std::lock_guard<std::mutex> guard (wakeLock);
    }
    woken.notify_all();
}
