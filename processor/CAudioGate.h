// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

/** Where the host's calls, the load thread and the audio thread meet over the
    engine's instrument: whether a block may render, the host rate waiting to be
    applied, and the loads and restores on their way.

    Threads, and the one rule each keeps:
    - The audio thread (whichever host worker calls processBlock; one block at a
      time) asks beginBlock at every block and, when it may render, calls
      endBlock after. It never waits, except in offline rendering, where the
      host wants every note and has time: there a block that meets a load, a
      restore or a rate change waits until it is over (or the plug-in closes).
    - A changer replaces or overlays the instrument (a load or restore on the
      load thread) or applies a rate (the host's thread, or whoever held the
      instrument when the rate came). Changers hold the processor's
      instrumentLock, so there is one at a time. close() returns once no block
      renders and no reader reads; until open(), blocks are silent and the
      processor keeps their MIDI for the engine, which takes it when they open.
    - A reader (a state save, a host's group parameter) reads or writes records
      of groups that a load destroys. beginRead refuses at once while a load or
      restore is on its way; a changer's close() waits for readers already in,
      which take microseconds.
    - Requests: every queued load or restore gets a serial (beginRequest, under
      the processor's pathsLock); its job ends it on the load thread. Jobs run in
      the order queued, so a job that ends ends every request before it, and a
      dropped job's request ends with the newer one that dropped it.

    Everything is a sequentially consistent atomic: beginBlock/close and
    beginRead/beginRequest each store their own flag, then read the other's,
    so of two that meet at least one sees the other. The mutex and condition
    only wake an offline block that waits. */
class CAudioGate
{
public:
    // Requests (any thread; the processor issues them under its pathsLock)
    /** A load (isLoad) or restore was queued: returns its serial for endRequest. */
    uint32_t beginRequest (bool isLoad);
    /** Load thread: the job of this serial ended (loaded, failed, refused,
        superseded). */
    void endRequest (uint32_t serial);
    /** A load or restore is queued or running. */
    bool isRequestUnderWay() const { return finished.load() != issued.load(); }
    /** A load of an instrument is queued or running (restores aside). */
    bool isLoadUnderWay() const { return serialBefore (finished.load(), newestLoad.load()); }
    /** The serial of the newest load asked for: a load of another serial is
        superseded. */
    uint32_t newestLoadSerial() const { return newestLoad.load(); }

    // The host's rate (any thread)
    /** The rate the host set last, to be applied by whoever may change the instrument. */
    void setPendingRate (double rate);
    /** A changer: the rate waiting, 0 when none. */
    double takePendingRate();
    bool isRatePending() const { return pendingRate.load() > 0.0; }

    // The audio thread
    /** May this block render? False: the instrument is being changed or a rate
        waits; the block is silence and its MIDI waits for the engine. Offline,
        it first waits for the change to end, unless stop is raised; meanwhile
        isOfflineBlockWaiting is true. */
    bool beginBlock (bool offline, const std::atomic<bool>& stop);
    /** After a block that beginBlock let render. */
    void endBlock() { rendering.store (false); }

    // Changers (holding the processor's instrumentLock)
    /** Returns once no block renders and no reader reads; nests. */
    void close();
    void open();
    /** Closed for as long as it lives. */
    class Closed
    {
    public:
        explicit Closed (CAudioGate& gateToClose) : gate (gateToClose) { gate.close(); }
        ~Closed() { gate.open(); }
        Closed (const Closed&) = delete;
        Closed& operator= (const Closed&) = delete;

    private:
        CAudioGate& gate;
    };

    // Readers (any thread, never waiting)
    /** True: no load or restore is on its way, and none starts changing the
        instrument until endRead. */
    bool beginRead();
    void endRead() { readers.fetch_sub (1); }
    /** A read for as long as it lives, when isReading(). */
    class Reading
    {
    public:
        explicit Reading (CAudioGate& gateToRead) : gate (gateToRead), reading (gateToRead.beginRead()) {}
        ~Reading()
        {
            if (reading)
                gate.endRead();
        }
        bool isReading() const { return reading; }
        Reading (const Reading&) = delete;
        Reading& operator= (const Reading&) = delete;

    private:
        CAudioGate& gate;
        const bool reading;
    };

    /** An offline block waits for a load or restore. The load thread must not
        wait for the message thread then: the block may be on it, or the host's
        message thread may be waiting for the block without taking messages. */
    bool isOfflineBlockWaiting() const { return offlineBlockWaits.load(); }

    /** Wakes a waiting offline block to look at its stop flag. */
    void wake();

private:
    static bool serialBefore (uint32_t a, uint32_t b) { return static_cast<int32_t> (a - b) < 0; }
    bool mustWaitOffline() const { return closed.load() > 0 || isRatePending() || isRequestUnderWay(); }

    std::atomic<uint32_t> issued { 0 };
    std::atomic<uint32_t> finished { 0 };
    std::atomic<uint32_t> newestLoad { 0 };
    std::atomic<double> pendingRate { 0.0 };

    std::atomic<int> closed { 0 };
    std::atomic<bool> rendering { false };
    std::atomic<int> readers { 0 };
    std::atomic<bool> offlineBlockWaits { false };

    // Only for waking an offline block: changers notify under it.
    std::mutex wakeLock;
    std::condition_variable woken;
};
