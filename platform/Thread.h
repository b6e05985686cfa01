// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform
{
/** A joinable worker thread with a name. Stopping is the owner's job: set the
    owner's stop flag, wake the thread, then join(); nothing is ever killed. */
class Thread
{
public:
    Thread() = default;
    ~Thread();

    /** Starts body on a new thread; false if a thread is already running or
        the system refused to create one. */
    bool start (std::string name, std::function<void()> body);

    /** Waits until the thread has returned. Harmless when none is running. */
    void join();

    bool isRunning() const { return worker.joinable(); }

    Thread (const Thread&) = delete;
    Thread& operator= (const Thread&) = delete;

private:
    std::thread worker;
};

/** Plain mutex; the engine's queue and per-voice locks. */
using Mutex = std::mutex;
using ScopedLock = std::lock_guard<std::mutex>;

/** Sleeps the calling thread; never used on the audio thread. */
void sleepMilliseconds (int ms);
} // namespace platform
