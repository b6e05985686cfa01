// SPDX-License-Identifier: GPL-3.0-or-later
// MChorus with its MDelayLine and MSineOscillator.
#include "effects/MChorus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Silence is fed through for the given number of samples to advance the chorus's state without
// adding input.
void settle (MChorus& chorus, int samples)
{
    for (int n = 0; n < samples; ++n)
    {
        float l = 0.0f, r = 0.0f;
        chorus.process (l, r);
    }
}

TEST (Chorus, MixZeroPassesTheInputWhileTheLinesFill)
{
    MChorus chorus;
    // With the mix at zero, the output must equal the input exactly while the impulse is still
    // written into the lines.
    chorus.setMix (0.0f);
    settle (chorus, 441);

    float l = 1.0f, r = -0.5f;
    chorus.process (l, r);
    EXPECT_EQ (l, 1.0f);
    EXPECT_EQ (r, -0.5f);

    // The impulse went into the lines: it is heard once the mix opens again.
    chorus.setMix (1.0f);
    // 400 samples is longer than the base delays, about 100 and 110 samples, so the buried impulse
    // should reach the output within the loop.
    float heard = 0.0f;
    for (int n = 0; n < 400; ++n)
    {
        float a = 0.0f, b = 0.0f;
        chorus.process (a, b);
        heard = std::max (heard, std::fabs (a));
    }
    EXPECT_GT (heard, 0.0f);
}

TEST (Chorus, ModulationZeroGivesTheBaseDelays)
{
    MChorus chorus;
    // With no modulation, every sample must show the same delay. The expected values are computed
    // in double and rounded to float, so the getter must give that exact float.
    chorus.setModulation (0.0f);
    settle (chorus, 441);
    for (int n = 0; n < 1000; ++n)
    {
        settle (chorus, 1);
        ASSERT_EQ (chorus.getDelayLeft(), static_cast<float> (100.0 + 0.002)) << "sample " << n;
        ASSERT_EQ (chorus.getDelayRight(), static_cast<float> (110.0 + 0.0015)) << "sample " << n;
    }
}

TEST (Chorus, FullModulationSweepsTwoHundredSamples)
{
    MChorus chorus;
    chorus.setModulation (1.0f);
    settle (chorus, 441);
    // These sentinels are replaced on the first sample.
    float lowest = 1e9f, highest = -1e9f;
    for (int n = 0; n < 70000; ++n)   // more than one period of the 0.7 Hz LFO
    {
        settle (chorus, 1);
        lowest = std::min (lowest, chorus.getDelayLeft());
        highest = std::max (highest, chorus.getDelayLeft());
    }
    // Full modulation must move the left delay from about 101 to 301 samples, a span of 200 above
    // the 100-sample base.
    EXPECT_NEAR (lowest, 101.002f, 1e-3f);
    EXPECT_NEAR (highest, 301.002f, 1e-3f);
}

TEST (Chorus, SampleRateSizesLinesAndKeepsTheLfoRates)
{
    MChorus chorus;
    // The frequency is set before the rate so the test can check that a rate change keeps it.
    chorus.setFrequency (3.0f);
    ASSERT_TRUE (chorus.setSampleRate (48000.0f));
    // At 48 kHz, 4800 samples is 0.1 s of line on each side.
    EXPECT_EQ (chorus.getLineLeft().getLength(), 4800);
    EXPECT_EQ (chorus.getLineRight().getLength(), 4800);
    EXPECT_EQ (chorus.getLfoLeft().getFrequency(), 3.0f);
    // The right LFO must run at 1.2 times the left one.
    EXPECT_EQ (chorus.getLfoRight().getFrequency(), 3.0f * 1.2f);
    EXPECT_EQ (chorus.getLfoLeft().getSampleRate(), 48000.0f);
    EXPECT_EQ (chorus.getDelayLeft(), 0.0f);

    // Zero, very low, negative, NaN and very high rates must each be refused, leaving the line
    // length and the LFO rate from the last accepted call.
    for (float bad : { 0.0f, 5.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN(), 1.0e9f })
    {
        EXPECT_FALSE (chorus.setSampleRate (bad)) << bad;
        EXPECT_EQ (chorus.getLineLeft().getLength(), 4800) << bad;
        EXPECT_EQ (chorus.getLfoLeft().getSampleRate(), 48000.0f) << bad;
    }
}

TEST (Chorus, ExtremeSettingsStayBoundedAndFinite)
{
    // Each row gets a fresh chorus pushed far past musical settings, including negative and
    // infinite values; the output must stay finite.
    struct Row { const char* label; float frequency; float modulation; };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Row> rows = {
        { "huge frequency", 1.0e30f, 0.5f }, { "huge modulation", 0.5f, 1.0e30f },
        { "both huge", 3.0e38f, 3.0e38f }, { "negative", -1.0e20f, -1.0e20f },
        { "infinite frequency", inf, 0.5f },
    };
    for (const Row& row : rows)
    {
        MChorus chorus;
        chorus.setFrequency (row.frequency);
        chorus.setModulation (row.modulation);
        chorus.setMix (1.0f);
        for (int n = 0; n < 2000; ++n)
        {
            float l = std::sin (0.01f * n), r = std::cos (0.01f * n);
            chorus.process (l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << row.label << " sample " << n;
        }
        // The LFO phase must stay in [0, 2π), where 6.2831855f is 2π rounded to float.
        EXPECT_GE (chorus.getLfoLeft().getPhase(), 0.0f) << row.label;
        EXPECT_LT (chorus.getLfoLeft().getPhase(), 6.2831855f) << row.label;
    }
}

TEST (DelayLine, ReadsWholeAndFractionalDelays)
{
    MDelayLine line;
    line.resize (1000);
    for (int i = 0; i < 1000; ++i)
        line.write (static_cast<float> (i * i));   // data[i] = i^2; the position is back at 0

    struct Row { const char* label; float delay; float expected; };
    // After 1000 writes the position is back at 0, so delay d reads data[(1000 - d) mod 1000]: 100
    // reads data[900], 2100 wraps to data[900], -5 reads data[5] = 25. Fractions blend linearly
    // toward the older entry; 0.5 mixes data[999] with data[0] = 0.
    const std::vector<Row> rows = {
        { "whole delay reads the sample", 100.0f, 900.0f * 900.0f },
        { "half averages two neighbours", 100.5f, (899.0f * 899.0f + 900.0f * 900.0f) * 0.5f },
        { "quarter", 10.25f, 990.0f * 990.0f + (989.0f * 989.0f - 990.0f * 990.0f) * 0.25f },
        { "last to first neighbour", 0.5f, 999.0f * 999.0f * 0.5f },
        { "a whole line back", 1000.0f, 0.0f },
        { "more than a line back", 2100.0f, 900.0f * 900.0f },
        { "negative delay reads ahead", -5.0f, 25.0f },
    };
    for (const Row& row : rows)
        EXPECT_FLOAT_EQ (line.readInterpolated (row.delay), row.expected) << row.label;

    // Delays of any size read inside the line.
    for (float delay : { 1.0e9f, -3.0e38f, 3.0e38f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity() })
    {
        // Bounds of 0 and 999² are the smallest and largest stored values, so any read that stays
        // in the line and interpolates between two entries lands inside them.
        const float v = line.readInterpolated (delay);
        EXPECT_TRUE (v >= 0.0f && v <= 999.0f * 999.0f) << delay;
    }

    // A line that was never resized must read 0. Writing to it only has to return.
    MDelayLine empty;
    EXPECT_EQ (empty.readInterpolated (10.0f), 0.0f);
    empty.write (1.0f);
}

TEST (SineOscillator, FrequencyByZeroCrossings)
{
    struct Row { float hz; float rate; };
    const std::vector<Row> rows = { { 0.7f, 44100.0f }, { 0.9f, 48000.0f }, { 5.0f, 48000.0f },
                                    { 20.0f, 1000.0f }, { 440.0f, 96000.0f } };
    for (const Row& row : rows)
    {
        MSineOscillator osc;
        osc.setSampleRate (row.rate);
        osc.setFrequency (row.hz);
        // Ten seconds of samples makes the count of upward crossings per second a frequency in Hz.
        const int samples = static_cast<int> (row.rate * 10.0f);
        int crossings = 0;
        // The first tick seeds previous, so pairs are compared from the second sample on.
        float previous = osc.tick();
        for (int n = 1; n < samples; ++n)
        {
            const float v = osc.tick();
            // Only upward crossings count, which is one per period.
            crossings += (previous < 0.0f && v >= 0.0f) ? 1 : 0;
            previous = v;
        }
        // The tolerance is the larger of 0.1 Hz and 1 %, so slow LFOs are not judged on a crossing
        // or two.
        EXPECT_NEAR (crossings / 10.0f, row.hz, std::max (0.1f, row.hz * 0.01f)) << row.hz << " Hz at " << row.rate;
    }
}
} // namespace
