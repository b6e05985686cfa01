// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the effects tests: a settings record with the effect defaults
// an instrument gets, and reproducible noise.
#pragma once

#include "effects/MEffects.h"
#include "engine/MRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fxtest
{
/** All zero, then the effect fields' defaults of a new instrument; every stage off. */
inline MInstrumentSettings defaultSettings()
{
    MInstrumentSettings s;
    std::memset (&s, 0, sizeof (s));
    resetEffectSettings (s);
    return s;
}

/** Uniform noise in -amplitude..amplitude from a fixed seed. */
class Noise
{
public:
    explicit Noise (uint32_t seed = 12345u, float amplitude = 0.5f) : state (seed), scale (amplitude / 2147483648.0f) {}

    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float> (static_cast<int32_t> (state)) * scale;
    }

private:
    uint32_t state;
    float scale;
};

/** A stereo signal, each channel its own vector. */
struct Stereo
{
    std::vector<float> left, right;
};

/** Silence of the given length. */
inline Stereo silence (size_t samples) { return { std::vector<float> (samples), std::vector<float> (samples) }; }

/** A sine of hz at rate on both channels. */
inline Stereo sine (size_t samples, double hz, double rate, float amplitude)
{
    Stereo s = silence (samples);
    for (size_t n = 0; n < samples; ++n)
        s.left[n] = s.right[n] = amplitude * static_cast<float> (std::sin (2.0 * M_PI * hz * static_cast<double> (n) / rate));
    return s;
}

/** Runs samples from..to of the signal through the block in place, in host-sized runs. */
inline void processInBlocks (MEffects& fx, Stereo& signal, size_t from, size_t to, int block = 512)
{
    for (size_t at = from; at < to;)
    {
        const auto n = static_cast<int> (std::min<size_t> (static_cast<size_t> (block), to - at));
        fx.processRun (signal.left.data() + at, signal.right.data() + at, n);
        at += static_cast<size_t> (n);
    }
}
} // namespace fxtest
