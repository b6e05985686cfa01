// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace resources
{
/** Entries in the distortion's saturation table. */
constexpr int waveshaperTableSize = 10001;

/** Entry j holds the y that solves x = y + 0.02 sinh(y / 0.026) for
    x = (j - 5000) / 1000, as the nearest float (see generate_waveshaper_table.py).
    The table is odd around entry 5000, which is 0. */
extern const float waveshaperTable[waveshaperTableSize];
} // namespace resources
