// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/MBiquad.h"

#include "effects/MEffectsLimits.h"
#include "engine/MRecords.h"

#include <algorithm>
#include <cmath>

// Returns false and changes nothing when the rate or Q is not positive and finite, or the
// frequency is not finite; a zero or negative frequency is clamped to 0, not refused.
bool MBiquad::design (int32_t newType, double newFrequency, double rate, double newQ, double newGainDb)
{
    if (! (rate > 0.0 && std::isfinite (rate)) || ! (newQ > 0.0 && std::isfinite (newQ))
        || ! std::isfinite (newFrequency))
        return false;

    // At or above Nyquist the cookbook's alpha turns negative and the poles leave the unit circle.
    const double cutoff = std::clamp (newFrequency, 0.0, rate * effectlimits::maxCutoffShare);

    // The capped cutoff is stored, so getFrequency() reports what was designed rather than what
    // was asked.
    frequency = static_cast<float> (cutoff);
    q = static_cast<float> (newQ);
    gainDb = static_cast<float> (newGainDb);
    type = newType;

    const double w0 = 2.0 * M_PI * cutoff / rate;
    alpha = std::sin (w0) / (2.0 * newQ);
    const double c = std::cos (w0);

    // Any other type takes b equal to a, so after normalising b0n = 1, b1n = a1n and b2n = a2n,
    // and the output equals the input.
    if (newType == MBiquadType::LowPass)
    {
        b0 = b2 = (1.0 - c) / 2.0;
        b1 = 1.0 - c;
    }
    else if (newType == MBiquadType::HighPass)
    {
        b0 = b2 = (1.0 + c) / 2.0;
        b1 = -(1.0 + c);
    }
    else
    {
        b0 = 1.0 + alpha;
        b1 = -2.0 * c;
        b2 = 1.0 - alpha;
    }
    a0 = 1.0 + alpha;
    a1 = -2.0 * c;
    a2 = 1.0 - alpha;

    // With the cutoff clamped, sin(w0) is at least 0, so a0 = 1 + alpha is at least 1 and never
    // zero.
    b0n = static_cast<float> (b0 / a0);
    b1n = static_cast<float> (b1 / a0);
    b2n = static_cast<float> (b2 / a0);
    a1n = static_cast<float> (a1 / a0);
    a2n = static_cast<float> (a2 / a0);
    return true;
}

void MBiquad::getCoefficients (float out[5]) const
{
    out[0] = b0n;
    out[1] = b1n;
    out[2] = b2n;
    out[3] = a1n;
    out[4] = a2n;
}
