// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MLFO.h"
#include "engine/MMath.h"
#include "engine/MRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

// The cents table holds one ratio per cent, with index i standing for i - 2400 cents, so index
// 2400 is unison and the table spans -24 to +24 semitones. Pitches past that span are computed
// rather than read, as the 24.01 and 48 cases show against std::pow.
TEST (LookupTables, SemitonesToRatio)
{
    EXPECT_EQ (semitonesToRatio (0.0f), 1.0f);
    EXPECT_EQ (semitonesToRatio (24.0f), 4.0f);               // the last entry, exactly
    EXPECT_EQ (semitonesToRatio (-24.0f), 0.25f);
    // 24.01 semitones is one cent past the last entry, yet the result follows 2^(24.01/12) within
    // float accuracy rather than sticking at 4.
    EXPECT_FLOAT_EQ (semitonesToRatio (24.01f), std::pow (2.0f, 24.01f / 12.0f));
    // Truncation toward zero: 0.019 semitones reads the 1-cent entry, -0.019 the -1-cent one.
    EXPECT_EQ (semitonesToRatio (0.019f), mtables::centsRatioTable()[2401]);
    // -0.019 semitones is -1.9 cents. Truncation gives -1 cent, index 2399, where flooring would
    // have given -2 cents, index 2398.
    EXPECT_EQ (semitonesToRatio (-0.019f), mtables::centsRatioTable()[2399]);
    // 12 semitones is 1200 cents, index 3600, a ratio of exactly one octave.
    EXPECT_FLOAT_EQ (semitonesToRatio (12.0f), 2.0f);
    EXPECT_FLOAT_EQ (semitonesToRatio (48.0f), 16.0f);
    // A NaN pitch gives the unison ratio, so a bad pitch value leaves the pitch where it was.
    EXPECT_EQ (semitonesToRatio (std::numeric_limits<float>::quiet_NaN()), 1.0f);
    // Stepping by 97 samples entries all across the table, each compared with 2^((i - 2400) /
    // 1200).
    for (int i = 0; i < mtables::centsTableSize; i += 97)
        EXPECT_FLOAT_EQ (mtables::centsRatioTable()[i], std::pow (2.0f, static_cast<float> (i - 2400) / 1200.0f)) << i;
}

// Gains follow 10^(dB / 20): -60 dB is 0.001, -80 dB is 0.0001, and 0.5 dB is 10^0.025.
TEST (LookupTables, DbToGain)
{
    EXPECT_EQ (dbToGain (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (dbToGain (-60.0f), 0.001f);
    EXPECT_FLOAT_EQ (dbToGain (0.5f), std::pow (10.0f, 0.025f));
    EXPECT_FLOAT_EQ (dbToGain (-6.0f), std::pow (10.0f, -0.3f));
    // The expected index treats 0 dB as entry 6000 with 0.01 dB per entry. -20.009 dB truncates
    // toward zero to -20.00 dB, 2000 entries down, so it reads entry 4000.
    EXPECT_EQ (dbToGain (-20.009f), mtables::dbGainTable()[6000 - 2000]);
    EXPECT_FLOAT_EQ (dbToGain (-80.0f), 0.0001f);
}

TEST (VelocityCurves, StatedValues)
{
    // Each row gives a curve, a velocity and the expected value within a tolerance. A negative
    // tolerance instead marks a row whose result must equal the Weak curve's at the same velocity.
    struct Row { int curve; int velocity; float expected; float tolerance; };
    const Row rows[] = {
        { MVelocityCurve::Normal, 0, 0.01f, 1e-6f },     { MVelocityCurve::Normal, 60, 0.73f, 1e-6f },
        { MVelocityCurve::Normal, 127, 1.0f, 0.0f },     { MVelocityCurve::Weak, 0, 0.0f, 0.0f },
        { MVelocityCurve::Weak, 1, 0.000122f, 1e-6f },   { MVelocityCurve::Weak, 60, 0.121f, 5e-4f },
        { MVelocityCurve::Weak, 126, 0.875f, 1e-3f },    { MVelocityCurve::Weak, 127, 1.0f, 0.0f },
        { MVelocityCurve::Strong, 0, 0.0f, 0.0f },       { MVelocityCurve::Strong, 64, 64.0f / 127.0f, 1e-6f },
        { MVelocityCurve::Strong, 127, 1.0f, 0.0f },
        { 5, 64, 0.0f, -1.0f },                          // unknown curve: the Weak table
        { -1, 127, 1.0f, 0.0f },
    };
    for (const auto& row : rows)
    {
        const float value = velocityCurveValue (row.curve, static_cast<uint8_t> (row.velocity));
        // The negative tolerance is the marker for the unknown curve number 5, which must read the
        // Weak table.
        if (row.tolerance < 0.0f)
            EXPECT_EQ (value, velocityCurveValue (MVelocityCurve::Weak, static_cast<uint8_t> (row.velocity))) << row.curve;
        else
            EXPECT_NEAR (value, row.expected, row.tolerance) << "curve " << row.curve << " velocity " << row.velocity;
    }
    // Curves 0, 1 and 2 must each be non-decreasing: every velocity is compared with the one below
    // it.
    for (int curve = 0; curve < 3; ++curve)
        for (int v = 1; v < 128; ++v)
            EXPECT_GE (velocityCurveValue (curve, static_cast<uint8_t> (v)), velocityCurveValue (curve, static_cast<uint8_t> (v - 1)))
                << "curves rise: curve " << curve << " velocity " << v;
}

TEST (Interpolation, ModesAtKnownPoints)
{
    // The samples sit at positions -1, 0, 1 and 2, and the fraction runs from y0 toward y1. Linear
    // at 0.25 gives 2 + 0.25 × (4 - 2) = 2.5.
    const float ym1 = -1.0f, y0 = 2.0f, y1 = 4.0f, y2 = 3.0f;
    EXPECT_EQ (interpolate4 (0.0f, ym1, y0, y1, y2, MInterpolation::Linear), y0);
    EXPECT_EQ (interpolate4 (0.0f, ym1, y0, y1, y2, MInterpolation::Cubic), y0);
    EXPECT_FLOAT_EQ (interpolate4 (0.25f, ym1, y0, y1, y2, MInterpolation::Linear), 2.5f);
    EXPECT_FLOAT_EQ (interpolate4 (1.0f, ym1, y0, y1, y2, MInterpolation::Cubic), y1);
    // The mode numbers 3 and -1 are outside the known set and return 0, not any of the samples.
    EXPECT_EQ (interpolate4 (0.5f, ym1, y0, y1, y2, 3), 0.0f);
    EXPECT_EQ (interpolate4 (0.5f, ym1, y0, y1, y2, -1), 0.0f);

    // Catmull-Rom reproduces a straight line exactly between its points.
    for (float x : { 0.1f, 0.5f, 0.9f })
        EXPECT_NEAR (interpolate4 (x, 0.0f, 1.0f, 2.0f, 3.0f, MInterpolation::Cubic), 1.0f + x, 1e-6f);

    // On a smooth signal every mode lands near the true value; the optimal
    // polynomial is close to, but not exactly, y0 at frac 0.
    auto wave = [] (double t) { return static_cast<float> (std::sin (0.2 * t)); };
    // sin(0.2 t) moves 0.2 radians per sample, slow enough that every mode lands near sin(0.2 x).
    // Mode 0 gets the looser 5e-3 bound; the others get 1e-3.
    for (int mode : { MInterpolation::Linear, MInterpolation::Cubic, MInterpolation::Optimal })
        for (float x : { 0.0f, 0.3f, 0.7f })
            EXPECT_NEAR (interpolate4 (x, wave (-1), wave (0), wave (1), wave (2), mode), wave (x), mode == 0 ? 5e-3 : 1e-3)
                << "mode " << mode << " frac " << x;
    const float atZero = interpolate4 (0.0f, wave (-1), wave (0), wave (1), wave (2), MInterpolation::Optimal);
    EXPECT_NE (atZero, wave (0));
}

TEST (Lfo, ConstructedAsTriangleAtThreeHertz)
{
    MLFO lfo;
    // The phase is 32 bits: the top 8 pick one of 256 entries and the low 24 are the fraction. So
    // the step is rate × 256 / sampleRate × 2^24, which is 3 / 44100 × 2^32 ≈ 292174.6 at the
    // default, truncated.
    EXPECT_EQ (lfo.getIncrement(), 292174u);    // trunc(768 / 44100 * 2^24)
    const float* t = lfo.getTable();
    // The default triangle starts at 0, peaks at entry 64, crosses zero at 128 and bottoms at 192.
    // Entry 256 repeats entry 0, so interpolating from entry 255 reads 256 with no wrap.
    EXPECT_EQ (t[0], 0.0f);
    EXPECT_EQ (t[32], 0.5f);
    EXPECT_EQ (t[64], 1.0f);
    EXPECT_EQ (t[128], 0.0f);
    EXPECT_EQ (t[192], -1.0f);
    EXPECT_EQ (t[256], 0.0f);
}

TEST (Lfo, ShapesAndGuardEntries)
{
    MLFO lfo;
    struct Row { int shape; int index; float expected; };
    // Each row rebuilds the table for one shape and reads one entry. The rows at index 256 check
    // that each shape's guard entry repeats its entry 0: Saw -1, Square 1, Exponent -1.
    const Row rows[] = {
        { MLFOShape::Sin, 0, 0.0f },        { MLFOShape::Sin, 64, 1.0f },      { MLFOShape::Sin, 192, -1.0f },
        { MLFOShape::Saw, 0, -1.0f },       { MLFOShape::Saw, 255, 1.0f },     { MLFOShape::Saw, 256, -1.0f },
        { MLFOShape::Square, 0, 1.0f },     { MLFOShape::Square, 127, 1.0f },  { MLFOShape::Square, 128, -1.0f },
        { MLFOShape::Square, 256, 1.0f },   { MLFOShape::Exponent, 0, -1.0f }, { MLFOShape::Exponent, 128, 1.0f },
        { MLFOShape::Exponent, 255, -0.991f }, { MLFOShape::Exponent, 256, -1.0f },
    };
    for (const auto& row : rows)
    {
        lfo.buildWavetable (row.shape);
        EXPECT_NEAR (lfo.getTable()[row.index], row.expected, 1e-3f) << "shape " << row.shape << " index " << row.index;
    }

    lfo.buildWavetable (MLFOShape::Saw);
    // After shape 7, entry 0 still reads the Saw's -1, so the table built on the line before is
    // left in place.
    lfo.buildWavetable (7);   // unknown: the table stays
    EXPECT_EQ (lfo.getTable()[0], -1.0f);
}

TEST (Lfo, TickInterpolatesAndAdvances)
{
    MLFO lfo;
    lfo.buildWavetable (MLFOShape::Saw);
    // Rate 0 makes the step 0, so the phase set by hand stays put across ticks.
    lfo.setRate (0.0f);
    lfo.setPhase (255u << 24 | 0x800000u);   // 255.5 table steps
    // Phase 255.5 steps sits halfway between the last entry and the guard. For Saw those are 1 and
    // -1, so the linear mix is 0.
    const float halfway = 0.5f * lfo.getTable()[255] + 0.5f * lfo.getTable()[256];
    EXPECT_FLOAT_EQ (lfo.tick(), halfway);
    EXPECT_FLOAT_EQ (lfo.tick(), halfway);   // increment 0: the same value forever

    lfo.setSampleRate (48000.0f);
    lfo.setRate (3.0f);
    // 3 / 48000 × 2^32 ≈ 268435.46, truncated to 268435.
    EXPECT_EQ (lfo.getIncrement(), 268435u);
    // One cycle is one wrap of the 32-bit phase: 3 Hz at 48 kHz is 16000 samples.
    lfo.setPhase (0);
    uint32_t previous = 0;
    int wrapsAt = -1;
    for (int i = 1; i <= 17000; ++i)
    {
        lfo.tick();
        // wrapsAt is the first tick where the phase drops below its previous value, which is the
        // 32-bit wrap. 16000 ticks reach 4294960000, 7296 short of 2^32, so the wrap shows at tick
        // 16001, inside the bound of 2.
        if (lfo.getPhase() < previous && wrapsAt < 0)
            wrapsAt = i;
        previous = lfo.getPhase();
    }
    EXPECT_NEAR (wrapsAt, 16000, 2);
}

TEST (Lfo, KeepsItsRateInHertzWhenTheSampleRateChanges)
{
    // setRate keeps the rate in Hz, so a later setSampleRate recomputes the step from it. 3 Hz
    // moved from 44100 to 96000 gives 3 / 96000 × 2^32 ≈ 134217.7, and 10 Hz at 44100 gives ≈
    // 973915.5; both are truncated.
    struct Row { float hz; float from; float to; uint32_t expected; };
    const Row rows[] = {
        { 3.0f, 44100.0f, 96000.0f, 134217u },    // trunc(768 / 96000 * 2^24)
        { 3.0f, 96000.0f, 48000.0f, 268435u },
        { 10.0f, 48000.0f, 44100.0f, 973915u },
        { 3.0f, 44100.0f, 44100.0f, 292174u },    // the rate in force: the same step
        { 0.0f, 44100.0f, 96000.0f, 0u },
    };
    for (const auto& row : rows)
    {
        MLFO lfo;
        lfo.setSampleRate (row.from);
        lfo.setRate (row.hz);
        lfo.setSampleRate (row.to);
        EXPECT_EQ (lfo.getIncrement(), row.expected) << row.hz << " Hz from " << row.from << " to " << row.to;
    }
}

TEST (Lfo, RatesFromFilesAreClamped)
{
    MLFO lfo;
    struct Row { float hz; uint32_t expected; };
    // Negative and NaN rates give step 0. The large, infinite and 22050 Hz rates all give 2^31,
    // and 22050 / 44100 × 2^32 is exactly 2^31, half a cycle per sample.
    const Row rows[] = {
        { -3.0f, 0u },
        { std::numeric_limits<float>::quiet_NaN(), 0u },
        { 1.0e30f, 1u << 31 },                                     // half the rate: one table step per two samples
        { std::numeric_limits<float>::infinity(), 1u << 31 },
        { 22050.0f, 1u << 31 },
    };
    for (const auto& row : rows)
    {
        lfo.setRate (row.hz);
        EXPECT_EQ (lfo.getIncrement(), row.expected) << row.hz;
    }
    // A sample rate of 0 or below leaves 44100 in force, so no later step is computed from it.
    lfo.setSampleRate (0.0f);
    EXPECT_EQ (lfo.getSampleRate(), 44100.0f);
    lfo.setSampleRate (-5.0f);
    EXPECT_EQ (lfo.getSampleRate(), 44100.0f);
}

namespace
{
// Evaluates the biquad's transfer function at w radians per sample, with z^-1 = e^(-jw). c holds
// b0, b1 and b2 over a denominator 1 + a1 z^-1 + a2 z^-2, with a0 already divided out.
std::complex<double> response (const float c[5], double w)
{
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    return (static_cast<double> (c[0]) + static_cast<double> (c[1]) * z1 + static_cast<double> (c[2]) * z2)
         / (1.0 + static_cast<double> (c[3]) * z1 + static_cast<double> (c[4]) * z2);
}
} // namespace

TEST (Biquad, NineDesignsMatchTheirAnalyticResponse)
{
    const double rate = 48000.0, f0 = 1000.0, q = 0.8, gainDb = 6.0;
    // w0 = 2π × 1000 / 48000 ≈ 0.131 radians per sample. A = 10^(6/40) ≈ 1.41, so A² ≈ 1.995 is
    // the full 6 dB as a linear gain and A is half of it in dB.
    const double w0 = 2.0 * M_PI * f0 / rate;
    const double A = std::pow (10.0, gainDb / 40.0);
    const double nyquist = M_PI;

    struct Row { int type; double w; double expectedMagnitude; const char* where; };
    // Low-pass, high-pass and skirt band-pass reach magnitude Q = 0.8 at f0, and peaking reaches
    // A² there. The shelves reach A, half the 6 dB, at f0 and A² on their boosted side; w = π is
    // Nyquist.
    const Row rows[] = {
        { MBiquadType::LowPass, 0.0, 1.0, "low-pass DC" },          { MBiquadType::LowPass, w0, q, "low-pass at f0" },
        { MBiquadType::LowPass, nyquist, 0.0, "low-pass Nyquist" }, { MBiquadType::HighPass, 0.0, 0.0, "high-pass DC" },
        { MBiquadType::HighPass, w0, q, "high-pass at f0" },        { MBiquadType::HighPass, nyquist, 1.0, "high-pass Nyquist" },
        { MBiquadType::BandPassSkirt, w0, q, "skirt band-pass peak" }, { MBiquadType::BandPassSkirt, 0.0, 0.0, "skirt band-pass DC" },
        { MBiquadType::BandPassPeak, w0, 1.0, "peak band-pass peak" }, { MBiquadType::BandPassPeak, nyquist, 0.0, "peak band-pass Nyquist" },
        { MBiquadType::Notch, w0, 0.0, "notch at f0" },             { MBiquadType::Notch, 0.0, 1.0, "notch DC" },
        { MBiquadType::AllPass, 0.3, 1.0, "all-pass" },             { MBiquadType::AllPass, 2.0, 1.0, "all-pass high" },
        { MBiquadType::Peaking, w0, A * A, "peaking at f0" },       { MBiquadType::Peaking, 0.0, 1.0, "peaking DC" },
        { MBiquadType::LowShelf, 0.0, A * A, "low shelf DC" },      { MBiquadType::LowShelf, nyquist, 1.0, "low shelf Nyquist" },
        { MBiquadType::LowShelf, w0, A, "low shelf midpoint" },     { MBiquadType::HighShelf, 0.0, 1.0, "high shelf DC" },
        { MBiquadType::HighShelf, nyquist, A * A, "high shelf Nyquist" }, { MBiquadType::HighShelf, w0, A, "high shelf midpoint" },
    };
    for (const auto& row : rows)
    {
        float c[5];
        designBiquad (c, row.type, f0, rate, q, gainDb);
        EXPECT_NEAR (std::abs (response (c, row.w)), row.expectedMagnitude, 1e-4) << row.where;
    }

    // The all-pass turns the phase by half a turn at f0.
    float c[5];
    designBiquad (c, MBiquadType::AllPass, f0, rate, q, 0.0);
    // The half-turn can come out of std::arg as +π or -π, so its absolute value is compared with
    // π.
    EXPECT_NEAR (std::abs (std::arg (response (c, w0))), M_PI, 1e-4);

    // An unknown type passes the signal through.
    designBiquad (c, 9, f0, rate, q, 0.0);
    EXPECT_EQ (c[0], 1.0f);
    EXPECT_EQ (c[1] + c[2] + c[3] + c[4], 0.0f);
}

TEST (Biquad, LowPassAtOneKilohertzHasUnitDcGain)
{
    float c[5];
    designBiquad (c, MBiquadType::LowPass, 1000.0, 44100.0, 1.0, 0.0);
    // At DC z = 1, so the gain is (b0 + b1 + b2) / (1 + a1 + a2), which a low-pass must keep at 1.
    EXPECT_NEAR ((c[0] + c[1] + c[2]) / (1.0f + c[3] + c[4]), 1.0f, 1e-5f);
}
