// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MDSVoice.h"

#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "engine/MVoiceFrame.h"
#include "engine/MZone.h"

#include <algorithm>
#include <new>

MDSVoice::MDSVoice (MInstrument& owner) : MVoice (owner) {}


bool MDSVoice::allocateBuffers (int frames, bool sixteenBitHalves)
{
    std::lock_guard<std::mutex> guard (mutex);
    halfFrames = 0;
    for (int h = 0; h < 2; ++h)
    {
        floatHalves[h].reset();
        shortHalves[h].reset();
        const size_t values = static_cast<size_t> (frames) * 2;
        if (sixteenBitHalves)
            shortHalves[h].reset (new (std::nothrow) int16_t[values]());
        else
            floatHalves[h].reset (new (std::nothrow) float[values]());
        if (! shortHalves[h] && ! floatHalves[h])
            return false;
    }
    halfFrames = frames;
    return true;
}

void* MDSVoice::halfData (int half) const
{
    if (shortHalves[half])
        return shortHalves[half].get();
    return floatHalves[half].get();
}

bool MDSVoice::startNote (MZone* newZone, uint8_t newNote, uint8_t velocity, uint8_t newChannel)
{
    const bool fresh = ! pending && ! active && newZone != nullptr;
    if (fresh)
    {
        streamPosition = 0.0;
        currentHalf = -1;
    }

    const bool started = MVoice::startNote (newZone, newNote, velocity, newChannel);

    if (started && fresh)
    {
        // The head is the zone's memory, as long as the zone made it; the
        // first pass after it begins where the head's fill ended.
        headFrames = static_cast<int64_t> (std::max<uint64_t> (memoryLimit, 1));
        nextHalfBoundary = static_cast<double> (headFrames);
        currentReadable = true;
        lateHandled = false;
        // Above every tag the previous notes asked for, so no half they filled
        // counts as this note's; the restart fills passes 1 and 2.
        baseTag = std::max (expectedTag[0], expectedTag[1]) + 1;
        expectedTag[0] = baseTag + 1;
        expectedTag[1] = baseTag + 2;
        withdrawnTag[0] = withdrawnTag[1] = 0;

        // Published only now that the voice is active, so the first refill can
        // never be consumed before the note it belongs to exists. Requests of
        // the previous note are dropped: the restart refills both halves.
        halfRequest[0].store (0, std::memory_order_relaxed);
        halfRequest[1].store (0, std::memory_order_relaxed);
        restartZone.store (newZone, std::memory_order_relaxed);
        restartFrame.store (newZone->getHeadNextFrame(), std::memory_order_relaxed);
        restartRequest.store (baseTag, std::memory_order_release);
        mstream::wakeStreamThread();

        aimStream();
        if (streaming)
            frameKernel = streamedKernel (memoryShorts != nullptr, mono, interpolation);
    }
    return started;
}

bool MDSVoice::isHalfReady (int half) const
{
    return filledTag[half].load (std::memory_order_acquire) == expectedTag[half];
}

bool MDSVoice::isHalfReadable (int half)
{
    return half == currentHalf ? (currentReadable || settleCurrentHalf()) : isHalfReady (half);
}

bool MDSVoice::settleCurrentHalf()
{
    // The first read of a pass whose refill is not in yet decides what it
    // plays (a refill that came between the blocks is simply read).
    if (isHalfReady (currentHalf))
        return currentReadable = true;
    if (! lateHandled)
    {
        lateHandled = true;
        onLateHalf (currentHalf);
    }
    return currentReadable;
}

bool MDSVoice::isHalfSettled (int half) const
{
    return isHalfReady (half) || withdrawnTag[half] == expectedTag[half];
}

void MDSVoice::cancelRefills()
{
    std::lock_guard<std::mutex> guard (mutex);
    restartRequest.store (0);
    halfRequest[0].store (0);
    halfRequest[1].store (0);
    restartZone.store (nullptr);
    streamZone = nullptr;
}

void MDSVoice::fillHalf (int half)
{
    void* data = halfData (half);
    if (streamZone == nullptr || data == nullptr)
        return;
    // The halves were made with the pool; a zone made for another sample format
    // (a pool rebuilt while zones exist) would write the wrong kind of value.
    if (streamZone->isSixteenBit() != (shortHalves[half] != nullptr))
        return;
    nextFileFrame = static_cast<int64_t> (
        streamZone->fillStreamBuffer (static_cast<uint64_t> (nextFileFrame), data, static_cast<uint64_t> (halfFrames)));
}

void MDSVoice::fillPass (int half, uint64_t tag)
{
    // Passes between the last one filled and this one were withdrawn, or
    // asked for again before they were served: their frames are passed over,
    // so this one holds the frames the stream has reached by then.
    if (streamZone != nullptr && tag > nextFileTag)
        nextFileFrame = static_cast<int64_t> (
            streamZone->streamFrameAfter (static_cast<uint64_t> (nextFileFrame), (tag - nextFileTag) * static_cast<uint64_t> (halfFrames)));
    fillHalf (half);
    nextFileTag = tag + 1;
    filledTag[half].store (tag, std::memory_order_release);
    instrument.refillServed();
}

void MDSVoice::servicePendingRefill()
{
    std::lock_guard<std::mutex> guard (mutex);

    // The half requests are taken before the restart. The audio thread publishes
    // a restart before any request of the note it starts, so a request seen here
    // brings its restart with it: no half is ever filled for a note whose restart
    // is still unseen (from the previous note's zone).
    const uint64_t taken[2] = { halfRequest[0].exchange (0, std::memory_order_acquire),
                                halfRequest[1].exchange (0, std::memory_order_acquire) };

    uint64_t want[2] = { 0, 0 };
    if (const uint64_t restart = restartRequest.exchange (0, std::memory_order_acquire); restart != 0)
    {
        streamZone = restartZone.load (std::memory_order_relaxed);
        nextFileFrame = static_cast<int64_t> (restartFrame.load (std::memory_order_relaxed));
        nextFileTag = restart + 1;
        want[0] = restart + 1;
        want[1] = restart + 2;
    }
    // A request newer than what the restart fills continues the note; older
    // ones (of the previous note, or passed over already) are void.
    for (int h = 0; h < 2; ++h)
        if (taken[h] != 0 && taken[h] >= nextFileTag && taken[h] > want[h])
            want[h] = taken[h];

    const int first = (want[0] != 0 && (want[1] == 0 || want[0] < want[1])) ? 0 : 1;
    for (int h : { first, 1 - first })
        if (want[h] != 0)
            fillPass (h, want[h]);
}

int64_t MDSVoice::segmentFrames() const
{
    return currentHalf < 0 ? headFrames : static_cast<int64_t> (streamFrames);
}

void MDSVoice::aimStream()
{
    // The kernels read the zone's sample type: the head is the zone's memory,
    // the halves are that type when the pool was built for the zone's format
    // (otherwise no frame is read in place and the reads one by one serve).
    const bool shorts = memoryShorts != nullptr;
    const void* data = nullptr;
    uint64_t limit = 0;
    if (currentHalf < 0)
    {
        data = shorts ? static_cast<const void*> (memoryShorts) : static_cast<const void*> (memoryFloats);
        limit = memoryLimit;
    }
    else
    {
        data = shorts ? static_cast<const void*> (shortHalves[currentHalf].get()) : static_cast<const void*> (floatHalves[currentHalf].get());
        limit = static_cast<uint64_t> (std::max (halfFrames, 0));
    }
    const int64_t segment = segmentFrames();
    limit = std::min (limit, static_cast<uint64_t> (std::max<int64_t> (segment, 0)));
    streamData = data;
    streamInside = data != nullptr && limit >= 3 ? limit - 3 : 0;
    streamBase = static_cast<int64_t> (nextHalfBoundary) - segment;
}

template <typename Sample, int channels, typename Interpolate>
inline bool MDSVoice::readInside (mvector::Floats& frame, Interpolate&& interpolate)
{
    // The common case: a position whose four points all lie inside the current
    // half (or the head), read without a call per point. The head and every half
    // start at streamBase, so the frame within needs no division.
    const double p = streamPosition;
    if (! (p >= 0.0))
        return false;
    const auto whole = static_cast<int64_t> (p);
    const float f = static_cast<float> (p - static_cast<double> (whole));
    const uint64_t before = static_cast<uint64_t> (whole - streamBase) - 1;   // the first of the four points
    if (before >= streamInside)
        return false;
    if (mvoice::unlikely (! currentReadable) && ! settleCurrentHalf())
    {
        frame = mvector::Floats {};   // its refill is not in (or still being written)
        return true;
    }
    const Sample* first = static_cast<const Sample*> (streamData) + before * channels;
    mvoice::prefetchAhead<Sample, channels> (first);
    if (f == 0.0f)
        frame = mvoice::wholeFrame<Sample, channels> (first);
    else
        interpolate (first, f);
    return true;
}

template <typename Sample, int channels>
bool MDSVoice::readInsideAnyMode (float& left, float& right)
{
    mvector::Floats frame;
    const bool inside = readInside<Sample, channels> (frame, [&frame, mode = interpolation] (const Sample* first, float f) {
        float l = 0.0f, r = 0.0f;
        interpolateInterleaved<Sample, channels> (first, f, mode, l, r);
        frame = mvector::Floats { l, r, 0.0f, 0.0f };
    });
    if (inside)
    {
        left = frame[0];
        right = frame[1];
    }
    return inside;
}

template <typename Sample, int channels, int mode>
bool MDSVoice::streamedFrame (MVoice& voice, float& left, float& right)
{
    auto& v = static_cast<MDSVoice&> (voice);
    mvector::Floats frame;
    const auto interpolate = [&frame] (const Sample* first, float f) {
        frame = interpolateFrame<Sample, channels, mode> (first, f);
    };
    if (! v.readInside<Sample, channels> (frame, interpolate))
    {
        float l = 0.0f, r = 0.0f;
        v.readAcrossEdges (l, r);
        frame = mvector::Floats { l, r, 0.0f, 0.0f };
    }
    v.advanceStream();
    return v.shapeFrame (frame, left, right);
}

template <typename Sample, int channels>
MVoice::FrameKernel MDSVoice::streamedKernelWith (int mode)
{
    switch (mode)
    {
        case 0: return &MDSVoice::streamedFrame<Sample, channels, 0>;
        case 1: return &MDSVoice::streamedFrame<Sample, channels, 1>;
        case 2: return &MDSVoice::streamedFrame<Sample, channels, 2>;
        default: return &MDSVoice::streamedFrame<Sample, channels, -1>;   // no such mode: silence between frames
    }
}

MVoice::FrameKernel MDSVoice::streamedKernel (bool shortSamples, bool monoFrames, int mode)
{
    if (shortSamples)
        return monoFrames ? streamedKernelWith<int16_t, 1> (mode) : streamedKernelWith<int16_t, 2> (mode);
    return monoFrames ? streamedKernelWith<float, 1> (mode) : streamedKernelWith<float, 2> (mode);
}

void MDSVoice::fetchFrame (double, float& left, float& right)
{
    bool inside = false;
    if (memoryShorts != nullptr)
        inside = mono ? readInsideAnyMode<int16_t, 1> (left, right) : readInsideAnyMode<int16_t, 2> (left, right);
    else
        inside = mono ? readInsideAnyMode<float, 1> (left, right) : readInsideAnyMode<float, 2> (left, right);
    if (! inside)
        readAcrossEdges (left, right);
    advanceStream();
}

void MDSVoice::readAcrossEdges (float& left, float& right)
{
    double p = streamPosition;
    if (! (p >= 0.0))
        p = 0.0;
    const auto whole = static_cast<int64_t> (p);
    const float f = static_cast<float> (p - static_cast<double> (whole));
    const int64_t i = whole - streamBase;   // the frame within the head or the current half
    const int64_t length = segmentFrames();

    if (f == 0.0f)
    {
        readFrame (i, left, right, false);
        return;
    }

    // Neighbours across the edges: before the first frame the last frame of
    // the segment just left, after the last frames the next half.
    float l[4] = {}, r[4] = {};   // ym1, y0, y1, y2
    if (i - 1 >= 0)
        readFrame (i - 1, l[0], r[0], false);
    else
    {
        l[0] = previousLeft;
        r[0] = previousRight;
    }
    for (int k = 1; k < 4; ++k)
    {
        const int64_t at = i - 1 + k;
        if (at < length)
            readFrame (at, l[k], r[k], false);
        else
            readFrame (at - length, l[k], r[k], true);
    }

    left = interpolate4 (f, l[0], l[1], l[2], l[3], interpolation);
    right = mono ? left : interpolate4 (f, r[0], r[1], r[2], r[3], interpolation);
}

inline void MDSVoice::advanceStream()
{
    streamPosition += increment;

    // Halves change only where a pass ends: the division that names the new
    // pass runs when the position passes the next boundary.
    if (streamPosition >= nextHalfBoundary)
    {
        enterPass();
        aimStream();
    }
}

void MDSVoice::enterPass()
{
    const double frames = static_cast<double> (std::max (streamFrames, 1));
    const auto passed = static_cast<int64_t> ((streamPosition - static_cast<double> (headFrames)) / frames);
    nextHalfBoundary = static_cast<double> (headFrames) + frames * static_cast<double> (passed + 1);
    const uint64_t tag = baseTag + 1 + static_cast<uint64_t> (passed);
    if (currentHalf >= 0 && expectedTag[currentHalf] == tag)
        return;   // still the pass playing (the boundary fell on the position)

    readFrame (segmentFrames() - 1, previousLeft, previousRight, false);
    const auto half = static_cast<int32_t> (passed % 2);
    currentHalf = half;
    lateHandled = false;
    // The half now playing holds this pass, the other one the next: asking
    // for the next refills the half just left (a step that skipped a pass
    // asks for both). Whether this one is in is looked at when it is read.
    askFor (half, tag);
    askFor (1 - half, tag + 1);
    currentReadable = isHalfReady (half);
}

void MDSVoice::askFor (int half, uint64_t tag)
{
    if (expectedTag[half] == tag)
        return;
    expectedTag[half] = tag;
    halfRequest[half].store (tag, std::memory_order_release);
    mstream::wakeStreamThread();
}

bool MDSVoice::awaitHalf (int half)
{
    for (;;)
    {
        // The count first: a fill after this look wakes the wait below.
        const uint64_t seen = instrument.getRefillsServed();
        if (isHalfReady (half))
            return true;
        if (! instrument.waitForRefill (seen))
            return isHalfReady (half);
    }
}

void MDSVoice::onLateHalf (int half)
{
    if (instrument.isOfflineRendering() && awaitHalf (half))
    {
        currentReadable = true;
        return;
    }
    instrument.noteLateRefill();

    // With the mutex, no fill is under way; withdrawn, the pass is never
    // written, so the half's previous audio can play. Without it (the
    // streaming thread is serving this voice now) the pass stays asked for
    // and plays from the moment it is in.
    if (! mutex.try_lock())
        return;
    uint64_t asked = expectedTag[half];
    const bool withdrawn = halfRequest[half].compare_exchange_strong (asked, 0, std::memory_order_relaxed);
    const uint64_t filled = filledTag[half].load (std::memory_order_acquire);
    mutex.unlock();

    if (filled == expectedTag[half])
    {
        currentReadable = true;   // in after all
        return;
    }
    if (withdrawn)
    {
        withdrawnTag[half] = expectedTag[half];
        // Audio of another note, or none yet, is not played.
        currentReadable = filled > baseTag;
    }
}

void MDSVoice::readFrame (int64_t index, float& left, float& right, bool otherHalf)
{
    int h = currentHalf;
    if (otherHalf)
        h = currentHalf == 0 ? 1 : 0;

    if (h == -1)
    {
        MVoice::readFrame (index, left, right, false);
        return;
    }

    // The next half's first frames, as neighbours of the last ones: offline
    // they wait for its refill as the pass itself would.
    if (index < 0 || index >= halfFrames
        || ! (isHalfReadable (h) || (otherHalf && instrument.isOfflineRendering() && awaitHalf (h))))
    {
        left = right = 0.0f;
        return;
    }

    const auto i = static_cast<size_t> (index);
    if (shortHalves[h])
    {
        const int16_t* data = shortHalves[h].get();
        if (mono)
            left = right = static_cast<float> (data[i]) * (1.0f / 32768.0f);
        else
        {
            left = static_cast<float> (data[2 * i]) * (1.0f / 32768.0f);
            right = static_cast<float> (data[2 * i + 1]) * (1.0f / 32768.0f);
        }
    }
    else if (floatHalves[h])
    {
        const float* data = floatHalves[h].get();
        if (mono)
            left = right = data[i];
        else
        {
            left = data[2 * i];
            right = data[2 * i + 1];
        }
    }
    else
    {
        left = right = 0.0f;
    }
}
