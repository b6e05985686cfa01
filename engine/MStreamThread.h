// SPDX-License-Identifier: GPL-3.0-or-later
// The one streaming thread of the process, its client registry and the
// semaphore that wakes it. The first engine starts it, the last one stops it.
#pragma once

class ZUBThreadClient;

namespace mstream
{
/** Most refill wake-ups the semaphore counts; releases beyond it are lost,
    which only delays a refill because every wake-up sweeps every voice. */
constexpr int maxPendingWakeUps = 999;

/** Message thread, from MInstrument's constructor: registers the client and,
    for the first one of the process, starts the thread. */
void registerThreadClient (ZUBThreadClient* client);

/** Message thread, from MInstrument's destructor: removes the client (no sweep
    calls it once this returns) and, for the last one, stops the thread: sets
    the stop flag, wakes the thread and joins it. */
void unregisterThreadClient (ZUBThreadClient* client);

/** Any thread, including the audio thread: wakes the streaming thread once.
    Never blocks. */
void wakeStreamThread();

/** A sweep that found a client busy (its lock held by a load or a rate
    change) and work waiting for it looks again this soon, without a wake-up:
    a rate change's walk over the zones takes milliseconds. */
constexpr int retryMs = 2;

/** The streaming thread, from a client's threadCallback: sweep again within
    retryMs even if nothing wakes the thread. Never blocks. */
void retrySoon();

/** Tests: runs one sweep over every registered client on the calling thread,
    as one wake-up of the streaming thread would. */
void runSweepNow();

/** Tests: how many clients are registered, and whether the thread runs. */
int clientCount();
bool isStreamThreadRunning();
} // namespace mstream
