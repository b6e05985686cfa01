// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace resources
{
/** Velocity curves indexed by MIDI velocity 0..127 (see generate_velocity_curves.py). */
extern const float velocityCurveNormal[128];
extern const float velocityCurveWeak[128];
extern const float velocityCurveStrong[128];
} // namespace resources
