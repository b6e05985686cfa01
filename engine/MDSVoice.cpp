// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MDSVoice.h"

#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "engine/MZone.h"

#include <new>

MDSVoice::MDSVoice (MInstrument& owner) : MVoice (owner) {}

MDSVoice::~MDSVoice()
{
    std::lock_guard<std::mutex> guard (mutex);
    for (auto& half : floatHalves)
        half.reset();
    for (auto& half : shortHalves)
        half.reset();
}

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
        // Published only now that the voice is active, so the first refill can
        // never be consumed before the note it belongs to exists.
        ++generation;
        for (int h = 0; h < 2; ++h)
        {
            expectedGeneration[h] = generation;
            requestedGeneration[h].store (generation, std::memory_order_relaxed);
        }
        restartZone.store (newZone, std::memory_order_relaxed);
        restartFrame.store (newZone->getHeadNextFrame(), std::memory_order_relaxed);
        refillHalf.store (-1, std::memory_order_relaxed);
        publish (restartStream);
    }
    return started;
}

void MDSVoice::publish (uint32_t request)
{
    pendingRefills.fetch_or (request, std::memory_order_release);
    mstream::wakeStreamThread();
}

void MDSVoice::requestRefill (int half)
{
    ++generation;
    expectedGeneration[half] = generation;
    requestedGeneration[half].store (generation, std::memory_order_relaxed);
    refillHalf.store (half, std::memory_order_relaxed);
    publish (half == 0 ? refillHalf0 : refillHalf1);
}

bool MDSVoice::isHalfReady (int half) const
{
    return filledGeneration[half].load (std::memory_order_acquire) == expectedGeneration[half];
}

void MDSVoice::cancelRefills()
{
    std::lock_guard<std::mutex> guard (mutex);
    pendingRefills.store (0);
    restartZone.store (nullptr);
    streamZone = nullptr;
}

void MDSVoice::fillHalf (int half)
{
    void* data = halfData (half);
    if (streamZone == nullptr || data == nullptr)
        return;
    nextFileFrame = static_cast<int64_t> (streamZone->fillStreamBuffer (static_cast<uint64_t> (nextFileFrame), data));
}

void MDSVoice::fillHalfForRequest (int half)
{
    // The generation is taken before the fill: a newer request that arrives
    // meanwhile leaves the half unready until the next sweep fills it again.
    const uint32_t stamp = requestedGeneration[half].load (std::memory_order_relaxed);
    // A request that arrived between taking the pending bits and taking the
    // stamp was served by that fill, but its bit is still pending: the half is
    // current and may be playing now, so it must not be written (nor the
    // stream moved on) a second time.
    if (filledGeneration[half].load (std::memory_order_relaxed) == stamp)
        return;
    fillHalf (half);
    filledGeneration[half].store (stamp, std::memory_order_release);
}

void MDSVoice::servicePendingRefill()
{
    std::lock_guard<std::mutex> guard (mutex);
    const uint32_t request = pendingRefills.exchange (0, std::memory_order_acquire);
    if (request == 0)
        return;

    if ((request & restartStream) != 0)
    {
        streamZone = restartZone.load (std::memory_order_relaxed);
        nextFileFrame = static_cast<int64_t> (restartFrame.load (std::memory_order_relaxed));
        fillHalfForRequest (0);
        fillHalfForRequest (1);
        return;
    }

    const bool wants0 = (request & refillHalf0) != 0;
    const bool wants1 = (request & refillHalf1) != 0;
    if (wants0 && wants1)
    {
        // Both halves fell behind: the one asked for first follows the stream first.
        const int last = refillHalf.load (std::memory_order_relaxed) == 0 ? 0 : 1;
        fillHalfForRequest (1 - last);
        fillHalfForRequest (last);
    }
    else
    {
        fillHalfForRequest (wants0 ? 0 : 1);
    }
}

void MDSVoice::fetchFrame (double, float& left, float& right)
{
    MVoice::fetchFrame (streamPosition, left, right);
    streamPosition += increment;

    const double frames = static_cast<double> (streamFrames);
    if (frames > 0.0 && streamPosition - frames >= 0.0)
    {
        const auto h = static_cast<int32_t> (static_cast<int64_t> ((streamPosition - frames) / frames) % 2);
        if (h != currentHalf)
        {
            readFrame (streamFrames - 1, previousLeft, previousRight, false);
            if (currentHalf != -1)
                requestRefill (currentHalf);
            currentHalf = h;
        }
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
