// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

/** Sine LFO with a float phase in radians, 0 <= phase < 2 pi. */
class MSineOscillator
{
public:
    MSineOscillator() = default;

    /** Audio thread: the sine of the current phase, then one step. The wrap is bounded:
        one subtraction in the normal case, a remainder for steps of 2 pi or more. */
    float tick()
    {
        const float r = std::sin (phase);
        phase += increment;
        if (phase >= twoPi)
        {
            phase -= twoPi;
            if (phase >= twoPi)
                phase = wrap (phase);
        }
        return r;
    }

    void setFrequency (float hz);
    void setSampleRate (float rate);

    /** Audio thread: the phase steps of that many tick() calls, without the sines. */
    void skip (int steps)
    {
        for (int i = 0; i < steps; ++i)
        {
            phase += increment;
            if (phase >= twoPi)
            {
                phase -= twoPi;
                if (phase >= twoPi)
                    phase = wrap (phase);
            }
        }
    }

    float getFrequency() const { return frequency; }
    float getSampleRate() const { return sampleRate; }
    float getIncrement() const { return increment; }
    float getPhase() const { return phase; }

private:
    static float wrap (float value);
    void updateIncrement();

    float twoPi = 6.2831855f;         // 2 pi as float
    float frequency = 0.0f;            // Hz
    float phase = 0.0f;                // radians
    float sampleRate = 44100.0f;       // Hz
    float increment = 0.0f;            // radians per sample
};

/** Fractional delay line of the chorus. */
class MDelayLine
{
public:
    MDelayLine() = default;

    /** Allocates length zeroed samples (none for length <= 0) and then frees the
        old ones; when memory runs out the line stays as it was and false comes
        back. Not on the audio thread. */
    bool resize (int32_t newLength);
    void clear();
    void release();

    /** Audio thread: the sample delay samples behind the write position, linear
        between neighbours. Any delay reads inside the line. */
    float readInterpolated (float delay) const;

    /** Audio thread: stores x at the write position (reduced modulo the length first)
        and advances it. */
    void write (float x)
    {
        if (length <= 0)
            return;
        writePos %= length;
        data[static_cast<size_t> (writePos)] = x;
        writePos = (writePos + 1) % length;
    }

    /** Audio thread: moves the write position as that many writes would, writing
        nothing (the line holds only what is below hearing). Interpolated reads
        round by the position, so it must stay where writing would have left it. */
    void advance (int32_t samples)
    {
        if (length > 0)
            writePos = static_cast<int32_t> ((static_cast<int64_t> (writePos % length) + samples) % length);
    }

    int32_t getLength() const { return length; }
    int32_t getWritePos() const { return writePos; }

private:
    int32_t writePos = 0;
    int32_t length = 0;
    std::vector<float> data;
};

/** Stereo chorus: two swept fractional delays, each fed by the other channel's
    delayed sample. Its delays and LFO rates are times: the same sound at any rate. */
class MChorus
{
public:
    MChorus();

    /** Audio thread: one stereo sample, in place. */
    void process (float& left, float& right);

    /** Audio thread: time passing for samples the owner does not process (silent
        input, lines below hearing): the sweep moves on as process() would move it. */
    void skipSilence (int samples)
    {
        lfoLeft.skip (samples);
        lfoRight.skip (samples);
        lineLeft.advance (samples);
        lineRight.advance (samples);
    }

    /** Audio thread: the largest magnitude written to either line since the last call. */
    float takeLinePeak()
    {
        const float peak = linePeak;
        linePeak = 0.0f;
        return peak;
    }

    /** Lines made for a rate before the chorus takes them (makeLinesFor), so
        that a rate change that runs out of memory can change nothing. */
    struct Lines
    {
        MDelayLine left, right;
    };

    /** Zeroed lines of 0.1 s at the rate into `lines`, or none when the chorus's
        own already have that length; false when memory runs out. Allocates; not
        on the audio thread. */
    bool makeLinesFor (float rate, Lines& lines) const;

    /** Sizes the lines to 0.1 s at the rate (allocating only when that changes) and
        zeroes them; the LFOs keep their rates in Hz and their phases, and the sweep
        keeps its delays in milliseconds. A rate outside the block's limits, or one
        whose lines memory cannot hold, is refused (false) and changes nothing. Not
        on the audio thread: it may allocate. */
    bool setSampleRate (float rate);

    /** The same with lines made for this rate by makeLinesFor: allocates nothing. */
    bool setSampleRate (float rate, Lines&& lines);

    /** Audio thread: zeroes both lines, so nothing they held is heard again. */
    void clearLines()
    {
        lineLeft.clear();
        lineRight.clear();
    }

    /** Audio thread: the LFO rate of the left channel; the right one runs 1.2 times faster. */
    void setFrequency (float hz);
    void setModulation (float target) { modulation.setTargetValue (target); }
    void setMix (float target) { mix.setTargetValue (target); }
    /** The wet share ramp, one step a sample. */
    const juce::SmoothedValue<float>& getMixRamp() const { return mix; }

    /** Frees both lines; the chorus outputs its dry share until setSampleRate. */
    void release();

    float getDelayLeft() const { return delayLeft; }
    float getDelayRight() const { return delayRight; }
    const MSineOscillator& getLfoLeft() const { return lfoLeft; }
    const MSineOscillator& getLfoRight() const { return lfoRight; }
    const MDelayLine& getLineLeft() const { return lineLeft; }
    const MDelayLine& getLineRight() const { return lineRight; }

private:
    juce::SmoothedValue<float> modulation;
    juce::SmoothedValue<float> mix;
    float depth = 0.5f;        // scales the base delays of 200 (left) and 220 (right) samples
    float feedback = 0.45f;    // cross feedback
    float delayLeft = 0.0f, delayRight = 0.0f;   // samples
    float samplesPerReference = 1.0f;            // the rate over 44.1 kHz, at which the sweep is given in samples
    float linePeak = 0.0f;
    MSineOscillator lfoLeft, lfoRight;
    MDelayLine lineLeft, lineRight;
};
