// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

/** The instrument LFO: a 256-entry wave table read with an 8.24 fixed-point
    phase (top 8 bits index the table, low 24 bits are the fraction) and linear
    interpolation. One wrap of the 32-bit phase is one cycle. */
class MLFO
{
public:
    static constexpr int tableSize = 256;

    MLFO();
    virtual ~MLFO() = default;

    /** Fills the table for an MLFOShape; other values keep the previous table. */
    void buildWavetable (int shape);

    /** Rate of the phase step; a rate of 0 or below (or NaN) means 44100 Hz.
        The step is worked out again for the LFO's rate in Hz, so the LFO keeps
        its speed in time whatever rate the host sets. */
    void setSampleRate (float rate);

    /** Phase step for a rate in Hz. Out-of-range rates from files are clamped to
        0..sampleRate/2 in double precision, so the unsigned step is always defined.
        Cheap enough for the audio thread (no allocation, no lock). */
    void setRate (float hz);

    /** Audio thread: the interpolated value at the current phase, then one step. */
    float tick()
    {
        const uint32_t p = phase;
        phase += increment;
        const uint32_t i = p >> 24;
        const float f = static_cast<float> (p & 0xFFFFFFu) * (1.0f / 16777216.0f);
        return (1.0f - f) * table[i] + f * table[i + 1];
    }

    /** Audio thread: takes a table worked out elsewhere (on a copy). */
    void setTable (const float* values)
    {
        for (int i = 0; i <= tableSize; ++i)
            table[i] = values[i];
    }

    /** True for the shapes buildWavetable knows. */
    static bool isKnownShape (int shape) { return shape >= 0 && shape <= 4; }

    float getSampleRate() const { return sampleRate; }
    uint32_t getIncrement() const { return increment; }
    uint32_t getPhase() const { return phase; }
    void setPhase (uint32_t newPhase) { phase = newPhase; }
    const float* getTable() const { return table; }

private:
    float sampleRate = 44100.0f;
    float rateHz = 0.0f;             // as last set: the step is worked out again from it at a new rate
    uint32_t phase = 0;
    uint32_t increment = 0;
    float table[tableSize + 1] {};   // one cycle plus a guard entry for the last segment
};
