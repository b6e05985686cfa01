// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>

/** A stage's switch as the audio thread hears it: the stage's share g, from 0
    (off: its input passes untouched) to 1 (on: its own output), moving by a
    fixed step a sample whenever the switch is turned, so that switching never
    steps the output. At share g the stage is fed g x its input x, and the block
    gives (1 - g) x + g x what the stage gives, plus D g (1 - g) x for a stage
    that passes D x of its input as it is: its dry part moves straight from x to
    D x, and only what the stage adds fades in as g x g.

    Audio thread only (the effects block owns its switches), but for the
    block's prepare(), which sets and settles them while nothing processes. */
struct MStageSwitch
{
    float share = 0.0f;   // 0..1
    float step = 1.0f;    // per sample
    bool on = false;

    /** Steps of a switch that takes `seconds` at a rate (at least one). */
    void setTime (double seconds, double rate)
    {
        const double steps = seconds * rate;
        step = steps > 1.0 ? static_cast<float> (1.0 / steps) : 1.0f;
    }

    /** The share for the next sample, after one step toward where the switch is. */
    float next()
    {
        share = on ? std::min (1.0f, share + step) : std::max (0.0f, share - step);
        return share;
    }

    /** On and arrived: the stage's output is all there is. */
    bool isOn() const { return on && share == 1.0f; }
    /** Off and arrived: the stage is not heard and need not run. */
    bool isIdle() const { return ! on && share == 0.0f; }
    /** Jumps to where the switch is (while nothing is heard). */
    void settle() { share = on ? 1.0f : 0.0f; }
};
