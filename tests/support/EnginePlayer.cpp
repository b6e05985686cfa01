// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/EnginePlayer.h"

#include "engine/MDSVoice.h"
#include "engine/MStreamThread.h"
#include "tests/support/CountingAllocator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace testsupport
{
// Sets the voice pool and then the rate on the instrument, and calls applySettings only once both
// are in place; the rate is also kept as a double, from which the zone builders below take frame
// counts and the WAV header's rate.
PlayRig::PlayRig (int polyphony, bool streaming, double sampleRate, int streamFrames, bool sixteenBit) : rate (sampleRate)
{
    setPool (instrument, polyphony, streaming, sixteenBit, streamFrames);
    instrument.setSampleRate (static_cast<float> (rate));
    instrument.applySettings();
}

// Each call returns a new name (zone0.wav, zone1.wav, ...), so zones made by one rig never write
// over one another's files in folder.
std::string PlayRig::nextFile() { return "zone" + std::to_string (files++) + ".wav"; }

// The group is made by the instrument first and configure edits its settings afterwards; an empty
// configure leaves them as the instrument made them.
MGroup* PlayRig::addGroup (const std::string& name, const std::function<void (MGroupSettings&)>& configure)
{
    MGroup* added = instrument.addGroup (name);
    if (configure)
        configure (added->settings);
    return added;
}

MZone* PlayRig::constantZone (MGroup* into, const std::function<void (MZoneSettings&)>& configure, double level, double seconds)
{
    // Frames are seconds at the rig's rate, truncated: 1 s at 44100 Hz is 44100 frames. The level
    // is scaled to 16-bit full scale and rounded half away from zero, so 0.5 gives lround
    // (16383.5) = 16384. A null into falls back to group(), group 0.
    const auto frames = static_cast<uint64_t> (seconds * rate);
    const auto value = static_cast<int32_t> (std::lround (level * 32767.0));
    return addWavZone (instrument, into != nullptr ? *into : *group(), folder, nextFile(),
                       wavFormat (1, 16, static_cast<uint32_t> (rate)), constantSamples (frames, 1, value), configure);
}

MZone* PlayRig::sineZone (double hz, MGroup* into, const std::function<void (MZoneSettings&)>& configure, double seconds)
{
    // The samples are made at the rate the WAV header declares, so one cycle spans rate / hz
    // frames: 441 Hz at 44100 Hz is 100 frames.
    const auto frames = static_cast<uint64_t> (seconds * rate);
    return addWavZone (instrument, into != nullptr ? *into : *group(), folder, nextFile(),
                       wavFormat (1, 16, static_cast<uint32_t> (rate)), sineSamples (frames, 1, hz, rate, 0.5, 16), configure);
}

MZone* PlayRig::rampZone (uint64_t frames, const std::function<void (MZoneSettings&)>& configure, MGroup* into)
{
    return addWavZone (instrument, into != nullptr ? *into : *group(), folder, nextFile(),
                       wavFormat (1, 16, static_cast<uint32_t> (rate)), rampSamples (frames, 1), configure);
}

void PlayRig::waitForRefills()
{
    // The real streaming thread may hold a refill while the synchronous sweep
    // passes it by: wait until every sounding voice's requests are filled.
    mstream::runSweepNow();
    // Voices that are not MDSVoice are skipped by the cast. Each voice gets at most 100000 spins
    // of 20 µs, about 2 s of sleep, before the loop moves on with its refill still unserved.
    for (int i = 0; i < instrument.getVoiceCount(); ++i)
        if (auto* voice = dynamic_cast<MDSVoice*> (instrument.getVoice (i)))
            for (int spin = 0; spin < 100000 && voice->isActive() && voice->hasUnservedRefill(); ++spin)
            {
                std::this_thread::sleep_for (std::chrono::microseconds (20));
                // A sweep after each sleep serves whatever the streaming thread has let go of
                // since the last one.
                mstream::runSweepNow();
            }
}

void PlayRig::playMore (RenderedAudio& audio, int samples, int blockSize)
{
    for (int done = 0; done < samples; done += blockSize)
    {
        // The last block is cut to what is left: 100 samples in blocks of 64 render 64, then 36.
        // Refills asked for in one block are served before the next one renders.
        renderMore (instrument, audio, std::min (blockSize, samples - done), blockSize);
        waitForRefills();
    }
}

RenderedAudio PlayRig::play (int samples, int blockSize, int numChannels)
{
    // It starts with numChannels empty channels, which playMore extends block by block.
    RenderedAudio audio;
    audio.channels.resize (static_cast<size_t> (numChannels));
    playMore (audio, samples, blockSize);
    return audio;
}

std::vector<MVoice*> PlayRig::activeVoices() const
{
    std::vector<MVoice*> found;
    // The whole pool is scanned by index, so the order is pool order, not the order in which
    // voices started.
    for (int i = 0; i < instrument.getVoiceCount(); ++i)
        if (instrument.getVoice (i)->isActive())
            found.push_back (instrument.getVoice (i));
    return found;
}

std::vector<MVoice*> PlayRig::voicesOf (const MZone* zone) const
{
    std::vector<MVoice*> found;
    // This filters activeVoices by zone pointer, so a voice that has finished is left out even if
    // it last played zone.
    for (auto* voice : activeVoices())
        if (voice->getZone() == zone)
            found.push_back (voice);
    return found;
}

void ThreadRecordingDelegate::note()
{
    // Delegate calls may come from any thread while a test reads callers, so each entry is added
    // under lock.
    const std::lock_guard<std::mutex> guard (lock);
    callers.push_back (std::this_thread::get_id());
}

void ThreadRecordingDelegate::groupsChanged()
{
    // The thread is recorded before the counter rises, so once awaitSettingsChanged sees a count,
    // callsOn already includes the thread of that call.
    note();
    ++groupsChangedCalls;
}

void ThreadRecordingDelegate::settingsChanged()
{
    note();
    ++settingsChangedCalls;
}

int ThreadRecordingDelegate::callsOn (std::thread::id thread)
{
    const std::lock_guard<std::mutex> guard (lock);
    // A thread that made several calls is counted once per call.
    return static_cast<int> (std::count (callers.begin(), callers.end(), thread));
}

bool ThreadRecordingDelegate::awaitSettingsChanged (int calls, std::chrono::milliseconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    // This polls every millisecond, since the counter is an atomic with nothing to notify. It
    // returns true at once when enough calls came before, and false once bound has passed with
    // fewer than calls.
    while (settingsChangedCalls.load() < calls)
    {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

RampRig::RampRig (int streamFrames, uint64_t frames, int maximumBlock, int keyHigh, float groupTune)
    : rig (1, true, 44100.0, streamFrames)
{
    // Ramp frames hold their own numbers, so a linear read at fraction f between frames k and k+1
    // outputs k + f, and fractional positions show in the output.
    rig.instrument.settings.interpolation = MInterpolation::Linear;
    rig.instrument.setMaximumBlockSize (maximumBlock);
    rig.group()->settings.tune = groupTune;
    zone = rig.rampZone (frames, [keyHigh] (MZoneSettings& s) { s.keyHigh = keyHigh; });
}

std::vector<double> RampRig::positions (size_t n) const
{
    std::vector<double> at;
    double p = 0.0;
    // This accumulates voice 0's increment as it stands at the time of the call, from 0: with an
    // increment of 0.5, n = 4 gives 0, 0.5, 1, 1.5.
    for (size_t i = 0; i < n; ++i, p += voice().getIncrement())
        at.push_back (p);
    return at;
}

// The channels are made before the thread starts, and the thread takes raw pointers into them, so
// they must not be resized while it runs.
BlockOnWorker::BlockOnWorker (MInstrument& instrument, int numSamples, size_t numChannels, const std::function<void()>& inBlock)
    : channels (numChannels, std::vector<float> (static_cast<size_t> (numSamples)))
{
    // instrument is captured by reference, so it must outlive the thread.
    worker = std::thread ([this, &instrument, numSamples, inBlock] {
        std::vector<float*> pointers;
        for (auto& channel : channels)
            pointers.push_back (channel.data());
        long allocations = 0;
        {
            // The count is read inside both scopes, after render and before RenderScope ends, so
            // it covers inBlock and the render but not the scope's teardown.
            const AllocationCount count;
            const MInstrument::RenderScope scope (instrument);
            if (inBlock)
                inBlock();
            instrument.render (pointers.data(), static_cast<int> (pointers.size()), numSamples);
            allocations = count.count();
        }
        // The count and ended are set under lock before the notify, so a waiter in endsWithin that
        // wakes also sees the count.
        const std::lock_guard<std::mutex> guard (lock);
        allocationCount = allocations;
        ended = true;
        endedChanged.notify_all();
    });
}

BlockOnWorker::~BlockOnWorker()
{
    // This joins if the caller has not, so the thread never outlives the channels and lock it
    // writes.
    if (worker.joinable())
        worker.join();
}

bool BlockOnWorker::endsWithin (std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> guard (lock);
    // The wait uses a predicate, so a block that ended before the call returns true at once and a
    // spurious wake does not end it early.
    return endedChanged.wait_for (guard, bound, [this] { return ended; });
}

bool BlockOnWorker::hasEnded()
{
    const std::lock_guard<std::mutex> guard (lock);
    return ended;
}

void BlockOnWorker::join()
{
    // A second call does nothing, because the thread is no longer joinable.
    if (worker.joinable())
        worker.join();
}

WorkerBlock playBlockOnWorker (PlayRig& rig, RenderedAudio& audio, int numSamples, const std::function<void()>& inBlock,
                               const std::function<void()>& unblock, std::chrono::milliseconds bound)
{
    BlockOnWorker block (rig.instrument, numSamples, audio.channels.size(), inBlock);
    WorkerBlock result;
    result.ended = block.endsWithin (bound);
    // unblock runs only when the wait timed out. join has no bound of its own, so unblock must let
    // the block finish.
    if (! result.ended && unblock)
        unblock();
    block.join();
    result.allocations = block.allocations();
    // Each channel of the block is appended to the matching channel of audio; both have
    // audio.channels.size() channels, since the block was made with that count.
    for (size_t c = 0; c < block.channels.size(); ++c)
        audio.channels[c].insert (audio.channels[c].end(), block.channels[c].begin(), block.channels[c].end());
    return result;
}

WorkerBlock playBlockWhileHeld (PlayRig& rig, RenderedAudio& audio, int numSamples, std::mutex& held,
                                const std::function<void()>& inBlock)
{
    // held is locked before the worker starts, so the block finds it held from its start. holding
    // tells whether unblock already let it go after a timeout, so it is unlocked exactly once, on
    // this thread.
    held.lock();
    bool holding = true;
    const auto result = playBlockOnWorker (rig, audio, numSamples, inBlock, [&] {
        held.unlock();
        holding = false;
    });
    if (holding)
        held.unlock();
    return result;
}

StreamThreadHold::StreamThreadHold() { mstream::registerThreadClient (this); }

StreamThreadHold::~StreamThreadHold()
{
    // The hold is released before unregistering, so a thread waiting inside threadCallback leaves
    // it before the client leaves the registry.
    release();
    mstream::unregisterThreadClient (this);
}

void StreamThreadHold::threadCallback()
{
    std::unique_lock<std::mutex> guard (lock);
    // The count rises on every call, armed or not. When armed, holding wakes hold(), and the wait
    // ends when release clears armed or after 20 s. The last notify also wakes sweepPassed.
    ++sweepCount;
    if (armed)
    {
        holding = true;
        changed.notify_all();
        changed.wait_for (guard, std::chrono::seconds (20), [this] { return ! armed; });
        holding = false;
    }
    changed.notify_all();
}

bool StreamThreadHold::sweepPassed (std::chrono::milliseconds bound)
{
    // A sweep under way may have passed the engines before this call: of two
    // that reach this client after it, the second began after it.
    std::unique_lock<std::mutex> guard (lock);
    const int before = sweepCount.load();
    mstream::wakeStreamThread();
    mstream::wakeStreamThread();
    // Both wakes are sent under lock, and threadCallback needs that lock to count, so no sweep is
    // counted between reading before and the start of the wait: with before = 5 it returns once 7
    // are counted.
    return changed.wait_for (guard, bound, [&] { return sweepCount.load() >= before + 2; });
}

bool StreamThreadHold::hold (std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> guard (lock);
    // armed is set under lock before the wake, so the next sweep to reach this client stops in it.
    // The result is false if no sweep does within bound.
    armed = true;
    mstream::wakeStreamThread();
    return changed.wait_for (guard, bound, [this] { return holding; });
}

void StreamThreadHold::release()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // armed is cleared under lock and the notify follows, so a callback waiting on ! armed
        // leaves its wait; a thread that is not held is unaffected.
        armed = false;
    }
    changed.notify_all();
}

// This asks the kernel through the gettid system call, which gives the number that /proc names
// tasks by; std::thread::id does not give it.
long kernelThreadId() { return static_cast<long> (::syscall (SYS_gettid)); }

LockWait lockWaitOf (long threadId, const void* lockWord)
{
    // The first fields are the system call's number and its first argument (a
    // futex wait names the word it sleeps on); a thread on the processor reads
    // "running".
    const std::string path = "/proc/self/task/" + std::to_string (threadId) + "/syscall";
    FILE* file = std::fopen (path.c_str(), "r");
    // If the file cannot be opened, for instance where /proc is absent or the thread has ended,
    // the result is unknown.
    if (file == nullptr)
        return LockWait::unknown;
    long number = -1;
    unsigned long long word = 0;
    // %llx reads the argument as hex. For a running thread, "running" fails the first conversion,
    // read is 0, and the thread counts as not waiting.
    const int read = std::fscanf (file, "%ld %llx", &number, &word);
    std::fclose (file);
    // The futex word must equal lockWord's address exactly; a futex wait on any other word counts
    // as notWaiting.
    const bool waits = read == 2 && number == SYS_futex && word == reinterpret_cast<uintptr_t> (lockWord);
    return waits ? LockWait::waiting : LockWait::notWaiting;
}
} // namespace testsupport
