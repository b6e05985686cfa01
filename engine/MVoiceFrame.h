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
#include <type_traits>

namespace mvoice
{
// The envelope segments aim past their goals so that each arrives after about
// one time constant: 1/0.63 above the peak, and as far below silence.
constexpr float attackGoal = 1.5873016f;
constexpr float releaseGoal = -0.5873016f;
// Fast release of a killed or stolen voice: full level to silence in about 44 samples.
constexpr float fastReleaseCoefficient = 0.02242f;
constexpr double gainStep = 0.01;

inline uint32_t bitsOf (float value)
{
    uint32_t bits;
    __builtin_memcpy (&bits, &value, sizeof (bits));
    return bits;
}

/** Asks for the cache line MVoice::prefetchFrames frames after first. The
    address is integer arithmetic, never a pointer beyond the data: a
    prefetch past the end of the memory does nothing. */
template <typename Sample, int channels>
inline void prefetchAhead (const Sample* first)
{
    constexpr uintptr_t bytes = static_cast<uintptr_t> (MVoice::prefetchFrames) * channels * sizeof (Sample);
    __builtin_prefetch (reinterpret_cast<const void*> (reinterpret_cast<uintptr_t> (first) + bytes));
}

/** The frame at a whole position: the second of four interleaved points, as
    stored (no interpolator is asked; some do not pass through their points). */
template <typename Sample, int channels>
inline mvector::Floats wholeFrame (const Sample* first)
{
    constexpr float scale = std::is_same_v<Sample, int16_t> ? 1.0f / 32768.0f : 1.0f;
    const float l = static_cast<float> (first[channels]) * scale;
    const float r = channels == 1 ? l : static_cast<float> (first[channels + 1]) * scale;
    return mvector::Floats { l, r, 0.0f, 0.0f };
}

inline bool unlikely (bool condition) { return __builtin_expect (condition, false); }
} // namespace mvoice

inline void MVoice::advanceEnvelope()
{
    if (zone == nullptr)
        return;
    advanceEnvelopeOf (*zone);
}

inline void MVoice::advanceEnvelopeOf (const MZone& z)
{
    if (mvoice::unlikely (releasing))
    {
        // A kill, steal or choke fades over the same short time whatever the
        // zone's own release; only a plain release of length 0 cuts at once.
        const float c = (pending || fastRelease) ? mvoice::fastReleaseCoefficient : mrecord::load (z.releaseCoefficient);
        if (c == 0.0f)
            envelope = 0.0f;
        else
            envelope += (mvoice::releaseGoal - envelope) * c;
        if (envelope <= 0.0f)
            finish();
    }
    else if (mvoice::unlikely (attacking))
    {
        envelope += (mvoice::attackGoal - envelope) * mrecord::load (z.attackCoefficient);
        if (envelope > 1.0f)
        {
            envelope = 1.0f;
            attacking = releaseAfter > 0;
        }
        // A note released while it waited for its voice sounds as long as it
        // was held, then releases.
        if (mvoice::unlikely (releaseAfter > 0) && --releaseAfter == 0)
        {
            attacking = false;
            releasing = true;
        }
    }
    else if (const float decay = mrecord::load (z.decayCoefficient); decay != 0.0f)
    {
        envelope += (mrecord::load (z.sustainLevel) - envelope) * decay;
    }
}

inline bool MVoice::shapeFrame (mvector::Floats frame, float& left, float& right)
{
    using mvector::Doubles;
    using mvector::Floats;
    typedef int64_t Mask __attribute__ ((vector_size (16)));

    // The kernels run only for a voice with a zone; finish() in the envelope
    // step may start a waiting note on another zone, read after it.
    advanceEnvelopeOf (*zone);
    // The zone's gains may change under a sounding voice (group level or pan
    // from another thread): read every sample and reached by a short ramp,
    // both sides at once, each lane as rampToward does it. The targets are
    // made again only when a value changed, the ramp runs only until reached.
    const MZone& z = *zone;
    const float zoneGain = mrecord::load (z.gain);
    const float sideLeft = mrecord::load (z.leftGain);
    const float sideRight = mrecord::load (z.rightGain);
    const uint32_t seen[3] = { mvoice::bitsOf (zoneGain), mvoice::bitsOf (sideLeft), mvoice::bitsOf (sideRight) };
    if (mvoice::unlikely (! gainsKnown || seen[0] != seenGains[0] || seen[1] != seenGains[1] || seen[2] != seenGains[2]))
    {
        const Floats targets = mvector::splat<Floats> (zoneGain) * Floats { sideLeft, sideRight, 0.0f, 0.0f } * velocityGain;
        gainTargets = Doubles { targets[0], targets[1] };
        seenGains[0] = seen[0];
        seenGains[1] = seen[1];
        seenGains[2] = seen[2];
        gainsKnown = true;
        gainsReached = false;
    }
    if (mvoice::unlikely (! gainsReached))
    {
        const Doubles step = { mvoice::gainStep, mvoice::gainStep };
        const Doubles distance = gainTargets - gains;
        const Mask reached = (distance <= step) & (distance >= -step);
        const Doubles moved = gains + (distance > Doubles {} ? step : -step);
        gains = reached ? gainTargets : moved;
        // Equal only once assigned from the targets (never for a NaN target).
        gainsReached = gains[0] == gainTargets[0] && gains[1] == gainTargets[1];
    }

    const Floats shaped = frame * envelope;
    const Doubles out = Doubles { shaped[0], shaped[1] } * gains;
    left = static_cast<float> (out[0]);
    right = static_cast<float> (out[1]);

    bool pitchInRange = true;
    if (mvoice::unlikely (glideTime > 0.0f))
    {
        if (std::abs (glideStep) > std::abs (glideTarget - glideRatio))
            glideRatio = glideTarget;
        else
            glideRatio += glideStep;
        pitchInRange = updateIncrement();
    }
    else if (mvoice::unlikely (instrument.isPitchGliding() || instrument.getLfoDepth() > 0.0f))
    {
        pitchInRange = updateIncrement();
    }
    if (mvoice::unlikely (! pitchInRange))
    {
        finish();
        return active;   // only a waiting note that finish() started is still active
    }

    // Every looping mode wraps here, as streaming unrolls every looping mode. A
    // step longer than the loop itself still lands inside it. Below
    // plainStepLimit the step neither wraps nor ends the note.
    const double next = position + increment;
    if (next < plainStepLimit)
    {
        position = next;
        return active;
    }
    if (wraps && next - loopEndPosition >= 0.0)
    {
        const double excess = next - loopEndPosition;
        const double length = loopEndPosition - loopStartPosition;
        position = loopStartPosition + (excess < length ? excess : std::fmod (excess, length));
        if (mvoice::unlikely (! wrapped))
        {
            // From now on the frame before the loop start is the loop's last:
            // reads there leave the in-place path.
            wrapped = true;
            insideFirst = static_cast<uint64_t> (loopStartPosition) + 1;
            insideCount = insideLast >= insideFirst ? insideLast - insideFirst + 1 : 0;
        }
    }
    else
    {
        position = next;
    }

    if (! (position < endPosition))
        finish();

    return active;
}
