// SPDX-License-Identifier: GPL-3.0-or-later
// A small player rig for engine tests: one instrument with its pool and rate
// set, groups and zones made from generated WAV files, MIDI by name, and
// rendering that serves stream refills between blocks.
#pragma once

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "engine/ZUBThreadClient.h"
#include "tests/support/EngineFixtures.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport
{
struct PlayRig
{
    static constexpr uint8_t noteOn = 0x90;
    static constexpr uint8_t noteOff = 0x80;
    static constexpr uint8_t controller = 0xB0;

    /** The instrument keeps its "Default Group" (trigger Always) as group(0). */
    explicit PlayRig (int polyphony = 8, bool streaming = false, double rate = 44100.0, int streamFrames = 44100,
                      bool sixteenBit = true);

    TempFolder folder;
    MInstrument instrument;
    double rate;

    MGroup* group (int index = 0) const { return instrument.getGroup (index); }

    /** Adds a group; the window's way (addGroup) leaves it inactive. */
    MGroup* addGroup (const std::string& name, const std::function<void (MGroupSettings&)>& configure = {});

    /** A mono zone holding one constant value (a fraction of full scale) for the
        given seconds, in group (the default group when null). */
    MZone* constantZone (MGroup* into = nullptr, const std::function<void (MZoneSettings&)>& configure = {},
                         double level = 0.5, double seconds = 1.0);

    /** A mono sine zone of hz at the rig's rate, amplitude 0.5, root key 60. */
    MZone* sineZone (double hz, MGroup* into = nullptr, const std::function<void (MZoneSettings&)>& configure = {},
                     double seconds = 1.0);

    /** A mono zone of frames rampSamples (each frame names its own number, see
        rampReadAt), root key 60, in group (the default group when null). */
    MZone* rampZone (uint64_t frames, const std::function<void (MZoneSettings&)>& configure = {}, MGroup* into = nullptr);

    void queue (uint8_t type, uint8_t channel, uint8_t data1, uint8_t data2, int offset = 0)
    {
        instrument.queueMidi (type, channel, data1, data2, offset);
    }
    void note (uint8_t key, uint8_t velocity = 100, uint8_t channel = 0, int offset = 0) { queue (noteOn, channel, key, velocity, offset); }
    void release (uint8_t key, uint8_t channel = 0, int offset = 0) { queue (noteOff, channel, key, 0, offset); }
    void cc (uint8_t number, uint8_t value, int offset = 0) { queue (controller, 0, number, value, offset); }

    /** Renders in blocks; after each block the stream refills are served (by a
        synchronous sweep, or by the streaming thread when it holds them). */
    RenderedAudio play (int samples, int blockSize = 64, int numChannels = 32);
    void playMore (RenderedAudio& audio, int samples, int blockSize = 64);

    void waitForRefills();

    /** Pool voices that are active, in pool order. */
    std::vector<MVoice*> activeVoices() const;

    /** Voices playing a zone (active), in pool order. */
    std::vector<MVoice*> voicesOf (const MZone* zone) const;

private:
    int files = 0;
    std::string nextFile();
};

/** Notes the thread of every delegate call. */
struct ThreadRecordingDelegate : ZUBDelegate
{
    std::mutex lock;
    std::vector<std::thread::id> callers;
    std::atomic<int> groupsChangedCalls { 0 };
    std::atomic<int> settingsChangedCalls { 0 };

    bool loadProgress (float, const char*, const char*) override { return true; }
    void groupsChanged() override;
    void locateSample (const char*, char*, int) override {}
    void settingsChanged() override;

    /** Calls made on thread. */
    int callsOn (std::thread::id thread);
    /** Waits (up to bound) until settingsChanged has been heard; false if never. */
    bool awaitSettingsChanged (int calls = 1, std::chrono::milliseconds bound = std::chrono::seconds (10));

private:
    void note();
};

/** A streaming rig of one voice playing a ramp zone (frames name their
    number) with linear interpolation, so every output sample at full velocity
    tells the frame it read. maximumBlock: the host's largest block, announced
    before the zone loads; keyHigh: the zone's top key; groupTune: the default
    group's tune (semitones), set before the zone loads. */
struct RampRig
{
    static constexpr uint8_t fullVelocity = 127;   // velocity gain 1: the output is the frame read

    RampRig (int streamFrames, uint64_t frames, int maximumBlock = 0, int keyHigh = 127, float groupTune = 0.0f);

    PlayRig rig;
    MZone* zone = nullptr;

    MVoice& voice() const { return *rig.instrument.getVoice (0); }
    /** The zone positions of n samples of the voice's note: its own steps. */
    std::vector<double> positions (size_t n) const;
};

/** One host block on a thread of its own, as a host's audio worker calls it,
    started at construction and left running, so the caller can act while it
    renders or waits: inside a RenderScope, inBlock (the block's own events,
    queueBlockMidi), then a render of numSamples into channels (all zeroed).
    The destructor joins it. */
class BlockOnWorker
{
public:
    BlockOnWorker (MInstrument& instrument, int numSamples, size_t numChannels = 2, const std::function<void()>& inBlock = {});
    ~BlockOnWorker();

    /** Whether the block ended within bound (waiting no longer). */
    bool endsWithin (std::chrono::milliseconds bound);
    bool hasEnded();
    void join();

    std::vector<std::vector<float>> channels;
    const std::vector<float>& left() const { return channels[0]; }
    /** What the block (inBlock and the render) allocated, once joined, where
        allocationCountingAvailable(). */
    long allocations() const { return allocationCount; }

    BlockOnWorker (const BlockOnWorker&) = delete;
    BlockOnWorker& operator= (const BlockOnWorker&) = delete;

private:
    std::mutex lock;
    std::condition_variable endedChanged;
    bool ended = false;
    long allocationCount = 0;
    std::thread worker;
};

/** A BlockOnWorker of numSamples appended to audio. ended: the block ended
    within bound; when not (it waits on something), unblock runs, so that it can
    end, and the thread is joined: a fault fails the test instead of hanging it.
    allocations: as BlockOnWorker's. */
struct WorkerBlock
{
    bool ended = false;
    long allocations = 0;
};
WorkerBlock playBlockOnWorker (PlayRig& rig, RenderedAudio& audio, int numSamples, const std::function<void()>& inBlock,
                               const std::function<void()>& unblock, std::chrono::milliseconds bound = std::chrono::seconds (10));

/** playBlockOnWorker with a lock of the instrument held by this thread for the
    whole block, as another thread holding it while the block renders; a block
    that waits for it gets it after the bound. Let go before it returns. */
WorkerBlock playBlockWhileHeld (PlayRig& rig, RenderedAudio& audio, int numSamples, std::mutex& held,
                                const std::function<void()>& inBlock);

/** A client of the shared streaming thread, registered after every engine
    made before it, so each sweep calls it after theirs: it counts the sweeps
    that reach it (a sweep counted has passed those engines) and, armed, holds
    the streaming thread inside its call until released (bounded by a time
    limit, so a failed test never leaves the thread held). */
class StreamThreadHold : public ZUBThreadClient
{
public:
    StreamThreadHold();
    ~StreamThreadHold() override;

    /** Sweeps that have reached this client. */
    int sweeps() const { return sweepCount.load(); }
    /** Wakes the streaming thread and waits until a sweep that began after this
        call reaches this client: the engines registered before it have had
        their turn since. */
    bool sweepPassed (std::chrono::milliseconds bound = std::chrono::seconds (10));
    /** Wakes the streaming thread and returns once it is held here. */
    bool hold (std::chrono::milliseconds bound = std::chrono::seconds (10));
    /** Lets a held streaming thread go on. */
    void release();

    void threadCallback() override;

    StreamThreadHold (const StreamThreadHold&) = delete;
    StreamThreadHold& operator= (const StreamThreadHold&) = delete;

private:
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false, holding = false;
    std::atomic<int> sweepCount { 0 };
};

/** The calling thread's id as the kernel knows it (for lockWaitOf). */
long kernelThreadId();

/** Whether a thread sleeps in the kernel waiting for a lock (a futex wait on
    the lock's word, which is where a std::mutex or std::recursive_mutex's
    native_handle() points), as /proc shows the system call it is in: the
    deterministic sign that the thread met the lock held, without guessing how
    long it takes to get there. unknown where /proc does not say (not Linux). */
enum class LockWait
{
    waiting,
    notWaiting,
    unknown
};
LockWait lockWaitOf (long threadId, const void* lockWord);
} // namespace testsupport
