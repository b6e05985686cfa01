// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace resources
{
/** Samples in the cabinet's impulse response. */
constexpr int impulseResponseLength = 4352;

/** The rate the response is sampled at; the cabinet resamples it to any other. */
constexpr double impulseResponseRate = 44100.0;

/** The cabinet's impulse response at impulseResponseRate: 16-bit values over
    32768, peak 32364 / 32768 at sample 16, last non-zero sample 4273 (see
    generate_impulse_response.py). */
extern const float builtInImpulseResponse[impulseResponseLength];
} // namespace resources
