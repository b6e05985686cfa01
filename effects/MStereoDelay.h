// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/MBiquad.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

/** Stereo echo: one line per channel, read at its own time behind a common write
    position, a common feedback, and a wet path through a low-pass and then a
    high-pass. Each line is a ring holding the longest time
    (effectlimits::maxDelayTime) at the rate it was prepared for: the lines are
    allocated at construction (for 44.1 kHz) and again by prepare() when the rate
    changes, so changing a time never allocates.

    What a channel plays is always its input of exactly its time ago (fed back),
    or silence: a time made longer reads what was written that long ago, and a
    line emptied (clear(), forget()) plays nothing older than what was written
    since. Emptying costs nothing: it only restarts the count of samples written,
    and a read further back than that count reads silence.

    Threads: process() and the setters run on the audio thread; construction and
    prepare() on whichever thread applies a rate (a host's, or the load thread
    for a rate set during a load) while the audio thread does not process. */
class MStereoDelay
{
public:
    /** The rate the lines are sized for until the first prepare(). */
    static constexpr double initialRate = 44100.0;

    MStereoDelay();

    /** Samples per line for a rate: the longest time at that rate, rounded up. */
    static int32_t lineCapacityFor (double rate);

    /** The one rule from a time in seconds to a length in samples: time x rate
        truncated toward zero, bounded to 0..getLineCapacity() so no rate can
        reach past the line. A length of 0 delays by one sample, like 1. */
    int32_t lengthForTime (float seconds, float rate) const;

    /** Audio thread: one stereo sample. The inputs are left alone; the results are in
        getOutLeft() and getOutRight(). */
    void process (float inLeft, float inRight)
    {
        const float dL = readBack (lineLeft.get(), lengthLeft);
        const float dR = readBack (lineRight.get(), lengthRight);
        const float storedLeft = dL * feedback + inLeft;
        const float storedRight = dR * feedback + inRight;
        lineLeft[writePos] = storedLeft;
        lineRight[writePos] = storedRight;
        writePos = writePos + 1 == lineCapacity ? 0 : writePos + 1;
        if (written < lineCapacity)
            ++written;
        linePeak = std::max (linePeak, std::max (std::abs (storedLeft), std::abs (storedRight)));

        const float m = mix.getNextValue();
        const float wetL = highPass[0].processSample (lowPass[0].processSample (dL));
        const float wetR = highPass[1].processSample (lowPass[1].processSample (dR));
        outLeft = (1.0f - m) * inLeft + wetL * m;
        outRight = (1.0f - m) * inRight + wetR * m;
    }

    /** Takes a time in seconds: above 8 s or not finite it is ignored (false); below 0
        it counts as 0. The length follows lengthForTime(). Audio thread. */
    bool setTimeLeft (float seconds, float rate) { return setTime (seconds, rate, timeLeft, lengthLeft); }
    bool setTimeRight (float seconds, float rate) { return setTime (seconds, rate, timeRight, lengthRight); }

    void setFeedback (float newFeedback) { feedback = newFeedback; }
    void setMix (float target) { mix.setTargetValue (target); }
    /** The wet share ramp, one step a sample. */
    const juce::SmoothedValue<float>& getMixRamp() const { return mix; }

    /** Empties both lines (nothing written before is heard again), restarts the
        write position and the outputs and clears the wet filters. Costs the same
        whatever the lines hold: the audio thread may call it. */
    void clear();

    /** Audio thread: empties both lines and clears the wet filters, as clear(),
        keeping the write position. */
    void forget();

    /** Sizes both lines for a rate (allocating only when their size changes),
        works the lengths out again from the times in seconds at that rate, then
        clear(). If memory runs out the old lines stay, and the lengths are bounded
        to them. Not on the audio thread. */
    void prepare (double rate);

    /** Lines made for a rate before the delay takes them (makeLinesFor), so that
        a rate change that runs out of memory can change nothing. */
    struct Lines
    {
        std::unique_ptr<float[]> left, right;
        int32_t capacity = 0;
    };

    /** Zeroed lines for a rate into `lines`, or none when the delay's own
        already have that size; false when memory runs out. Allocates; not on
        the audio thread. */
    bool makeLinesFor (double rate, Lines& lines) const;

    /** prepare() with lines made for this rate by makeLinesFor (none: the
        delay's own fit it): allocates nothing. */
    void prepare (double rate, Lines&& lines);

    /** Designs the wet path for a rate: 150 Hz high-pass and 12 kHz low-pass (capped below Nyquist). */
    void designFilters (double rate);

    /** Re-times the mix ramp to 10 ms at a rate and stops it at its target. */
    void retimeMix (double rate);

    /** Audio thread: the largest magnitude written to either line since the last
        call. Once a whole time's worth of writes stays below a level, so does
        everything a channel can play at that time. */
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
    /** What a line wrote `length` samples ago (at least 1), or silence when
        that is further back than anything written since it was emptied. */
    float readBack (const float* line, int32_t length) const
    {
        const int32_t span = length > 0 ? length : 1;
        if (span > written)
            return 0.0f;
        const int32_t i = writePos - span;
        return line[i < 0 ? i + lineCapacity : i];
    }

    int32_t writePos = 0;                      // where the next sample of both lines goes
    int32_t written = 0;                       // samples written since the lines were emptied, up to the capacity
    int32_t lengthLeft = 0, lengthRight = 0;   // time x rate, as set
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
