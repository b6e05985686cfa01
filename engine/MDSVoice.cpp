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
        // The head plays until the stream position reaches streamFrames.
        nextHalfBoundary = static_cast<double> (std::max (instrument.getPoolStreamFrames(), 1));
    }

    const bool started = MVoice::startNote (newZone, newNote, velocity, newChannel);

    if (started && fresh)
    {
        // Published only now that the voice is active, so the first refill can
        // never be consumed before the note it belongs to exists. Requests of
        // the previous note are dropped: the restart refills both halves.
        const uint32_t stamp = nextGeneration();
        expectedGeneration[0] = expectedGeneration[1] = stamp;
        halfRequest[0].store (0, std::memory_order_relaxed);
        halfRequest[1].store (0, std::memory_order_relaxed);
        restartZone.store (newZone, std::memory_order_relaxed);
        restartFrame.store (newZone->getHeadNextFrame(), std::memory_order_relaxed);
        restartRequest.store (stamp, std::memory_order_release);
        mstream::wakeStreamThread();

        aimStream();
        if (streaming)
            frameKernel = streamedKernel (memoryShorts != nullptr, mono, interpolation);
    }
    return started;
}

uint32_t MDSVoice::nextGeneration()
{
    // 0 means "no request" in the request words, so the count skips it when it wraps.
    if (++generation == 0)
        ++generation;
    return generation;
}

void MDSVoice::requestRefill (int half)
{
    const uint32_t stamp = nextGeneration();
    expectedGeneration[half] = stamp;
    halfRequest[half].store (stamp, std::memory_order_release);
    mstream::wakeStreamThread();
}

bool MDSVoice::isHalfReady (int half) const
{
    return filledGeneration[half].load (std::memory_order_acquire) == expectedGeneration[half];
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

void MDSVoice::fillAndStamp (int half, uint32_t stamp)
{
    fillHalf (half);
    filledGeneration[half].store (stamp, std::memory_order_release);
}

namespace
{
// Generations count up and may wrap: a is newer than b when it lies less than
// half the number range ahead of it.
bool isNewer (uint32_t a, uint32_t b) { return static_cast<int32_t> (a - b) > 0; }
} // namespace

void MDSVoice::servicePendingRefill()
{
    std::lock_guard<std::mutex> guard (mutex);

    // The half requests are taken before the restart. The audio thread publishes
    // a restart before any request of the note it starts, so a request seen here
    // brings its restart with it: no half is ever filled for a note whose restart
    // is still unseen (from the previous note's zone), and no restart is served
    // after a half was already filled and handed back for a newer request.
    uint32_t taken[2] = { halfRequest[0].exchange (0, std::memory_order_acquire),
                          halfRequest[1].exchange (0, std::memory_order_acquire) };

    if (const uint32_t restart = restartRequest.exchange (0, std::memory_order_acquire); restart != 0)
    {
        streamZone = restartZone.load (std::memory_order_relaxed);
        nextFileFrame = static_cast<int64_t> (restartFrame.load (std::memory_order_relaxed));
        fillAndStamp (0, restart);
        fillAndStamp (1, restart);
        // Requests of the previous note are void; later ones continue the stream.
        for (auto& request : taken)
            if (request != 0 && ! isNewer (request, restart))
                request = 0;
    }

    // When both halves fell behind, the older request follows the stream first.
    if (taken[0] != 0 && taken[1] != 0 && isNewer (taken[0], taken[1]))
    {
        fillAndStamp (1, taken[1]);
        fillAndStamp (0, taken[0]);
        return;
    }
    if (taken[0] != 0)
        fillAndStamp (0, taken[0]);
    if (taken[1] != 0)
        fillAndStamp (1, taken[1]);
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
    limit = std::min (limit, static_cast<uint64_t> (std::max (streamFrames, 0)));
    streamData = data;
    streamInside = data != nullptr && limit >= 3 ? limit - 3 : 0;
    streamBase = static_cast<int64_t> (nextHalfBoundary) - streamFrames;
}

template <typename Sample, int channels, typename Interpolate>
inline bool MDSVoice::readInside (mvector::Floats& frame, Interpolate&& interpolate) const
{
    // The common case: a position whose four points all lie inside the current
    // half (or the head), read without a call per point. The head and every half
    // start at a multiple of streamFrames (streamBase), so the frame within needs
    // no division.
    const double p = streamPosition;
    if (! (p >= 0.0))
        return false;
    const auto whole = static_cast<int64_t> (p);
    const float f = static_cast<float> (p - static_cast<double> (whole));
    const uint64_t before = static_cast<uint64_t> (whole - streamBase) - 1;   // the first of the four points
    if (before >= streamInside)
        return false;
    if (currentHalf >= 0 && ! isHalfReady (currentHalf))
    {
        frame = mvector::Floats {};   // its refill came too late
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
bool MDSVoice::readInsideAnyMode (float& left, float& right) const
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
    float l = 0.0f, r = 0.0f;
    mvector::Floats frame;
    const auto interpolate = [&frame] (const Sample* first, float f) {
        frame = interpolateFrame<Sample, channels, mode> (first, f);
    };
    if (! v.readInside<Sample, channels> (frame, interpolate))
    {
        v.MVoice::fetchFrame (v.streamPosition, l, r);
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
        MVoice::fetchFrame (streamPosition, left, right);
    advanceStream();
}

inline void MDSVoice::advanceStream()
{
    streamPosition += increment;

    // Halves change only at multiples of streamFrames: the division that
    // names the new half runs when the position passes the next one.
    if (streamPosition >= nextHalfBoundary)
    {
        const double frames = static_cast<double> (streamFrames);
        const auto passed = static_cast<int64_t> ((streamPosition - frames) / frames);
        nextHalfBoundary = frames * static_cast<double> (passed + 2);
        const auto h = static_cast<int32_t> (passed % 2);
        if (h != currentHalf)
        {
            readFrame (streamFrames - 1, previousLeft, previousRight, false);
            if (currentHalf != -1)
                requestRefill (currentHalf);
            currentHalf = h;
        }
        aimStream();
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

    if (index < 0 || index >= halfFrames || ! isHalfReady (h))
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
