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

namespace mvector
{
/** Four floats in one register, for work on a frame's two sides at once. */
typedef float Floats __attribute__ ((vector_size (16)));
typedef int32_t Ints __attribute__ ((vector_size (16)));
typedef int16_t Shorts __attribute__ ((vector_size (16)));
typedef double Doubles __attribute__ ((vector_size (16)));

/** A constant for T: the float itself, or a vector with it in lanes 0
    and 1, the lanes a frame's two sides use. (Lanes 2 and 3 hold 0: a
    constant whose lanes differ is one load, not a load and a shuffle.) */
template <typename T>
constexpr T splat (float value)
{
    if constexpr (std::is_same_v<T, float>)
        return value;
    else
        return T { value, value, 0.0f, 0.0f };
}

/** Four consecutive stereo frames from any address, as [l0 r0 l1 r1] and
    [l2 r2 l3 r3]; int16 values as they are (not scaled). */
inline void loadFourFrames (const float* data, Floats& first, Floats& second)
{
    __builtin_memcpy (&first, data, sizeof (first));
    __builtin_memcpy (&second, data + 4, sizeof (second));
}

inline void loadFourFrames (const int16_t* data, Floats& first, Floats& second)
{
    Shorts v;
    __builtin_memcpy (&v, data, sizeof (v));
    // Each value paired with itself reads as a 32-bit word holding it in its
    // upper half; the arithmetic shift brings it down with its sign.
    const Ints low = reinterpret_cast<Ints> (__builtin_shufflevector (v, v, 0, 0, 1, 1, 2, 2, 3, 3)) >> 16;
    const Ints high = reinterpret_cast<Ints> (__builtin_shufflevector (v, v, 4, 4, 5, 5, 6, 6, 7, 7)) >> 16;
    first = __builtin_convertvector (low, Floats);
    second = __builtin_convertvector (high, Floats);
}
} // namespace mvector

/** Four-point interpolation between y0 (frac 0) and y1 (frac 1) in the
    MInterpolation mode given at compile time (0 linear, 1 Catmull-Rom, 2
    optimal 2x-oversampled 4-point 3rd-order); 0 for any other mode. Voices pick
    one of these once per note, so the mode costs no branch per sample. T is
    float, or a vector of floats (mvector::Floats) whose every lane is worked
    out with the same operations in the same order, so each lane equals the
    float result exactly. */
template <int mode, typename T>
inline T interpolate4 (T x, T ym1, T y0, T y1, T y2)
{
    constexpr auto k = mvector::splat<T>;
    if constexpr (mode == 0)
    {
        (void) ym1;
        (void) y2;
        return (y1 - y0) * x + y0;
    }
    else if constexpr (mode == 1)
    {
        const T c1 = k (0.5f) * (y1 - ym1);
        const T c2 = ym1 - k (2.5f) * y0 + k (2.0f) * y1 - k (0.5f) * y2;
        const T c3 = k (1.5f) * (y0 - y1) + k (0.5f) * (y2 - ym1);
        return ((c3 * x + c2) * x + c1) * x + y0;
    }
    else if constexpr (mode == 2)
    {
        const T z = x - k (0.5f);
        const T even1 = y0 + y1, odd1 = y1 - y0;
        const T even2 = ym1 + y2, odd2 = y2 - ym1;
        const T c0 = even1 * k (0.45868972f) + even2 * k (0.04131402f);
        const T c1 = odd1 * k (0.48068026f) + odd2 * k (0.17577925f);
        const T c2 = even1 * k (-0.246185f) + even2 * k (0.24614027f);
        const T c3 = odd1 * k (-0.36030924f) + odd2 * k (0.10174986f);
        return ((c3 * z + c2) * z + c1) * z + c0;
    }
    else
    {
        (void) x;
        (void) ym1;
        (void) y0;
        (void) y1;
        (void) y2;
        return T {};
    }
}

/** The same with the mode chosen at run time. */
inline float interpolate4 (float x, float ym1, float y0, float y1, float y2, int mode)
{
    switch (mode)
    {
        case 0: return interpolate4<0> (x, ym1, y0, y1, y2);
        case 1: return interpolate4<1> (x, ym1, y0, y1, y2);
        case 2: return interpolate4<2> (x, ym1, y0, y1, y2);
        default: return 0.0f;
    }
}


/** Interpolates the frame between the second and third of four consecutive
    interleaved frames at data (int16 values scaled by 2^-15, or floats), for one
    or two channels, in a compile-time MInterpolation mode. Lanes 0 and 1 of
    the result are the left and right values; a mono frame gives its value to
    both. */
template <typename Sample, int channels, int mode>
inline mvector::Floats interpolateFrame (const Sample* data, float f)
{
    constexpr float scale = std::is_same_v<Sample, int16_t> ? 1.0f / 32768.0f : 1.0f;
    if constexpr (channels == 2)
    {
        // Both sides at once, one per lane: the four frames are the vectors
        // [l0 r0 l1 r1] and [l2 r2 l3 r3]; lanes 2 and 3 of the points go unused.
        mvector::Floats first, second;
        mvector::loadFourFrames (data, first, second);
        first *= scale;
        second *= scale;
        const mvector::Floats y0 = __builtin_shufflevector (first, first, 2, 3, 2, 3);
        const mvector::Floats y2 = __builtin_shufflevector (second, second, 2, 3, 2, 3);
        const mvector::Floats x = { f, f, f, f };
        return interpolate4<mode> (x, first, y0, second, y2);
    }
    else
    {
        const float y0 = static_cast<float> (data[0]) * scale;
        const float y1 = static_cast<float> (data[1]) * scale;
        const float y2 = static_cast<float> (data[2]) * scale;
        const float y3 = static_cast<float> (data[3]) * scale;
        const float y = interpolate4<mode> (f, y0, y1, y2, y3);
        return mvector::Floats { y, y, 0.0f, 0.0f };
    }
}

/** The same as two values (a mono frame gives the same value to both sides). */
template <typename Sample, int channels, int mode>
inline void interpolateInterleaved (const Sample* data, float f, float& left, float& right)
{
    const mvector::Floats y = interpolateFrame<Sample, channels, mode> (data, f);
    left = y[0];
    right = y[1];
}

/** The same with the mode chosen at run time. */
template <typename Sample, int channels>
inline void interpolateInterleaved (const Sample* data, float f, int mode, float& left, float& right)
{
    switch (mode)
    {
        case 0: interpolateInterleaved<Sample, channels, 0> (data, f, left, right); return;
        case 1: interpolateInterleaved<Sample, channels, 1> (data, f, left, right); return;
        case 2: interpolateInterleaved<Sample, channels, 2> (data, f, left, right); return;
        default: left = right = 0.0f; return;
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
