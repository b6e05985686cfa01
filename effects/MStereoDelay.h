// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/MBiquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

/** Stereo echo: one line per channel with its own length, a common feedback, and
    a wet path through a low-pass and then a high-pass. The lines are allocated once,
    so changing a time never allocates. */
class MStereoDelay
{
public:
    /** Samples per line: 8 s at 192 kHz. */
    static constexpr int32_t lineSize = 1536000;

    MStereoDelay();

    /** The one rule from a time in seconds to a loop length: time x rate truncated
        toward zero, bounded to 0..lineSize so no rate can take a position off the line. */
    static int32_t lengthForTime (float seconds, float rate);

    /** Audio thread: one stereo sample. The inputs are left alone; the results are in
        getOutLeft() and getOutRight(). */
    void process (float inLeft, float inRight)
    {
        const float dL = lineLeft[writeLeft];
        const float dR = lineRight[writeRight];
        const float storedLeft = dL * feedback + inLeft;
        const float storedRight = dR * feedback + inRight;
        lineLeft[writeLeft] = storedLeft;
        ++writeLeft;
        lineRight[writeRight] = storedRight;
        ++writeRight;
        linePeak = std::max (linePeak, std::max (std::abs (storedLeft), std::abs (storedRight)));

        const float m = mix.getNextValue();
        const float wetL = highPass[0].processSample (lowPass[0].processSample (dL));
        const float wetR = highPass[1].processSample (lowPass[1].processSample (dR));
        outLeft = (1.0f - m) * inLeft + wetL * m;
        outRight = (1.0f - m) * inRight + wetR * m;

        if (writeLeft >= lengthLeft)
            writeLeft = 0;
        if (writeRight >= lengthRight)
            writeRight = 0;
    }

    /** Takes a time in seconds: above 8 s or not finite it is ignored (false); below 0
        it counts as 0. The length follows lengthForTime(). Audio thread. */
    bool setTimeLeft (float seconds, float rate) { return setTime (seconds, rate, timeLeft, lengthLeft); }
    bool setTimeRight (float seconds, float rate) { return setTime (seconds, rate, timeRight, lengthRight); }

    void setFeedback (float newFeedback) { feedback = newFeedback; }
    void setMix (float target) { mix.setTargetValue (target); }

    /** Zero-fills both lines, restarts both positions and outputs and clears the wet filters. */
    void clear();

    /** Designs the wet path for a rate: 150 Hz high-pass and 12 kHz low-pass (capped below Nyquist). */
    void designFilters (double rate);

    /** Re-times the mix ramp to 10 ms at a rate and stops it at its target. */
    void retimeMix (double rate);

    /** Audio thread: the largest magnitude written to either line since the last
        call. Once a whole line's length of writes stays below a level, so does
        everything the lines hold. */
    float takeLinePeak()
    {
        const float peak = linePeak;
        linePeak = 0.0f;
        return peak;
    }

    float getOutLeft() const { return outLeft; }
    float getOutRight() const { return outRight; }
    int32_t getLengthLeft() const { return lengthLeft; }
    int32_t getLengthRight() const { return lengthRight; }
    float getTimeLeft() const { return timeLeft; }
    float getTimeRight() const { return timeRight; }
    float getFeedback() const { return feedback; }
    const MBiquad& getLowPass (int channel) const { return lowPass[channel]; }
    const MBiquad& getHighPass (int channel) const { return highPass[channel]; }

private:
    static bool setTime (float seconds, float rate, float& time, int32_t& length);

    int32_t writeLeft = 0, writeRight = 0;
    int32_t lengthLeft = 0, lengthRight = 0;
    float outLeft = 0.0f, outRight = 0.0f;
    float linePeak = 0.0f;
    float timeLeft = 0.0f, timeRight = 0.0f;
    float feedback = 0.0f;
    juce::SmoothedValue<float> mix;
    std::unique_ptr<float[]> lineLeft, lineRight;
    MBiquad highPass[2];
    MBiquad lowPass[2];
};
