// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MMath.h"

#include "engine/MRecords.h"
#include "resources/VelocityCurves.h"

#include <cmath>

namespace
{
struct LookupTables
{
    float cents[mtables::centsTableSize];
    float db[mtables::dbTableSize];

    LookupTables()
    {
        // Entry i holds 2^((i - 2400) / 1200): entry 2400 is ratio 1, entry 0 is 0.25 and entry
        // 4800 is 4.
        for (int i = 0; i < mtables::centsTableSize; ++i)
            cents[i] = std::pow (2.0f, static_cast<float> (i - 2400) / 1200.0f);
        // Entry i is the gain of (i - 6000) / 100 dB, since 10^(dB / 20) = 10^((i - 6000) / 2000).
        // Entry 6000 is 1 and entry 0 is 0.001.
        for (int i = 0; i < mtables::dbTableSize; ++i)
            db[i] = std::pow (10.0f, static_cast<float> (i - 6000) / 2000.0f);
    }
};

const LookupTables& tables()
{
    // The function-local static is built once, and C++ makes its first initialisation thread-safe.
    static const LookupTables instance;
    return instance;
}

// Forces the tables to be built during static initialisation, not on the first
// audio-thread call.
const LookupTables& builtAtLoad = tables();
} // namespace

namespace mtables
{
const float* centsRatioTable() { return tables().cents; }
const float* dbGainTable() { return tables().db; }

const float* velocityCurveTable (int curve)
{
    if (curve == MVelocityCurve::Normal)
        return resources::velocityCurveNormal;
    if (curve == MVelocityCurve::Strong)
        return resources::velocityCurveStrong;
    return resources::velocityCurveWeak;
}
} // namespace mtables

float semitonesToRatio (float s)
{
    // The cents index truncates toward zero: s = -0.015 gives -1.5, then -1, then entry 2399. s =
    // 24 reads the last entry, 4800. NaN fails both comparisons and is caught below.
    if (s >= -24.0f && s <= 24.0f)
        return builtAtLoad.cents[2400 + static_cast<int> (100.0f * s)];
    if (std::isnan (s))
        return 1.0f;
    return std::pow (2.0f, s / 12.0f);
}

float dbToGain (float d)
{
    // d = -60 reads entry 0 and d = 0 reads entry 6000. NaN fails the range test, and pow returns
    // NaN for it.
    if (d >= -60.0f && d <= 0.0f)
        return builtAtLoad.db[6000 + static_cast<int> (100.0f * d)];
    return std::pow (10.0f, d / 20.0f);
}

float velocityCurveValue (int curve, uint8_t velocity)
{
    // The mask keeps the index within 0..127, so velocity 200 reads entry 72.
    return mtables::velocityCurveTable (curve)[velocity & 0x7f];
}

void designBiquad (float out[5], int type, double frequency, double sampleRate, double q, double gainDb)
{
    const double w0 = 6.283185307179586 * frequency / sampleRate;
    const double cs = std::cos (w0);
    const double sn = std::sin (w0);
    // alpha = sin(w0) / (2q) sets the bandwidth that every design below uses.
    const double alpha = sn / (2.0 * q);

    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

    // These types share one denominator. Types in the range not listed in the switch, AllPass
    // among them, take the default numerator, which mirrors the denominator.
    if (type >= MBiquadType::LowPass && type <= MBiquadType::AllPass)
    {
        a0 = 1.0 + alpha;
        a1 = -2.0 * cs;
        a2 = 1.0 - alpha;

        switch (type)
        {
            case MBiquadType::LowPass:       b0 = b2 = (1.0 - cs) / 2.0; b1 = 1.0 - cs; break;
            case MBiquadType::HighPass:      b0 = b2 = (1.0 + cs) / 2.0; b1 = -(1.0 + cs); break;
            case MBiquadType::BandPassSkirt: b0 = sn / 2.0; b1 = 0.0; b2 = -sn / 2.0; break;
            case MBiquadType::BandPassPeak:  b0 = alpha; b1 = 0.0; b2 = -alpha; break;
            case MBiquadType::Notch:         b0 = 1.0; b1 = -2.0 * cs; b2 = 1.0; break;
            default:                         b0 = 1.0 - alpha; b1 = -2.0 * cs; b2 = 1.0 + alpha; break;
        }

        // Dividing by a0 makes the stored form assume a0 = 1, which is why only five values are
        // written.
        out[0] = static_cast<float> (b0 / a0);
        out[1] = static_cast<float> (b1 / a0);
        out[2] = static_cast<float> (b2 / a0);
        out[3] = static_cast<float> (a1 / a0);
        out[4] = static_cast<float> (a2 / a0);
        return;
    }

    if (type >= MBiquadType::Peaking && type <= MBiquadType::HighShelf)
    {
        // A is the square root of the linear gain, 10^(gainDb / 40): 6 dB gives about 1.413. At 0
        // dB A = 1, so the Peaking numerator equals its denominator and the filter is flat.
        const double A = std::pow (10.0, gainDb / 40.0);
        // Since alpha = sn / (2q), this equals 2 * sqrt(A) * alpha.
        const double twoSqrtAAlpha = std::sqrt (A) / q * sn;

        if (type == MBiquadType::Peaking)
        {
            b0 = 1.0 + alpha * A;
            b1 = -2.0 * cs;
            b2 = 1.0 - alpha * A;
            a0 = 1.0 + alpha / A;
            a1 = -2.0 * cs;
            a2 = 1.0 - alpha / A;
        }
        else if (type == MBiquadType::LowShelf)
        {
            b0 = A * ((A + 1.0) - (A - 1.0) * cs + twoSqrtAAlpha);
            b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cs);
            b2 = A * ((A + 1.0) - (A - 1.0) * cs - twoSqrtAAlpha);
            a0 = (A + 1.0) + (A - 1.0) * cs + twoSqrtAAlpha;
            a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cs);
            a2 = (A + 1.0) + (A - 1.0) * cs - twoSqrtAAlpha;
        }
        else
        {
            b0 = A * ((A + 1.0) + (A - 1.0) * cs + twoSqrtAAlpha);
            b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cs);
            b2 = A * ((A + 1.0) + (A - 1.0) * cs - twoSqrtAAlpha);
            a0 = (A + 1.0) - (A - 1.0) * cs + twoSqrtAAlpha;
            a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cs);
            a2 = (A + 1.0) - (A - 1.0) * cs - twoSqrtAAlpha;
        }

        // These three designs divide in single precision.
        const float fa0 = static_cast<float> (a0);
        out[0] = static_cast<float> (b0) / fa0;
        out[1] = static_cast<float> (b1) / fa0;
        out[2] = static_cast<float> (b2) / fa0;
        out[3] = static_cast<float> (a1) / fa0;
        out[4] = static_cast<float> (a2) / fa0;
        return;
    }

    // No design exists for other types: pass the signal through.
    out[0] = 1.0f;
    // b0 = 1 with every other coefficient 0 makes each output sample equal its input.
    out[1] = out[2] = out[3] = out[4] = 0.0f;
}
