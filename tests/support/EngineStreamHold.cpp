// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/EngineStreamHold.h"

#include "engine/MStreamThread.h"

namespace testsupport
{
StreamThreadHold::StreamThreadHold() : owner (std::this_thread::get_id()) { mstream::registerThreadClient (this); }

StreamThreadHold::~StreamThreadHold()
{
    release();
    mstream::unregisterThreadClient (this);
}

void StreamThreadHold::hold()
{
    std::unique_lock<std::mutex> guard (lock);
    wanted = true;
    mstream::wakeStreamThread();
    // This waits with no time limit: if no other thread runs a sweep that reaches this client,
    // hold never returns.
    changed.wait (guard, [this] { return inside; });
}

void StreamThreadHold::release()
{
    const std::lock_guard<std::mutex> guard (lock);
    wanted = false;
    // The notify happens under lock, so a callback waiting on ! wanted wakes and returns.
    changed.notify_all();
}

void StreamThreadHold::threadCallback()
{
    // The owner returns before taking the lock, so a sweep it runs neither blocks here nor waits
    // for release.
    if (std::this_thread::get_id() == owner)
        return;
    std::unique_lock<std::mutex> guard (lock);
    if (! wanted)
        return;
    inside = true;
    changed.notify_all();
    changed.wait (guard, [this] { return ! wanted; });
    inside = false;
}
} // namespace testsupport
