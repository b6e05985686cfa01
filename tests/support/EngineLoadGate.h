// SPDX-License-Identifier: GPL-3.0-or-later
// A load that takes as long as a test needs: a delegate that stands between an
// engine and its owner, passes every call on, and holds the load thread at a
// load's first progress report (or a restore at its settings notice), and
// there, when asked, throws as a failed allocation would.
#pragma once

#include "engine/MInstrument.h"
#include "engine/ZUBDelegate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace testsupport
{
/** Put between an engine and its delegate with attach(); every call goes on to
    the delegate the engine had. A hold makes the next load wait at its first
    progress report: for a fixed time, or until open() (bounded by a time limit,
    so a failed test never leaves a load waiting forever). Declare it before the
    owner of the engine, so the owner (and its load thread) is gone first. */
class LoadGate : public ZUBDelegate
{
public:
    LoadGate() = default;

    /** Message thread, before the loads it holds are requested. */
    void attach (MInstrument& engine);

    /** The next load waits this long at its first progress report. */
    void holdFor (std::chrono::milliseconds duration);
    /** The next load waits at its first progress report until open(). */
    void holdUntilOpened (std::chrono::milliseconds limit = std::chrono::milliseconds (10000));
    /** The next settings notice (a state restore applying its records, on the
        load thread) waits until open(). Arm it only while nothing else applies
        settings: the streaming thread's notices would be held as well. */
    void holdSettingsNoticeUntilOpened (std::chrono::milliseconds limit = std::chrono::milliseconds (10000));
    /** Lets a held load go on (and any that comes after). */
    void open();
    /** The call held next, once let go, throws std::bad_alloc: an allocation
        that fails on the load thread (a large instrument). Arm it with a hold;
        only the held call throws. */
    void throwOnceHeld();
    /** A load waits at the gate now. */
    bool isHolding() const { return holding.load(); }
    /** Progress reports passed on so far. */
    int progressReports() const { return reports.load(); }
    /** The kernel's id of the thread that made the last progress report (the
        load thread, for lockWaitOf in EnginePlayer.h); 0 before any. */
    long loadThreadId() const { return loader.load(); }
    /** The kernel's id of the thread held at the gate last (a restore's load
        thread at its settings notice too); 0 before any. */
    long heldThreadId() const { return held.load(); }

    bool loadProgress (float fraction, const char* groupName, const char* samplePath) override;
    bool spareQuery() override;
    void groupsChanged() override;
    void locateSample (const char* missingPath, char* answer, int answerSize) override;
    void settingsChanged() override;
    void spareNotify() override;

private:
    /** Waits here while armed (under lock). */
    void holdIfArmed (bool& which);

    ZUBDelegate* target = nullptr;
    std::mutex lock;
    std::condition_variable opened;
    bool armed = false;                      // the next load's first report waits
    bool noticeArmed = false;                // the next settings notice waits
    bool untilOpened = false;
    bool throwing = false;                   // the next held call throws once let go
    std::chrono::milliseconds duration { 0 };
    std::atomic<bool> holding { false };
    std::atomic<int> reports { 0 };
    std::atomic<long> loader { 0 };
    std::atomic<long> held { 0 };
};
} // namespace testsupport
