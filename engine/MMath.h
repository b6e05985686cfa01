// SPDX-License-Identifier: GPL-3.0-or-later
// Small numeric building blocks of the engine. Everything here may run on the
// audio thread, per sample: table lookups, no allocation, no locks.
#pragma once

#include <cstdint>
#include <type_traits>

/** Frequency ratio of s semitones. One table read within +-24 semitones
    (whole cents, truncated toward zero), the power function outside.
    A NaN interval is treated as no transposition. */
float semitonesToRatio (float semitones);

/** Pan gains of a position p from -1 (left) to 1 (right), clamped to that range:
    the near side keeps full gain, the far side falls to 0 at the other end.
    False, gains untouched, when p is not a number. */
inline bool panGains (float p, float& left, float& right)
{
    if (p != p)
        return false;
    p = p < -1.0f ? -1.0f : (p > 1.0f ? 1.0f : p);
    if (p <= 0.0f)
    {
        left = 1.0f;
        right = 1.0f + p;
    }
    else
    {
        right = 1.0f;
        left = 1.0f - p;
    }
    return true;
}

/** One step of a ramp toward target: the target itself when within step of it. */
template <typename T>
inline T rampToward (T current, T target, T step)
{
    const T distance = target - current;
    if (distance <= step && distance >= -step)
        return target;
    return current + (distance > 0 ? step : -step);
}

/** Linear gain of a level in dB. One table read within -60..0 dB
    (0.01 dB steps, truncated toward zero), the power function outside. */
float dbToGain (float dB);

/** Value 0..1 of a velocity curve: 0 Normal, 2 Strong, any other value Weak. */
float velocityCurveValue (int curve, uint8_t velocity);

/** Biquad coefficients b0, b1, b2, a1, a2, already divided by a0, for one of the
    nine MBiquadType designs. A type outside 0..8 gives a pass-through. */
void designBiquad (float out[5], int type, double frequency, double sampleRate, double q, double gainDb);

/** Four-point interpolation between y0 (frac 0) and y1 (frac 1) in an
    MInterpolation mode (0 linear, 1 Catmull-Rom, 2 optimal 2x-oversampled
    4-point 3rd-order); 0 for any other mode. Inline: every voice calls it per sample. */
inline float interpolate4 (float x, float ym1, float y0, float y1, float y2, int mode)
{
    switch (mode)
    {
        case 0:
            return (y1 - y0) * x + y0;

        case 1:
        {
            const float c1 = 0.5f * (y1 - ym1);
            const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym1);
            return ((c3 * x + c2) * x + c1) * x + y0;
        }

        case 2:
        {
            const float z = x - 0.5f;
            const float even1 = y0 + y1, odd1 = y1 - y0;
            const float even2 = ym1 + y2, odd2 = y2 - ym1;
            const float c0 = even1 * 0.45868972f + even2 * 0.04131402f;
            const float c1 = odd1 * 0.48068026f + odd2 * 0.17577925f;
            const float c2 = even1 * -0.246185f + even2 * 0.24614027f;
            const float c3 = odd1 * -0.36030924f + odd2 * 0.10174986f;
            return ((c3 * z + c2) * z + c1) * z + c0;
        }

        default:
            return 0.0f;
    }
}

/** Interpolates the frame between the second and third of four consecutive
    interleaved frames at data (int16 values scaled by 2^-15, or floats), for one
    or two channels; a mono frame gives the same value to both sides. */
template <typename Sample, int channels>
inline void interpolateInterleaved (const Sample* data, float f, int mode, float& left, float& right)
{
    constexpr float scale = std::is_same_v<Sample, int16_t> ? 1.0f / 32768.0f : 1.0f;
    const float l0 = static_cast<float> (data[0]) * scale;
    const float l1 = static_cast<float> (data[channels]) * scale;
    const float l2 = static_cast<float> (data[2 * channels]) * scale;
    const float l3 = static_cast<float> (data[3 * channels]) * scale;
    left = interpolate4 (f, l0, l1, l2, l3, mode);
    if constexpr (channels == 1)
    {
        right = left;
    }
    else
    {
        const float r0 = static_cast<float> (data[1]) * scale;
        const float r1 = static_cast<float> (data[3]) * scale;
        const float r2 = static_cast<float> (data[5]) * scale;
        const float r3 = static_cast<float> (data[7]) * scale;
        right = interpolate4 (f, r0, r1, r2, r3, mode);
    }
}

namespace mtables
{
constexpr int centsTableSize = 4801;   // -2400..+2400 cents
constexpr int dbTableSize = 6001;      // -60..0 dB in 0.01 dB steps

/** The process-wide tables. They are filled before main() runs, so every
    caller (engine, window) may read them at any time, from any thread. */
const float* centsRatioTable();
const float* dbGainTable();
const float* velocityCurveTable (int curve);
} // namespace mtables
