// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/MBiquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

/** Stereo echo: one line per channel with its own length, a common feedback, and
    a wet path through a low-pass and then a high-pass. The lines hold the longest
    time (effectlimits::maxDelayTime) at the rate they were prepared for: they are
    allocated at construction (for 44.1 kHz) and again by prepare() when the rate
    changes, so changing a time never allocates.

    Threads: process() and the setters run on the audio thread; construction and
    prepare() on the host's thread while the audio thread does not process. */
class MStereoDelay
{
public:
    /** The rate the lines are sized for until the first prepare(). */
    static constexpr double initialRate = 44100.0;

    MStereoDelay();

    /** Samples per line for a rate: the longest time at that rate, rounded up. */
    static int32_t lineCapacityFor (double rate);

    /** The one rule from a time in seconds to a loop length: time x rate truncated
        toward zero, bounded to 0..getLineCapacity() so no rate can take a position
        off the line. */
    int32_t lengthForTime (float seconds, float rate) const;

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

    /** Sizes both lines for a rate (allocating only when their size changes), then
        clear(). Loop lengths computed at another rate stay, bounded to the new
        lines. If memory runs out the old lines stay, and the lengths are bounded
        to them. Not on the audio thread. */
    void prepare (double rate);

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
    int32_t getLineCapacity() const { return lineCapacity; }
    int32_t getLengthLeft() const { return lengthLeft; }
    int32_t getLengthRight() const { return lengthRight; }
    float getTimeLeft() const { return timeLeft; }
    float getTimeRight() const { return timeRight; }
    float getFeedback() const { return feedback; }
    const MBiquad& getLowPass (int channel) const { return lowPass[channel]; }
    const MBiquad& getHighPass (int channel) const { return highPass[channel]; }

private:
    bool setTime (float seconds, float rate, float& time, int32_t& length) const;

    int32_t writeLeft = 0, writeRight = 0;
    int32_t lengthLeft = 0, lengthRight = 0;
    float outLeft = 0.0f, outRight = 0.0f;
    float linePeak = 0.0f;
    float timeLeft = 0.0f, timeRight = 0.0f;
    float feedback = 0.0f;
    juce::SmoothedValue<float> mix;
    std::unique_ptr<float[]> lineLeft, lineRight;
    int32_t lineCapacity = 0;   // samples in each line
    MBiquad highPass[2];
    MBiquad lowPass[2];
};
