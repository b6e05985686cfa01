// SPDX-License-Identifier: GPL-3.0-or-later
// The per-sample steps every voice kernel shares: inline, so that each kernel
// (a template per format, channel count, interpolation and source) compiles
// into one function without calls. Included by the voice sources only; all of
// it runs on the audio thread.
#pragma once

#include "engine/MInstrument.h"
#include "engine/MMath.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"

#include <cmath>

namespace mvoice
{
// The envelope segments aim past their goals so that each arrives after about
// one time constant: 1/0.63 above the peak, and as far below silence.
constexpr float attackGoal = 1.5873016f;
constexpr float releaseGoal = -0.5873016f;
// Fast release of a killed or stolen voice: full level to silence in about 44 samples.
constexpr float fastReleaseCoefficient = 0.02242f;
constexpr double gainStep = 0.01;

/** Asks for the cache line holding frame + MVoice::prefetchFrames of data,
    when that frame is one of the limit frames data holds. */
template <typename Sample, int channels>
inline void prefetchAhead (const Sample* data, uint64_t frame, uint64_t limit)
{
    const uint64_t ahead = frame + static_cast<uint64_t> (MVoice::prefetchFrames);
    if (ahead < limit)
        __builtin_prefetch (data + ahead * channels);
}
} // namespace mvoice

inline void MVoice::advanceEnvelope()
{
    if (zone == nullptr)
        return;

    if (releasing)
    {
        const float releaseCoefficient = mrecord::load (zone->releaseCoefficient);
        if (releaseCoefficient == 0.0f)
        {
            envelope = 0.0f;
        }
        else
        {
            const float c = (pending || fastRelease) ? mvoice::fastReleaseCoefficient : releaseCoefficient;
            envelope += (mvoice::releaseGoal - envelope) * c;
        }
        if (envelope <= 0.0f)
            finish();
    }
    else if (attacking)
    {
        envelope += (mvoice::attackGoal - envelope) * mrecord::load (zone->attackCoefficient);
        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attacking = false;
        }
    }
    else if (const float decay = mrecord::load (zone->decayCoefficient); decay != 0.0f)
    {
        envelope += (mrecord::load (zone->sustainLevel) - envelope) * decay;
    }
}

inline bool MVoice::shapeFrame (float l, float r, float& left, float& right)
{
    advanceEnvelope();
    // The zone's gains may change under a sounding voice (group level or pan
    // from another thread): read every sample, reached by a short ramp.
    const MZone& z = *zone;
    const float zoneGain = mrecord::load (z.gain);
    const double targetLeft = zoneGain * mrecord::load (z.leftGain) * velocityGain;
    const double targetRight = zoneGain * mrecord::load (z.rightGain) * velocityGain;
    gainLeft = rampToward (gainLeft, targetLeft, mvoice::gainStep);
    gainRight = rampToward (gainRight, targetRight, mvoice::gainStep);
    left = static_cast<float> (l * envelope * gainLeft);
    right = static_cast<float> (r * envelope * gainRight);

    bool pitchInRange = true;
    if (glideTime > 0.0f)
    {
        if (std::abs (glideStep) > std::abs (glideTarget - glideRatio))
            glideRatio = glideTarget;
        else
            glideRatio += glideStep;
        pitchInRange = updateIncrement();
    }
    else if (instrument.isPitchGliding() || instrument.getLfoDepth() > 0.0f)
    {
        pitchInRange = updateIncrement();
    }
    if (! pitchInRange)
    {
        finish();
        return active;   // only a waiting note that finish() started is still active
    }

    // Every looping mode wraps here, as streaming unrolls every looping mode. A
    // step longer than the loop itself still lands inside it.
    const double next = position + increment;
    if (wraps && next - loopEndPosition >= 0.0)
    {
        const double excess = next - loopEndPosition;
        const double length = loopEndPosition - loopStartPosition;
        position = loopStartPosition + (excess < length ? excess : std::fmod (excess, length));
    }
    else
    {
        position = next;
    }

    if (! (position < endPosition))
        finish();

    return active;
}
