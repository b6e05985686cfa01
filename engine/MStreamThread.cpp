// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MStreamThread.h"

#include "engine/ZUBThreadClient.h"
#include "platform/Semaphore.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace mstream
{
namespace
{
struct StreamThreadState
{
    // Guards the registry. The sweep holds it while it calls the clients, so a
    // client that unregisters waits for a running sweep and is never called
    // again afterwards. Never taken on the audio thread.
    std::mutex registryLock;
    std::vector<ZUBThreadClient*> registry;

    // Serialises start and stop of the thread against each other.
    std::mutex lifecycleLock;
    // Lives as long as the process, so a late wake-up can never reach a freed
    // semaphore; a new thread starts with its count drained.
    platform::Semaphore semaphore { 0, maxPendingWakeUps };
    platform::Thread thread;
    std::atomic<bool> stopRequested { false };
    // Raised by a client the sweep found busy, taken by the thread after the sweep.
    std::atomic<bool> retryWanted { false };
};

StreamThreadState& state()
{
    // Never destroyed: a host may unload the module while static destructors
    // of other modules still run; the thread is always joined before that.
    static auto* instance = new StreamThreadState();
    return *instance;
}

void sweep()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.registryLock);
    for (auto* client : s.registry)
        client->threadCallback();
}

void streamThreadMain()
{
    auto& s = state();
    while (! s.stopRequested.load())
    {
        if (s.retryWanted.exchange (false))
            s.semaphore.waitFor (retryMs);
        else
            s.semaphore.wait();
        if (s.stopRequested.load())
            break;
        sweep();
    }
}
} // namespace

void registerThreadClient (ZUBThreadClient* client)
{
    auto& s = state();
    std::lock_guard<std::mutex> lifecycle (s.lifecycleLock);
    bool first = false;
    {
        std::lock_guard<std::mutex> guard (s.registryLock);
        first = s.registry.empty();
        s.registry.push_back (client);
    }

    if (first && ! s.thread.isRunning())
    {
        s.stopRequested.store (false);
        while (s.semaphore.tryWait())
        {
        }
        s.thread.start ("Ostrel stream", [] { streamThreadMain(); });
    }
}

void unregisterThreadClient (ZUBThreadClient* client)
{
    auto& s = state();
    std::lock_guard<std::mutex> lifecycle (s.lifecycleLock);
    bool last = false;
    {
        std::lock_guard<std::mutex> guard (s.registryLock);
        auto found = std::find (s.registry.begin(), s.registry.end(), client);
        if (found != s.registry.end())
            s.registry.erase (found);
        last = s.registry.empty();
    }

    if (last && s.thread.isRunning())
    {
        s.stopRequested.store (true);
        // A full semaphore refuses the release, but then the thread is awake anyway.
        s.semaphore.release();
        s.thread.join();
    }
}

void wakeStreamThread() { state().semaphore.release(); }

void retrySoon() { state().retryWanted.store (true); }

void runSweepNow() { sweep(); }

int clientCount()
{
    auto& s = state();
    std::lock_guard<std::mutex> guard (s.registryLock);
    return static_cast<int> (s.registry.size());
}

bool isStreamThreadRunning()
{
    auto& s = state();
    std::lock_guard<std::mutex> lifecycle (s.lifecycleLock);
    return s.thread.isRunning();
}
} // namespace mstream
