// SPDX-License-Identifier: GPL-3.0-or-later
// The distortion role of MAmpStage and its anti-alias low-pass.
#include "effects/MAmpStage.h"
#include "effects/MOnePoleLowPass.h"
#include "resources/ImpulseResponse.h"
#include "resources/WaveshaperTable.h"
#include "tests/effects/EffectsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
constexpr float makeup = 6.2215986f;
constexpr float outputScale = 0.38f;

/** The four-point optimal 2x interpolation of the table at a drive filter output,
    written out from its published coefficients as the reference. */
double tableRead (double y)
{
    // The read position is a float, as in the stage, so whole positions read the entry itself.
    const float v = static_cast<float> (std::clamp (y, -4.5, 4.5));
    const float p = v * 1000.0f + 5000.0f;
    const int b = static_cast<int> (std::floor (p));
    const double f = static_cast<double> (p) - b;
    const float* t = resources::waveshaperTable;
    if (f == 0.0)
        return t[b];
    const double z = f - 0.5;
    const double e1 = t[b + 1] + t[b], o1 = t[b + 1] - t[b];
    const double e2 = t[b + 2] + t[b - 1], o2 = t[b + 2] - t[b - 1];
    const double c0 = e1 * 0.45868972 + e2 * 0.04131402;
    const double c1 = o1 * 0.48068026 + o2 * 0.17577925;
    const double c2 = e2 * 0.24614027 - e1 * 0.246185;
    const double c3 = o2 * 0.10174986 - o1 * 0.36030924;
    return ((c3 * z + c2) * z + c1) * z + c0;
}

/** |H(e^jw)| of a filter b0 + b1 z^-1 + b2 z^-2 over a0 + a1 z^-1 + a2 z^-2. */
double magnitude (double b0, double b1, double b2, double a0, double a1, double a2, double w)
{
    const std::complex<double> z1 = std::polar (1.0, -w);
    return std::abs ((b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1));
}

float runConstant (MAmpStage& unit, float c, int samples)
{
    float out = 0.0f;
    for (int n = 0; n < samples; ++n)
    {
        out = c;
        unit.processDistortion (out);
    }
    return out;
}

TEST (AmpStageDistortion, SilenceGivesExactlyZero)
{
    MAmpStage unit;
    for (int n = 0; n < 2000; ++n)
    {
        float x = 0.0f;
        unit.processDistortion (x);
        ASSERT_EQ (x, 0.0f) << "sample " << n;
    }
}

TEST (AmpStageDistortion, MixZeroIsTheIdentity)
{
    MAmpStage unit;
    unit.setMix (0.0f);
    uint32_t seed = 1;
    for (int n = 0; n < 3000; ++n)
    {
        seed = seed * 1664525u + 1013904223u;
        const float in = static_cast<float> (static_cast<int32_t> (seed)) / 2147483648.0f;
        float x = in;
        unit.processDistortion (x);
        ASSERT_EQ (x, in) << "sample " << n;
    }
}

TEST (AmpStageDistortion, SteadyStateFollowsTheTableRead)
{
    struct Row { float c; float gain; float mix; };
    const std::vector<Row> rows = {
        { 0.001f, 1.0f, 1.0f }, { 0.02f, 1.0f, 1.0f }, { -0.2f, 1.0f, 1.0f }, { 0.5f, 0.7f, 0.5f },
        { -1.3f, 0.3f, 0.25f }, { 2.0f, 1.0f, 1.0f }, { 0.0437f, 0.9f, 0.8f },
    };
    for (const Row& row : rows)
    {
        MAmpStage unit;
        unit.setDrive (1.0f, 44100.0);
        unit.setGain (row.gain);
        unit.setMix (row.mix);
        const float out = runConstant (unit, row.c, 3000);
        const double wet = tableRead (1.5 * row.gain * row.c) * makeup * outputScale;
        const double expected = (1.0 - row.mix) * row.c + row.mix * wet;
        EXPECT_NEAR (out, expected, 2e-5 * std::max (1.0, std::fabs (expected))) << "constant " << row.c;
    }
}

TEST (AmpStageDistortion, SaturatesNearPlusMinus0_3733)
{
    for (float c : { 5.0f, -5.0f, 1000.0f, -1.0e30f })
    {
        MAmpStage unit;
        unit.setDrive (1.0f, 44100.0);
        const float out = runConstant (unit, c, 3000);
        EXPECT_NEAR (out, std::copysign (0.15791181f * makeup * outputScale, c), 1e-5) << "constant " << c;
        EXPECT_NEAR (std::fabs (out), 0.3733f, 5e-5) << "constant " << c;
    }
}

TEST (AmpStageDistortion, DriveFilterIsDesignedOnEveryRampStepAndForEveryNewRate)
{
    MAmpStage unit;
    // The rate a design records shows whether a call designed: give each call its own.
    for (int call = 1; call <= 441; ++call)
    {
        const double rate = 40000.0 + call;
        unit.setDrive (0.3f, rate);
        ASSERT_EQ (unit.getSampleRate(), static_cast<float> (rate)) << "call " << call << " should design";
    }
    // The ramp has arrived: the same drive at the same rate keeps the design...
    const MAmpStage::DriveFilter settled = unit.getDriveFilter();
    unit.setDrive (0.3f, 40441.0);
    EXPECT_EQ (unit.getDriveFilter().b0, settled.b0);
    // ...and a new rate designs for it, ramp or no ramp.
    unit.setDrive (0.3f, 96000.0);
    EXPECT_EQ (unit.getSampleRate(), 96000.0f) << "a settled drive at a new rate";
    MAmpStage fresh;
    for (int call = 0; call < 441; ++call)
        fresh.setDrive (0.3f, 96000.0);
    EXPECT_EQ (unit.getDriveFilter().b0, fresh.getDriveFilter().b0);
    EXPECT_EQ (unit.getDriveFilter().a1, fresh.getDriveFilter().a1);
}

TEST (AmpStageDistortion, DriveFilterMatchesItsAnalogPrototype)
{
    const double c1 = 0.047e-6, cp = 10e-12, rx = 1e6;
    struct Row { float drive; double rate; };
    const std::vector<Row> rows = { { 1.0f, 44100.0 }, { 0.0f, 44100.0 }, { 0.5f, 48000.0 }, { 0.9f, 96000.0 } };
    for (const Row& row : rows)
    {
        MAmpStage unit;
        unit.setDrive (row.drive, row.rate);
        const MAmpStage::DriveFilter f = unit.getDriveFilter();
        const double r = (1.0 - row.drive) * 1e6 + 4700.0;
        const double k = 2.0 * 8.0 * row.rate;

        for (double hz : { 10.0, 100.0, 1000.0, 5000.0, 15000.0 })
        {
            const double w = 2.0 * M_PI * hz / (8.0 * row.rate);
            const double digital = magnitude (f.b0, f.b1, f.b2, f.a0, f.a1, f.a2, w);
            // The bilinear transform maps this digital frequency onto k tan(w / 2).
            const std::complex<double> s (0.0, k * std::tan (w / 2.0));
            const std::complex<double> analog = 1.0 + rx * c1 * s / ((1.0 + r * c1 * s) * (1.0 + rx * cp * s));
            EXPECT_NEAR (digital / std::abs (analog), 1.0, 2e-3)
                << "drive " << row.drive << " at " << hz << " Hz";
        }
        // Mid-band gain about 1 + Rx / R: 214 at full drive, 2 at none.
        if (row.drive == 1.0f || row.drive == 0.0f)
        {
            const double w = 2.0 * M_PI * 3000.0 / (8.0 * row.rate);
            const double gain = magnitude (f.b0, f.b1, f.b2, f.a0, f.a1, f.a2, w);
            EXPECT_NEAR (gain, 1.0 + rx / r, 0.15 * (1.0 + rx / r)) << "drive " << row.drive;
        }
    }
}

TEST (AmpStageDistortion, WaveshaperReadStaysInsideTheTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Row { const char* label; float y; float expected; };
    const std::vector<Row> rows = {
        { "NaN reads the centre", nan, 0.0f },
        { "+inf", inf, resources::waveshaperTable[9500] },
        { "-inf", -inf, resources::waveshaperTable[500] },
        { "far above", 1.0e30f, resources::waveshaperTable[9500] },
        { "far below", -7.0f, resources::waveshaperTable[500] },
        { "zero", 0.0f, 0.0f },
    };
    for (const Row& row : rows)
        EXPECT_EQ (MAmpStage::readWaveshaper (row.y), row.expected) << row.label;

    // Between the clamps the read is monotonic and close to the curve it samples.
    float previous = -1.0f;
    for (int i = -45000; i <= 45000; i += 7)
    {
        const float y = static_cast<float> (i) * 1e-4f;
        const float value = MAmpStage::readWaveshaper (y);
        ASSERT_GE (value, previous) << "at " << y;
        ASSERT_NEAR (value, tableRead (y), 1e-6) << "at " << y;
        previous = value;
    }
}

TEST (AmpStageDistortion, RecoversFromANonFiniteSample)
{
    MAmpStage unit;
    unit.setDrive (1.0f, 44100.0);
    runConstant (unit, 0.1f, 1000);
    float bad = std::numeric_limits<float>::quiet_NaN();
    unit.processDistortion (bad);
    const float after = runConstant (unit, 0.1f, 3);
    EXPECT_TRUE (std::isfinite (after));
    const float settled = runConstant (unit, 0.1f, 2000);
    MAmpStage fresh;
    fresh.setDrive (1.0f, 44100.0);
    EXPECT_NEAR (settled, runConstant (fresh, 0.1f, 3000), 1e-6);
}

TEST (AmpStageCabinet, ImpulseGivesTheScaledBuiltInResponse)
{
    MAmpStage unit;
    const int length = 3 * 4096;
    float peakError = 0.0f;
    for (int n = 0; n < length; ++n)
    {
        float x = n == 0 ? 1.0f : 0.0f;
        unit.processCabinet (x);
        // Samples 4096..4273 come from the convolver's tail stage; nothing follows 4273.
        const float expected = n < 4274 ? 0.054f * resources::builtInImpulseResponse[n] : 0.0f;
        ASSERT_NEAR (x, expected, 1e-6f) << "sample " << n;
        peakError = std::max (peakError, std::fabs (x - expected));
    }
    // The tail holds single 16-bit steps, 0.054 / 32768 = 1.6e-6 each: they must be there.
    MAmpStage again;
    float tailEnergy = 0.0f;
    for (int n = 0; n < 4274; ++n)
    {
        float x = n == 0 ? 1.0f : 0.0f;
        again.processCabinet (x);
        if (n >= 4096)
        {
            ASSERT_NEAR (x / 0.054f * 32768.0f, resources::builtInImpulseResponse[n] * 32768.0f, 0.05f) << "sample " << n;
            tailEnergy += x * x;
        }
    }
    EXPECT_GT (tailEnergy, 0.0f);
    EXPECT_LT (peakError, 1e-6f);
}

// The effects block may hand the cabinet runs of any length: the output is the
// one-sample-at-a-time output to the bit, whatever the split.
TEST (AmpStageCabinet, RunsGiveExactlyTheOneSampleOutput)
{
    fxtest::Noise noise;
    std::vector<float> input (9000);
    for (float& x : input)
        x = noise.next();

    MAmpStage single;
    std::vector<float> expected = input;
    for (float& x : expected)
        single.processCabinet (x);

    for (const std::size_t run : { std::size_t (1), std::size_t (7), std::size_t (64), std::size_t (512), std::size_t (1000), std::size_t (4500) })
    {
        MAmpStage unit;
        std::vector<float> y = input;
        for (std::size_t pos = 0; pos < y.size(); pos += run)
            unit.processCabinet (y.data() + pos, std::min (run, y.size() - pos));
        EXPECT_EQ (y, expected) << "runs of " << run;
    }
}

TEST (OnePoleLowPass, MatchesTheFirstOrderPrototype)
{
    struct Row { float cutoff; float rate; };
    const std::vector<Row> rows = { { 22050.0f, 352800.0f }, { 24000.0f, 384000.0f }, { 1000.0f, 48000.0f } };
    for (const Row& row : rows)
    {
        MOnePoleLowPass lp;
        lp.design (row.cutoff, row.rate);
        for (double share : { 0.0, 0.1, 0.5, 1.0, 2.0 })
        {
            const double hz = row.cutoff * share;
            const double w = 2.0 * M_PI * hz / row.rate;
            const double gain = magnitude (lp.getB0(), lp.getB1(), 0.0, 1.0, lp.getA1(), 0.0, w);
            // Prewarped: the digital response at f is the analog one at (rate/pi) tan(pi f / rate)
            // over the prewarped cutoff, which lands the -3 dB point exactly on the cutoff.
            const double warped = std::tan (M_PI * hz / row.rate) / std::tan (M_PI * row.cutoff / row.rate);
            EXPECT_NEAR (gain, 1.0 / std::sqrt (1.0 + warped * warped), 1e-5)
                << "cutoff " << row.cutoff << " at " << hz << " Hz";
        }
    }
}
} // namespace
