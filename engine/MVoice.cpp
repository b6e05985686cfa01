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
        envelope = 0.0f;
        fastRelease = false;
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
    memoryInside = memoryLimit >= 3 ? memoryLimit - 3 : 0;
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

bool MVoice::genericFrame (MVoice& voice, float& left, float& right)
{
    float l = 0.0f, r = 0.0f;
    const double readPosition = static_cast<double> (static_cast<float> (voice.position));
    if (voice.streaming)
        voice.fetchFrame (readPosition, l, r);
    else
        voice.interpolateFromMemory (readPosition, l, r);
    return voice.shapeFrame (mvector::Floats { l, r, 0.0f, 0.0f }, left, right);
}

template <typename Sample, int channels, int mode>
bool MVoice::memoryFrame (MVoice& voice, float& left, float& right)
{
    // The read position is the position rounded to single precision, as it
    // always was: the sound of a note does not change with the kernel.
    const mvector::Floats frame = voice.readMemory<Sample, channels, mode> (static_cast<float> (voice.position));
    return voice.shapeFrame (frame, left, right);
}

template <typename Sample, int channels, int mode>
mvector::Floats MVoice::readMemory (float p) const
{
    if (! (p >= 0.0f))
        p = 0.0f;
    // A float less its whole part is exact in single precision: the fraction
    // is the one the double arithmetic of the clamped reads gives.
    const auto i = static_cast<int64_t> (p);
    const float f = p - static_cast<float> (i);
    const auto frame = static_cast<uint64_t> (i);
    const Sample* data;
    if constexpr (std::is_same_v<Sample, int16_t>)
        data = memoryShorts;
    else
        data = memoryFloats;

    // All four points inside the memory: read them in place. The edges (and a
    // zone without memory) take the clamped reads.
    if (frame - 1 < memoryInside)
    {
        const Sample* first = data + (frame - 1) * channels;
        mvoice::prefetchAhead<Sample, channels> (first);
        if (f == 0.0f)
            return mvoice::wholeFrame<Sample, channels> (first);
        return interpolateFrame<Sample, channels, mode> (first, f);
    }
    float l = 0.0f, r = 0.0f;
    interpolateFromMemory (static_cast<double> (p), l, r);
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

    if (zone->readFourFramesDirect (frame, f, interpolation, left, right))
        return;

    float l[4], r[4];
    zone->getFourFrames (frame, l, r);
    left = interpolate4 (f, l[0], l[1], l[2], l[3], interpolation);
    right = mono ? left : interpolate4 (f, r[0], r[1], r[2], r[3], interpolation);
}

void MVoice::fetchFrame (double p, float& left, float& right)
{
    if (! streaming)
    {
        interpolateFromMemory (p, left, right);
        return;
    }
    if (! (p >= 0.0))
        p = 0.0;
    auto i = static_cast<int64_t> (p);
    const float f = static_cast<float> (p - static_cast<double> (i));
    if (streamFrames > 0)
        i %= streamFrames;

    if (f == 0.0f)
    {
        readFrame (i, left, right, false);
        return;
    }

    // Neighbours across the edges of a stream half: before its first frame the
    // last frame of the half just left, after its last frames the other half.
    float l[4] = {}, r[4] = {};   // ym1, y0, y1, y2
    if (i - 1 >= 0)
        readFrame (i - 1, l[0], r[0], false);
    else
    {
        l[0] = previousLeft;
        r[0] = previousRight;
    }
    readFrame (i, l[1], r[1], false);

    if (i == streamFrames - 1)
    {
        readFrame (0, l[2], r[2], true);
        readFrame (1, l[3], r[3], true);
    }
    else
    {
        readFrame (i + 1, l[2], r[2], false);
        if (i == streamFrames - 2)
            readFrame (0, l[3], r[3], true);
        else
            readFrame (i + 2, l[3], r[3], false);
    }

    left = interpolate4 (f, l[0], l[1], l[2], l[3], interpolation);
    right = mono ? left : interpolate4 (f, r[0], r[1], r[2], r[3], interpolation);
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
    if (pending)
    {
        pending = false;
        MZone* waitingZone = pendingZone;
        pendingZone = nullptr;
        if (waitingZone != nullptr)
            startNote (waitingZone, pendingNote, pendingVelocity, pendingChannel);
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
}
