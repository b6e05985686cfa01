// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/EngineLoadGate.h"

#include "tests/support/EnginePlayer.h"

#include <new>
#include <utility>

namespace testsupport
{
void LoadGate::attach (MInstrument& engine)
{
    // The engine's current delegate is saved before it is replaced, so every call is passed on to
    // it. With none, calls end here and the queries answer true.
    target = engine.getDelegate();
    engine.setDelegate (this);
}

void LoadGate::holdFor (std::chrono::milliseconds length)
{
    const std::lock_guard<std::mutex> guard (lock);
    armed = true;
    // A timed hold clears untilOpened, so it ends only when its time runs out.
    untilOpened = false;
    duration = length;
}

void LoadGate::holdUntilOpened (std::chrono::milliseconds limit)
{
    const std::lock_guard<std::mutex> guard (lock);
    armed = true;
    untilOpened = true;
    duration = limit;
}

void LoadGate::holdSettingsNoticeUntilOpened (std::chrono::milliseconds limit)
{
    const std::lock_guard<std::mutex> guard (lock);
    // This shares untilOpened and duration with the load holds: if both are armed, the later
    // call's limit applies to both.
    noticeArmed = true;
    untilOpened = true;
    duration = limit;
}

void LoadGate::open()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        armed = false;
        noticeArmed = false;
        untilOpened = false;
    }
    // The flags are cleared under the lock and waiters are woken after it is released. Clearing
    // untilOpened is what ends an open-ended wait. Opening before the hold is reached disarms it,
    // so nothing waits.
    opened.notify_all();
}

void LoadGate::throwOnceHeld()
{
    const std::lock_guard<std::mutex> guard (lock);
    throwing = true;
}

void LoadGate::holdIfArmed (bool& which)
{
    std::unique_lock<std::mutex> guard (lock);
    if (! which)
        return;
    // The flag is consumed under the lock, so only the first call after arming waits.
    which = false;
    held = kernelThreadId();
    holding = true;
    const auto until = std::chrono::steady_clock::now() + duration;
    if (untilOpened)
        opened.wait_until (guard, until, [this] { return ! untilOpened; });
    else
        opened.wait_until (guard, until, [] { return false; });
    holding = false;
    // exchange clears the flag, so only one held call throws. A throwOnceHeld with no hold after
    // it stays set for the next held call.
    if (std::exchange (throwing, false))
        throw std::bad_alloc();
}

bool LoadGate::loadProgress (float fraction, const char* groupName, const char* samplePath)
{
    // The id is recorded before the hold so loadThreadId names the load thread while it waits. The
    // count rises only after the hold is let go.
    loader = kernelThreadId();
    holdIfArmed (armed);
    ++reports;
    return target == nullptr || target->loadProgress (fraction, groupName, samplePath);
}

bool LoadGate::spareQuery() { return target == nullptr || target->spareQuery(); }

void LoadGate::groupsChanged()
{
    if (target != nullptr)
        target->groupsChanged();
}

void LoadGate::locateSample (const char* missingPath, char* answer, int answerSize)
{
    if (target != nullptr)
        target->locateSample (missingPath, answer, answerSize);
}

void LoadGate::settingsChanged()
{
    holdIfArmed (noticeArmed);
    if (target != nullptr)
        target->settingsChanged();
}

void LoadGate::spareNotify()
{
    if (target != nullptr)
        target->spareNotify();
}
} // namespace testsupport
