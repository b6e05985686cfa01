// SPDX-License-Identifier: GPL-3.0-or-later
// MStereoDelay and the MBiquad filters of its wet path.
#include "effects/MBiquad.h"
#include "effects/MStereoDelay.h"
#include "engine/MRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// This is 1/√2 as a float, the Butterworth Q; with it, the cookbook rows expect a gain of 1/√2 at
// the cutoff.
constexpr float butterworthQ = 0.70710677f;

/** One delay for the whole suite, prepared for 48 kHz before every test. */
class StereoDelay : public ::testing::Test
{
protected:
    // All tests share one delay. SetUp restores the rate, filters, mix and feedback but not the
    // times, so each test sets the times it relies on.
    static void SetUpTestSuite() { shared = std::make_unique<MStereoDelay>(); }
    static void TearDownTestSuite() { shared.reset(); }

    void SetUp() override
    {
        delay().prepare (48000.0);
        delay().designFilters (48000.0);
        delay().retimeMix (48000.0);   // stops the mix ramp at its target, 1.0
        // Zero feedback makes an impulse give a single echo unless a test raises it.
        delay().setFeedback (0.0f);
    }

    static MStereoDelay& delay() { return *shared; }

    /** Runs an impulse on the left (and optionally the right) through the delay. */
    static void run (std::vector<float>& left, std::vector<float>& right, size_t samples, bool impulseRight = false)
    {
        // Assigning both vectors clears and resizes them, so leftover values from an earlier run
        // cannot remain.
        left.assign (samples, 0.0f);
        right.assign (samples, 0.0f);
        for (size_t n = 0; n < samples; ++n)
        {
            delay().process (n == 0 ? 1.0f : 0.0f, (n == 0 && impulseRight) ? 1.0f : 0.0f);
            left[n] = delay().getOutLeft();
            right[n] = delay().getOutRight();
        }
    }

    /** The wet path alone: a 12 kHz low-pass then a 150 Hz high-pass at 48 kHz. */
    static std::vector<float> filtered (const std::vector<float>& in)
    {
        // Fresh filters with the same designs let the exact comparisons check that the delay's wet
        // path applies these filters, low-pass first, to the delayed signal.
        MBiquad lp, hp;
        lp.design (MBiquadType::LowPass, 12000.0, 48000.0, butterworthQ, 0.0);
        hp.design (MBiquadType::HighPass, 150.0, 48000.0, butterworthQ, 0.0);
        std::vector<float> out (in.size());
        for (size_t n = 0; n < in.size(); ++n)
            out[n] = hp.processSample (lp.processSample (in[n]));
        return out;
    }

    // An all-zero signal yields x.size(), which no expected spacing equals.
    static size_t firstNonZero (const std::vector<float>& x)
    {
        for (size_t n = 0; n < x.size(); ++n)
            if (x[n] != 0.0f)
                return n;
        return x.size();
    }

    // An inline static member lets the fixture define its storage inside the class.
    static inline std::unique_ptr<MStereoDelay> shared;
};

TEST_F (StereoDelay, ImpulseComesOutOnceThroughTheWetFilters)
{
    // 0.1 s at 48 kHz is 4800 samples, so the echo is placed at index 4800.
    ASSERT_TRUE (delay().setTimeLeft (0.1f, 48000.0f));
    ASSERT_TRUE (delay().setTimeRight (0.1f, 48000.0f));
    std::vector<float> left, right;
    run (left, right, 20000);

    std::vector<float> echo (20000, 0.0f);
    echo[4800] = 1.0f;
    const std::vector<float> expected = filtered (echo);
    for (size_t n = 0; n < left.size(); ++n)
    {
        // Exact equality requires bitwise-identical filtering; the right side is fed nothing and
        // must stay exactly zero.
        ASSERT_EQ (left[n], expected[n]) << "sample " << n;
        ASSERT_EQ (right[n], 0.0f) << "sample " << n;
    }
}

TEST_F (StereoDelay, FeedbackRepeatsAtHalfLevelFilteredOnce)
{
    // 0.01 s is 480 samples, so echo k lands at 480·k at level 0.5^(k-1).
    ASSERT_TRUE (delay().setTimeLeft (0.01f, 48000.0f));
    delay().setFeedback (0.5f);
    std::vector<float> left, right;
    run (left, right, 3000);

    std::vector<float> echoes (3000, 0.0f);
    for (size_t k = 1, n = 480; n < echoes.size(); ++k, n += 480)
        echoes[n] = std::pow (0.5f, static_cast<float> (k - 1));
    const std::vector<float> expected = filtered (echoes);
    for (size_t n = 0; n < left.size(); ++n)
        ASSERT_NEAR (left[n], expected[n], 1e-7f) << "sample " << n;
}

TEST_F (StereoDelay, EchoSpacingFollowsTheTime)
{
    // Lines prepared for one rate, times set at another.
    struct Row { const char* label; float seconds; double linesRate; float rate; size_t spacing; };
    // The spacing truncates seconds × rate toward zero (2.9 samples gives 2) with a floor of one
    // sample, and the line caps it: 8 s asked at 192 kHz on lines for 48 kHz gives 384000.
    const std::vector<Row> rows = {
        { "0 s is one sample", 0.0f, 48000.0, 48000.0f, 1 },
        { "negative counts as 0", -3.0f, 48000.0, 48000.0f, 1 },
        { "one sample", 1.0f / 48000.0f, 48000.0, 48000.0f, 1 },
        { "truncated toward zero", 2.9f / 48000.0f, 48000.0, 48000.0f, 2 },
        { "100 ms", 0.1f, 48000.0, 48000.0f, 4800 },
        { "8 s at 48 kHz", 8.0f, 48000.0, 48000.0f, 384000 },
        { "8 s at 44.1 kHz", 8.0f, 44100.0, 44100.0f, 352800 },
        { "8 s at 192 kHz", 8.0f, 192000.0, 192000.0f, 1536000 },
        { "8 s at 384 kHz", 8.0f, 384000.0, 384000.0f, 3072000 },
        { "8 s at 192 kHz on lines for 48 kHz is bounded by the line", 8.0f, 48000.0, 192000.0f, 384000 },
    };
    for (const Row& row : rows)
    {
        // Each row re-prepares the shared lines, so rows do not depend on one another's rate.
        delay().prepare (row.linesRate);
        ASSERT_TRUE (delay().setTimeLeft (row.seconds, row.rate)) << row.label;
        std::vector<float> left, right;
        run (left, right, row.spacing + 10);
        EXPECT_EQ (firstNonZero (left), row.spacing) << row.label;
    }
}

// The lines hold 8 s at the rate they were prepared for, and follow it both ways;
// the lengths follow the times in seconds at the new rate.
TEST_F (StereoDelay, LinesFollowThePreparedRate)
{
    // Capacity is 8 s at the prepared rate, for example 8 × 44100 = 352800. The rows go down and
    // up in rate and end back at 44.1 kHz.
    struct Row { double rate; int32_t capacity; };
    const std::vector<Row> rows = { { 44100.0, 352800 }, { 48000.0, 384000 }, { 192000.0, 1536000 },
                                    { 22050.0, 176400 }, { 96000.0, 768000 }, { 44100.0, 352800 } };
    for (const Row& row : rows)
    {
        // Each row starts from 192 kHz lines, with the left set to 8 s (1536000 samples) and the
        // right to 0.01 s, before moving to the row's rate.
        delay().prepare (192000.0);
        ASSERT_TRUE (delay().setTimeLeft (8.0f, 192000.0f));
        ASSERT_TRUE (delay().setTimeRight (0.01f, 192000.0f));
        delay().prepare (row.rate);
        EXPECT_EQ (delay().getLineCapacity(), row.capacity) << row.rate;
        EXPECT_EQ (MStereoDelay::lineCapacityFor (row.rate), row.capacity) << row.rate;
        // The left length is recomputed from 8 s at the new rate and capped by the new capacity.
        EXPECT_EQ (delay().getLengthLeft(), std::min (1536000, row.capacity)) << row.rate;
        // The right length comes from 0.01 s at the new rate, truncated in float arithmetic; that
        // is 441 at 44.1 kHz.
        EXPECT_EQ (delay().getLengthRight(), static_cast<int32_t> (0.01f * static_cast<float> (row.rate))) << row.rate;
    }
    // A delay that was never prepared must already have lines sized for initialRate.
    MStereoDelay fresh;
    EXPECT_EQ (fresh.getLineCapacity(), MStereoDelay::lineCapacityFor (MStereoDelay::initialRate));
}

TEST_F (StereoDelay, UnusableTimesAreIgnored)
{
    // 0.25 s at 48 kHz is 12000 samples.
    ASSERT_TRUE (delay().setTimeLeft (0.25f, 48000.0f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Times above 8 s, NaN and both infinities must be refused, leaving the time and length
    // unchanged. Exactly 8 s is accepted just after.
    for (float t : { 8.0001f, 12.0f, nan, inf, -inf })
    {
        EXPECT_FALSE (delay().setTimeLeft (t, 48000.0f)) << t;
        EXPECT_EQ (delay().getTimeLeft(), 0.25f) << t;
        EXPECT_EQ (delay().getLengthLeft(), 12000) << t;
    }
    EXPECT_TRUE (delay().setTimeLeft (8.0f, 48000.0f));
    EXPECT_EQ (delay().getLengthLeft(), 384000);
}

TEST_F (StereoDelay, LengthIsBoundedByTheLine)
{
    // The suite's lines hold 8 s at 48 kHz.
    const int32_t line = MStereoDelay::lineCapacityFor (48000.0);
    // lengthForTime must give 0 for NaN and negative times, the line capacity for any time or rate
    // that would exceed it, and 22050 for 0.5 s at 44.1 kHz.
    struct Row { float seconds; float rate; int32_t length; };
    const std::vector<Row> rows = {
        { 8.0f, 48000.0f, line }, { 8.0f, 192000.0f, line }, { 8.0f, 768000.0f, line },
        { 1.0e30f, 48000.0f, line }, { 0.5f, 44100.0f, 22050 },
        { std::numeric_limits<float>::quiet_NaN(), 48000.0f, 0 }, { -1.0f, 48000.0f, 0 },
        { 1.0f, std::numeric_limits<float>::infinity(), line },
    };
    // This confirms that the suite's lines hold 8 s at 48 kHz, as the rows assume.
    ASSERT_EQ (line, 384000);
    for (const Row& row : rows)
        EXPECT_EQ (delay().lengthForTime (row.seconds, row.rate), row.length) << row.seconds << " s at " << row.rate;
}

TEST_F (StereoDelay, ShorteningRestartsThePositionAfterOneSample)
{
    // After 3000 samples on a 4800-sample delay, the position is well inside the old length.
    ASSERT_TRUE (delay().setTimeLeft (0.1f, 48000.0f));
    for (int n = 0; n < 3000; ++n)
        delay().process (0.0f, 0.0f);
    ASSERT_TRUE (delay().setTimeLeft (100.0f / 48000.0f, 48000.0f));
    delay().process (0.0f, 0.0f);   // the last sample at the old position
    std::vector<float> left, right;
    run (left, right, 300);
    // The echo arriving exactly 100 samples after the impulse shows that the new length starts
    // from a restarted position.
    EXPECT_EQ (firstNonZero (left), 100u);
}

TEST (StereoDelayUndesigned, WetPathIsSilentBeforeTheFiltersAreDesigned)
{
    // Filters were never designed here. With the mix at its target and a zero time, alternating
    // input must still give exactly zero on both sides.
    MStereoDelay fresh;
    fresh.retimeMix (48000.0);
    ASSERT_TRUE (fresh.setTimeLeft (0.0f, 48000.0f));
    for (int n = 0; n < 100; ++n)
    {
        fresh.process (n % 2 ? 1.0f : -1.0f, 1.0f);
        ASSERT_EQ (fresh.getOutLeft(), 0.0f) << "sample " << n;
        ASSERT_EQ (fresh.getOutRight(), 0.0f) << "sample " << n;
    }
}

// The magnitude response is |(b0 + b1 z⁻¹ + b2 z⁻²) / (1 + a1 z⁻¹ + a2 z⁻²)| at ω = 2π·hz/rate,
// reading the five coefficients in that order with a0 normalised to 1.
double biquadGain (const MBiquad& f, double hz, double rate)
{
    float cf[5];
    f.getCoefficients (cf);
    const double c[5] = { cf[0], cf[1], cf[2], cf[3], cf[4] };
    // This is z⁻¹ = e^(−jω) on the unit circle; hz = 0 gives z⁻¹ = 1, the DC gain.
    const std::complex<double> z1 = std::polar (1.0, -2.0 * M_PI * hz / rate);
    return std::abs ((c[0] + c[1] * z1 + c[2] * z1 * z1) / (1.0 + c[3] * z1 + c[4] * z1 * z1));
}

TEST (Biquad, CookbookResponses)
{
    struct Row { int32_t type; double cutoff; double rate; double hz; double gain; };
    // A low-pass has gain 1 at DC, 1/√2 at the cutoff and about 0 near Nyquist, and a high-pass
    // mirrors it. 15 Hz is a decade below 150 Hz, where a second-order high-pass is down about 40
    // dB, a gain of 0.01.
    const std::vector<Row> rows = {
        { MBiquadType::LowPass, 12000.0, 48000.0, 0.0, 1.0 },
        { MBiquadType::LowPass, 12000.0, 48000.0, 12000.0, M_SQRT1_2 },
        { MBiquadType::LowPass, 12000.0, 48000.0, 23999.0, 0.0 },
        { MBiquadType::HighPass, 150.0, 48000.0, 150.0, M_SQRT1_2 },
        { MBiquadType::HighPass, 150.0, 48000.0, 24000.0, 1.0 },
        { MBiquadType::HighPass, 150.0, 48000.0, 0.0, 0.0 },
        { MBiquadType::HighPass, 150.0, 44100.0, 15.0, 0.01 },
    };
    for (const Row& row : rows)
    {
        MBiquad f;
        ASSERT_TRUE (f.design (row.type, row.cutoff, row.rate, butterworthQ, 0.0));
        EXPECT_NEAR (biquadGain (f, row.hz, row.rate), row.gain, 1e-3)
            << "type " << row.type << " at " << row.hz << " Hz";
    }
}

TEST (Biquad, CutoffIsCappedBelowNyquist)
{
    // For 22050, 24000, 25000 and 1000 Hz the 12 kHz request is at or above 0.45 × rate and must
    // be capped; at 1000 Hz the cutoff becomes 450.
    for (double rate : { 22050.0, 24000.0, 25000.0, 44100.0, 1000.0 })
    {
        MBiquad f;
        ASSERT_TRUE (f.design (MBiquadType::LowPass, 12000.0, rate, butterworthQ, 0.0));
        EXPECT_LE (f.getFrequency(), rate * 0.45 + 1e-3) << rate;
        // The expected cutoff is formed in double and cast to float, so the getter must return
        // that exact float.
        EXPECT_EQ (f.getFrequency(), static_cast<float> (std::min (12000.0, rate * 0.45))) << rate;

        // Stable: white noise through it stays bounded.
        uint32_t seed = 7;
        float peak = 0.0f;
        for (int n = 0; n < 200000; ++n)
        {
            // This is a linear congruential step. Read as a signed 32-bit value and divided by
            // 2³¹, it gives noise in [-1, 1).
            seed = seed * 1664525u + 1013904223u;
            const float x = static_cast<float> (static_cast<int32_t> (seed)) / 2147483648.0f;
            peak = std::max (peak, std::fabs (f.processSample (x)));
        }
        // A peak below 10 for unit noise is taken as the sign of a stable design.
        EXPECT_LT (peak, 10.0f) << rate;
    }
}

TEST (Biquad, UnusableRatesKeepThePreviousDesign)
{
    MBiquad f;
    // A valid low-pass is designed first so that later refusals can be checked against it.
    ASSERT_TRUE (f.design (MBiquadType::LowPass, 1000.0, 48000.0, butterworthQ, 0.0));
    float before[5], after[5];
    f.getCoefficients (before);
    // Each unusable rate must make design return false and leave all five coefficients unchanged,
    // even though the type and cutoff asked for differ.
    for (double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        EXPECT_FALSE (f.design (MBiquadType::HighPass, 150.0, rate, butterworthQ, 0.0)) << rate;
        f.getCoefficients (after);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ (after[i], before[i]) << "rate " << rate << " coefficient " << i;
    }
}
} // namespace
