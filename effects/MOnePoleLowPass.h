// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** First-order low-pass 1 / (1 + s / wa) by the bilinear transform, prewarped to
    its cutoff: the distortion's anti-alias filter at the oversampled rate. */
class MOnePoleLowPass
{
public:
    /** Designed for 22050 Hz at 44100 Hz, state cleared. */
    MOnePoleLowPass() { design (22050.0f, 44100.0f); }

    /** Designs for a cutoff and a rate in Hz and clears the state. */
    void design (float cutoff, float rate);

    /** Audio thread: one sample. */
    float process (float x)
    {
        const float y = b0 * x + b1 * x1 - a1 * y1;
        x1 = x;
        y1 = y;
        return y;
    }

    void clear() { x1 = y1 = 0.0f; }

    float getB0() const { return b0; }
    float getB1() const { return b1; }
    float getA1() const { return a1; }

private:
    float a0raw = 1.0f, a1raw = 0.0f, b0raw = 1.0f, b1raw = 1.0f;   // before normalising
    float b0 = 0.0f, b1 = 0.0f, a1 = 0.0f;
    float x1 = 0.0f, y1 = 0.0f;
};
