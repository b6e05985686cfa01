// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MLFO.h"

#include "engine/MRecords.h"

#include <cmath>

MLFO::MLFO()
{
    // The table is filled before the first rate is set. With the default 44100 Hz, 3 Hz gives a
    // step of 3 * 256 / 44100 * 2^24, truncated to 292174.
    buildWavetable (MLFOShape::Triangle);
    setRate (3.0f);
}

void MLFO::buildWavetable (int shape)
{
    switch (shape)
    {
        case MLFOShape::Triangle:
            // Four 64-entry quarters: rise 0 to 1, fall 1 to 0, fall 0 to -1, rise -1 to 0. The
            // guard entry 256 repeats entry 0, so the last segment interpolates back to the start.
            for (int a = 0; a < 64; ++a)
            {
                table[a] = static_cast<float> (a) / 64.0f;
                table[64 + a] = static_cast<float> (64 - a) / 64.0f;
                table[128 + a] = static_cast<float> (-a) / 64.0f;
                table[192 + a] = static_cast<float> (a - 64) / 64.0f;
            }
            table[256] = 0.0f;
            break;

        case MLFOShape::Sin:
        {
            // 8 * atan(1) is 2π. The loop runs through 256, so the guard entry is sin(2π), close
            // to entry 0.
            const float twoPi = 8.0f * std::atan (1.0f);
            for (int i = 0; i <= 256; ++i)
                table[i] = std::sin (static_cast<float> (i) / 256.0f * twoPi);
            break;
        }

        case MLFOShape::Saw:
            // i / 255 reaches +1 exactly at entry 255. The guard of -1 makes the last segment drop
            // to the next cycle's start.
            for (int i = 0; i < 256; ++i)
                table[i] = static_cast<float> (i) / 255.0f * 2.0f - 1.0f;
            table[256] = -1.0f;
            break;

        case MLFOShape::Square:
            for (int i = 0; i < 256; ++i)
                table[i] = i < 128 ? 1.0f : -1.0f;
            table[256] = 1.0f;
            break;

        case MLFOShape::Exponent:
        {
            // Dividing exp(x) - 1 by e - 1 maps 0..1 onto 0..1, and * 2 - 1 then maps it onto
            // -1..1. The first half rises from -1 (b = 0) towards +1, the second starts at +1 and
            // falls back, and the guard closes on -1.
            const float c = static_cast<float> (M_E) - 1.0f;
            for (int b = 0; b < 128; ++b)
            {
                table[b] = (std::exp (static_cast<float> (b) / 128.0f) - 1.0f) / c * 2.0f - 1.0f;
                table[128 + b] = (std::exp (static_cast<float> (128 - b) / 128.0f) - 1.0f) / c * 2.0f - 1.0f;
            }
            table[256] = -1.0f;
            break;
        }

        default:
            break;
    }
}

void MLFO::setSampleRate (float rate)
{
    // Zero, negative, NaN or infinite rates fall back to 44100. The step is then rebuilt from the
    // stored rate in Hz.
    sampleRate = (rate > 0.0f && std::isfinite (rate)) ? rate : 44100.0f;
    setRate (rateHz);
}

void MLFO::setRate (float hz)
{
    rateHz = hz;
    double rate = static_cast<double> (hz);
    const double nyquist = static_cast<double> (sampleRate) / 2.0;
    if (! (rate > 0.0))
        rate = 0.0;            // negative and NaN rates stop the LFO
    else if (rate > nyquist)
        rate = nyquist;
    // The step is table entries per sample in 8.24 fixed point. The Nyquist clamp caps it at 128 *
    // 2^24 = 2^31, inside uint32_t, where an out-of-range conversion would be undefined.
    increment = static_cast<uint32_t> (rate * 256.0 / static_cast<double> (sampleRate) * 16777216.0);
}
