// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

/** Second-order filter of the delay's wet path, designed by the audio-EQ cookbook
    (low-pass or high-pass). Direct form I in float; designs in double. */
class MBiquad
{
public:
    MBiquad() = default;

    /** Designs a MBiquadType::LowPass or MBiquadType::HighPass filter (any other type
        passes the signal through). The cutoff is capped below Nyquist, so every design
        is stable; a rate that is not positive and finite keeps the previous design.
        The state is kept. Any thread that owns the filter; not while it processes. */
    bool design (int32_t type, double frequency, double rate, double q, double gainDb);

    /** Audio thread: one sample. A filter never designed outputs 0. The sums and
        the state are double: the 150 Hz high-pass has its poles so close to 1 that
        float rounding, fed back, would come out at about -100 dB, and tell apart
        inputs that differ only in their last bits. */
    float processSample (float x)
    {
        const double in = x;
        const double y = x1 * b1n + in * b0n + x2 * b2n - y1 * a1n - y2 * a2n;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        return static_cast<float> (y);
    }

    void clear() { x1 = x2 = y1 = y2 = 0.0; }

    float getFrequency() const { return frequency; }
    int32_t getType() const { return type; }
    /** Normalised coefficients b0, b1, b2, a1, a2 (a0 = 1). */
    void getCoefficients (float out[5]) const;

private:
    float frequency = 0.0f;   // Hz, as designed (after the cap)
    float q = 0.0f;
    float gainDb = 0.0f;
    int32_t type = 1;
    double alpha = 0.0, a0 = 0.0, a1 = 0.0, a2 = 0.0, b0 = 0.0, b1 = 0.0, b2 = 0.0;
    float b0n = 0.0f, b1n = 0.0f, b2n = 0.0f, a1n = 0.0f, a2n = 0.0f;
    double y1 = 0.0, y2 = 0.0, x1 = 0.0, x2 = 0.0;
};
