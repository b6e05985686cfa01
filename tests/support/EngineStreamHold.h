// SPDX-License-Identifier: GPL-3.0-or-later
// A seam for the shared streaming thread: a client of it that holds it, as a
// streaming thread that the system does not schedule, or that a slow disk
// keeps, would leave every refill late.
#pragma once

#include "engine/ZUBThreadClient.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport
{
/** Registers with the streaming thread for its life. While held, the thread
    sits in this client's callback: no instrument's refill or request is
    served until release(), and what was asked meanwhile is served after it.
    The thread that constructed it is never held (a synchronous sweep it runs
    passes by), but must not run one while the hold lasts: the held thread
    keeps the registry. */
class StreamThreadHold : public ZUBThreadClient
{
public:
    StreamThreadHold();
    ~StreamThreadHold() override;

    /** Wakes the streaming thread and returns once it sits in this client. */
    void hold();
    /** Lets it go on; returns at once. */
    void release();

    void threadCallback() override;

    StreamThreadHold (const StreamThreadHold&) = delete;
    StreamThreadHold& operator= (const StreamThreadHold&) = delete;

private:
    const std::thread::id owner;
    std::mutex lock;
    std::condition_variable changed;
    bool wanted = false;
    bool inside = false;
};
} // namespace testsupport
