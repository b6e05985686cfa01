// SPDX-License-Identifier: GPL-3.0-or-later
// Shared helpers of the effects tests: a settings record with the effect defaults
// an instrument gets, and reproducible noise.
#pragma once

#include "effects/MEffects.h"
#include "engine/MRecords.h"

#include <cstdint>
#include <cstring>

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
} // namespace fxtest
