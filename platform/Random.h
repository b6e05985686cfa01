// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace platform
{
/** Largest value random() returns. */
constexpr int randomMax = 32767;

/** Process-wide pseudo-random generator for zone choice: seeded once by the
    first engine, then read on the audio thread. Lock-free; values in 0..randomMax. */
void seedRandom (uint32_t seed);
int random();
} // namespace platform
