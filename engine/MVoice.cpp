// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MVoice.h"

#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MMath.h"
#include "engine/MVoiceFrame.h"
#include "engine/MZone.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

MVoice::MVoice (MInstrument& owner) : instrument (owner) {}

bool MVoice::startNote (MZone* newZone, uint8_t newNote, uint8_t velocity, uint8_t newChannel)
{
    if (newZone == nullptr)
        return false;

    if (pending)
    {
        // Still fading for the note that stole it: the newest note waits instead.
        pendingZone = newZone;
        pendingNote = newNote;
        pendingVelocity = velocity;
        pendingChannel = newChannel;
        pendingHoldSamples = -1;
        pendingHeld = false;
        return false;
    }

    const MInstrumentSettings& s = instrument.settings;
    previousLeft = previousRight = 0.0f;
    const bool wasActive = active;

    if (! wasActive)
    {
        const float fileRatio = static_cast<float> (newZone->getSampleRate()) / instrument.getSampleRate();
        if (! (fileRatio > 0.0f) || ! std::isfinite (fileRatio))
            return false;

        zone = newZone;
        cacheZoneFrames();
        mono = zone->isMono();
        streaming = instrument.isPoolStreaming();
        sixteenBit = instrument.isPoolSixteenBit();
        streamFrames = instrument.getPoolStreamFrames();
        interpolation = mrecord::load (s.interpolation);
        // Streaming voices pick their kernel once their stream is set up.
        frameKernel = streaming ? &MVoice::genericFrame : memoryKernel (memoryShorts != nullptr, mono, interpolation);

        position = static_cast<double> (zone->settings.startFrame);
        wrapped = false;
        envelope = 0.0f;
        increment = 1.0;
        releasing = false;
        attacking = true;
        note = originNote = newNote;
        glideRatio = 1.0f;

        // Wide arithmetic: the two dB fields come from files and may be anything.
        const double curve = velocityCurveValue (mrecord::load (s.velocityCurve), velocity);
        const double minDb = static_cast<double> (mrecord::load (s.velocityMinDb));
        const double dB = curve * std::abs (minDb + static_cast<double> (mrecord::load (s.velocityOffsetDb))) + minDb;
        velocityGain = dbToGain (static_cast<float> (std::clamp (dB, -1000.0, 60.0)));

        const float zoneGain = mrecord::load (zone->gain);
        gains[0] = mrecord::load (zone->leftGain) * zoneGain * velocityGain;
        gains[1] = mrecord::load (zone->rightGain) * zoneGain * velocityGain;

        const MGroup* group = zone->getGroup();
        float groupTune = group != nullptr ? mrecord::load (group->settings.tune) : 0.0f;
        float zoneTune = zone->settings.tuneCents;
        if (! std::isfinite (groupTune))
            groupTune = 0.0f;
        if (! std::isfinite (zoneTune))
            zoneTune = 0.0f;
        float semitones = (groupTune * 100.0f + zoneTune) / 100.0f;
        if (zone->settings.fixedPitch == 0)
            semitones += static_cast<float> (static_cast<int64_t> (newNote) - int64_t { zone->settings.rootKey });   // root keys from files may be any int
        baseRatio = static_cast<double> (semitonesToRatio (semitones) * fileRatio);

        if (zone->settings.ignoreVelocity != 0)
            velocityGain = 1.0f;
    }

    gainsKnown = false;   // the velocity gain may have changed
    const int32_t voiceMode = mrecord::load (s.voiceMode);
    glideTime = voiceMode != MVoiceMode::Poly ? mrecord::load (s.glideTime) : 0.0f;
    if (! std::isfinite (glideTime) || glideTime < 0.0f)
        glideTime = 0.0f;

    if (wasActive)
    {
        glideTarget = semitonesToRatio (static_cast<float> (static_cast<int> (newNote) - static_cast<int> (originNote)));
        note = newNote;
    }
    else
    {
        glideRatio = semitonesToRatio (static_cast<float> (instrument.getLastNote() - static_cast<int> (newNote)));
        glideTarget = 1.0f;
    }

    if (glideTime > 0.0f)
        glideStep = (glideTarget - glideRatio) / (glideTime * instrument.getSampleRate() / 1000.0f);
    else
        glideRatio = glideTarget;

    if (voiceMode == MVoiceMode::Poly)
        glideRatio = glideTarget = 1.0f;

    if (! updateIncrement())
    {
        if (wasActive)
            finish();
        return false;
    }
    channel = newChannel;
    active = true;
    releasing = false;
    attacking = true;
    held = false;
    // A re-pitched voice (legato) plays the new note to its own release, even
    // when the note's exclusive group had just killed it.
    fastRelease = false;
    releaseAfter = 0;
    return true;
}

void MVoice::cacheZoneFrames()
{
    // Zone records change only while every voice is silent (loads), so the
    // frame numbers are converted once per note, not once per sample.
    const MZoneSettings& z = zone->settings;
    wraps = zone->loops();
    loopStartPosition = static_cast<double> (z.loopStartFrame);
    loopEndPosition = static_cast<double> (z.loopEndFrame);
    endPosition = static_cast<double> (z.endFrame);
    memoryShorts = zone->getShortSamples();
    memoryFloats = zone->getFloatSamples();
    memoryLimit = zone->getFrameLimit();
    // Reads whose points reach the loop end wrap; they and the memory's edges
    // take the reads one by one.
    uint64_t last = memoryLimit >= 3 ? memoryLimit - 3 : 0;
    if (wraps)
        last = std::min (last, z.loopEndFrame >= 3 ? z.loopEndFrame - 3 : uint64_t { 0 });
    insideLast = last;
    insideFirst = 1;
    insideCount = insideLast;
    plainStepLimit = wraps ? std::min (loopEndPosition, endPosition) : endPosition;
}

bool MVoice::updateIncrement()
{
    const MInstrumentSettings& s = instrument.settings;
    double r = static_cast<double> (instrument.getPitchRatio()) * static_cast<double> (glideRatio);
    if (mrecord::load (s.lfoTarget) == MLFOTarget::Pitch)
        r *= static_cast<double> (semitonesToRatio (instrument.getLfoValue() * instrument.getLfoDepth()));
    const double next = static_cast<double> (static_cast<float> (baseRatio)) * r;
    if (! (next >= 0.0 && next <= maxIncrement))   // NaN fails too
    {
        increment = 0.0;
        return false;
    }
    increment = next;
    return true;
}

void MVoice::followSampleRate (double ratio)
{
    if (! active || ! (ratio > 0.0) || ! std::isfinite (ratio))
        return;
    // The file's frames per output sample and the glide's step per sample both
    // scale with the output rate; the zone's envelope follows its own record.
    baseRatio *= ratio;
    glideStep = static_cast<float> (static_cast<double> (glideStep) * ratio);
    if (! updateIncrement())
        silence();   // beyond the fastest read at this rate
}

bool MVoice::genericFrame (MVoice& voice, float& left, float& right)
{
    float l = 0.0f, r = 0.0f;
    if (voice.streaming)
        voice.fetchFrame (voice.position, l, r);
    else
        voice.interpolateFromMemory (voice.position, l, r);
    return voice.shapeFrame (mvector::Floats { l, r, 0.0f, 0.0f }, left, right);
}

template <typename Sample, int channels, int mode>
bool MVoice::memoryFrame (MVoice& voice, float& left, float& right)
{
    const mvector::Floats frame = voice.readMemory<Sample, channels, mode> (voice.position);
    return voice.shapeFrame (frame, left, right);
}

template <typename Sample, int channels, int mode>
mvector::Floats MVoice::readMemory (double p) const
{
    if (! (p >= 0.0))
        p = 0.0;
    // The fraction as every read works it out, in place or one by one.
    const auto i = static_cast<int64_t> (p);
    const float f = static_cast<float> (p - static_cast<double> (i));
    const auto frame = static_cast<uint64_t> (i);
    const Sample* data;
    if constexpr (std::is_same_v<Sample, int16_t>)
        data = memoryShorts;
    else
        data = memoryFloats;

    // All four points inside the memory and the loop: read them in place. The
    // edges, the wrap (and a zone without memory) take the reads one by one.
    if (frame - insideFirst < insideCount)
    {
        const Sample* first = data + (frame - 1) * channels;
        mvoice::prefetchAhead<Sample, channels> (first);
        if (f == 0.0f)
            return mvoice::wholeFrame<Sample, channels> (first);
        return interpolateFrame<Sample, channels, mode> (first, f);
    }
    float l = 0.0f, r = 0.0f;
    interpolateFromMemory (p, l, r);
    return mvector::Floats { l, r, 0.0f, 0.0f };
}

template <typename Sample, int channels>
MVoice::FrameKernel MVoice::memoryKernelWith (int mode)
{
    switch (mode)
    {
        case 0: return &MVoice::memoryFrame<Sample, channels, 0>;
        case 1: return &MVoice::memoryFrame<Sample, channels, 1>;
        case 2: return &MVoice::memoryFrame<Sample, channels, 2>;
        default: return &MVoice::memoryFrame<Sample, channels, -1>;   // no such mode: silence between frames
    }
}

MVoice::FrameKernel MVoice::memoryKernel (bool shortSamples, bool monoFrames, int mode)
{
    if (shortSamples)
        return monoFrames ? memoryKernelWith<int16_t, 1> (mode) : memoryKernelWith<int16_t, 2> (mode);
    return monoFrames ? memoryKernelWith<float, 1> (mode) : memoryKernelWith<float, 2> (mode);
}

void MVoice::interpolateFromMemory (double p, float& left, float& right) const
{
    if (zone == nullptr)
    {
        left = right = 0.0f;
        return;
    }
    if (! (p >= 0.0))
        p = 0.0;
    const auto i = static_cast<int64_t> (p);
    const float f = static_cast<float> (p - static_cast<double> (i));
    const auto frame = static_cast<uint64_t> (i);
    if (f == 0.0f)
    {
        zone->getFrame (frame, left, right);
        return;
    }

    // Points across the loop's wrap are the frames a streamed voice's unrolled
    // loop holds there.
    const bool acrossWrap = wraps && (frame + 2 >= zone->settings.loopEndFrame || (wrapped && frame <= zone->settings.loopStartFrame));
    if (! acrossWrap && zone->readFourFramesDirect (frame, f, interpolation, left, right))
        return;

    float l[4], r[4];
    if (acrossWrap)
    {
        for (int k = 0; k < 4; ++k)
        {
            const int64_t at = loopedFrame (i - 1 + k);
            if (at < 0)
                l[k] = r[k] = 0.0f;
            else
                zone->getFrame (static_cast<uint64_t> (at), l[k], r[k]);
        }
    }
    else
    {
        zone->getFourFrames (frame, l, r);
    }
    left = interpolate4 (f, l[0], l[1], l[2], l[3], interpolation);
    right = mono ? left : interpolate4 (f, r[0], r[1], r[2], r[3], interpolation);
}

int64_t MVoice::loopedFrame (int64_t frame) const
{
    const MZoneSettings& z = zone->settings;
    const auto loopStart = static_cast<int64_t> (z.loopStartFrame);
    const auto loopEnd = static_cast<int64_t> (z.loopEndFrame);
    if (frame >= loopEnd)
        return loopStart + (frame - loopEnd) % (loopEnd - loopStart);
    if (wrapped && frame < loopStart)
        return loopEnd - (loopStart - frame);
    return frame;
}

void MVoice::fetchFrame (double p, float& left, float& right)
{
    // Zone memory; a streamed voice (MDSVoice) reads its stream instead.
    interpolateFromMemory (p, left, right);
}

void MVoice::readFrame (int64_t index, float& left, float& right, bool)
{
    if (zone == nullptr || index < 0)
    {
        left = right = 0.0f;
        return;
    }
    zone->getFrame (static_cast<uint64_t> (index), left, right);
}

void MVoice::stepEnvelope() { advanceEnvelope(); }

void MVoice::release()
{
    if (active)
        releasing = true;
}

void MVoice::kill()
{
    if (active)
    {
        fastRelease = true;
        releasing = true;
    }
}

void MVoice::finish()
{
    active = false;
    fastRelease = false;
    releaseAfter = 0;
    if (pending)
    {
        pending = false;
        MZone* waitingZone = pendingZone;
        pendingZone = nullptr;
        const int32_t holdSamples = pendingHoldSamples;
        const bool heldByPedal = pendingHeld;
        pendingHoldSamples = -1;
        pendingHeld = false;
        if (waitingZone != nullptr && startNote (waitingZone, pendingNote, pendingVelocity, pendingChannel))
        {
            // What came for the note while it waited acts now, as on a free voice.
            if (heldByPedal)
                held = true;
            else if (holdSamples >= 0)
                releaseAfter = std::max (holdSamples, 1);
        }
    }
}

void MVoice::steal()
{
    // A voice already fading for a stolen note keeps fading; the caller's note
    // then replaces the waiting one.
    if (pending)
        return;
    pending = true;
    release();
}

void MVoice::clearPending()
{
    pending = false;
    pendingZone = nullptr;
    pendingHoldSamples = -1;
    pendingHeld = false;
}

void MVoice::releaseWaitingNote (bool heldByPedal, int32_t holdSamples)
{
    if (! pending || pendingZone == nullptr)
        return;
    if (heldByPedal)
        pendingHeld = true;
    else if (! pendingHeld && pendingHoldSamples < 0)
        pendingHoldSamples = std::max (holdSamples, 1);
}

void MVoice::releaseHeldWaitingNote (int32_t holdSamples)
{
    if (! pending || ! pendingHeld)
        return;
    pendingHeld = false;
    pendingHoldSamples = std::max (holdSamples, 1);
}

bool MVoice::isPendingFor (uint8_t n, uint8_t ch) const
{
    return pending && pendingNote == n && (pendingChannel == ch || pendingChannel == 0);
}

void MVoice::silence()
{
    clearPending();
    active = false;
    fastRelease = false;
    releasing = false;
    held = false;
    releaseAfter = 0;
}
