// SPDX-License-Identifier: GPL-3.0-or-later
// The distortion's waveshaper table and the cabinet's impulse response.
#include "resources/ImpulseResponse.h"
#include "resources/WaveshaperTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
using resources::builtInImpulseResponse;
using resources::impulseResponseLength;
using resources::waveshaperTable;
using resources::waveshaperTableSize;

/** The y that solves x = y + 0.02 sinh(y / 0.026), by Newton's method in long double. */
long double diodeRoot (long double x)
{
    // Zero is handled at once, because the solution there is y = 0 exactly and the iteration below
    // would only reach it approximately.
    if (x == 0.0L)
        return 0.0L;
    // The equation is odd in y, so the root is found for |x| and the sign is put back on return.
    const long double a = 0.02L, t = 0.026L;
    const long double magnitude = std::fabs (x);
    // Dropping the linear term overestimates the root; Newton then falls onto it from above.
    long double y = t * std::asinh (magnitude / a);
    // The cap of 200 iterations only bounds the loop; the relative step test below normally ends
    // it far sooner.
    for (int i = 0; i < 200; ++i)
    {
        const long double f = y + a * std::sinh (y / t) - magnitude;
        // Newton's step divides f by its derivative, 1 + (a/t) cosh(y/t); that derivative is at
        // least 1, so the division cannot blow up.
        const long double step = f / (1.0L + a / t * std::cosh (y / t));
        y -= step;
        // The loop stops once a step is below about 1e-19 of y, close to long double's precision,
        // which is fine enough to judge which float is nearest.
        if (std::fabs (step) <= std::fabs (y) * 1e-19L)
            break;
    }
    return x < 0 ? -y : y;
}

// Index j stands for x = (j - 5000) / 1000, so entry 0 is x = -5, entry 5000 is x = 0 and entry
// 10000 is x = 5. Each tolerance is half a unit in the last quoted digit.
TEST (WaveshaperTable, QuotedEntries)
{
    struct Row { int index; double expected; double tolerance; };
    const std::vector<Row> rows = {
        { 0, -0.16073039, 5e-9 },
        { 10000, 0.16073039, 5e-9 },
        { 5000, 0.0, 0.0 },
        { 9500, 0.15791181, 5e-9 },
        { 5001, 0.00056519802, 5e-12 },
    };
    for (const Row& row : rows)
        EXPECT_NEAR (waveshaperTable[row.index], row.expected, row.tolerance) << "entry " << row.index;

    // The slope at the centre is 1 / (1 + 0.02 / 0.026).
    EXPECT_NEAR (waveshaperTable[5001] * 1000.0, 1.0 / (1.0 + 0.02 / 0.026), 1e-4);
}

TEST (WaveshaperTable, IsOdd)
{
    // Entry 10000 - j has the opposite x of entry j. ASSERT_EQ demands bitwise negation. With j =
    // 5000 the centre is compared with its own negation, which forces it to zero.
    for (int j = 0; j <= 5000; ++j)
        ASSERT_EQ (waveshaperTable[10000 - j], -waveshaperTable[j]) << "entry " << j;
}

TEST (WaveshaperTable, EveryEntryIsTheNearestFloatToItsRoot)
{
    for (int j = 0; j < waveshaperTableSize; ++j)
    {
        // This maps the index to x as in the table, for example j = 5001 gives x = 0.001.
        const long double root = diodeRoot (static_cast<long double> (j - 5000) / 1000.0L);
        const float stored = waveshaperTable[j];
        const long double error = std::fabs (stored - root);
        // For values inside (-1, 1), stepping toward 1.0f and toward -1.0f gives the neighbouring
        // floats above and below.
        const float above = std::nextafter (stored, 1.0f);
        const float below = std::nextafter (stored, -1.0f);
        // Neither neighbour may be nearer the long double root; the comparison allows ties.
        ASSERT_LE (error, std::fabs (above - root)) << "entry " << j << ": the float above is nearer";
        ASSERT_LE (error, std::fabs (below - root)) << "entry " << j << ": the float below is nearer";
    }
}

TEST (ImpulseResponse, AttackIsTheMeasuredOne)
{
    // The first 24 samples are given as signed 16-bit steps. Scaling by 32768 is an exact
    // power-of-two multiply, so the exact comparison is fair.
    const int attack[24] = { -139, -210, -317, -506, -774, -1082, -1194, -892, -236, 758, 2630, 5831,
                             10439, 16241, 22687, 28669, 32364, 32125, 28238, 22700, 16013, 6214, -6128, -14521 };
    for (int n = 0; n < 24; ++n)
        EXPECT_EQ (builtInImpulseResponse[n] * 32768.0f, static_cast<float> (attack[n])) << "sample " << n;
}

TEST (ImpulseResponse, StatedFigures)
{
    int64_t sum = 0;
    int zeros = 0, peakAt = -1, lastNonZero = -1;
    int lowest = 0, highest = 0;
    double energyHead = 0.0, energyBody = 0.0, energyTail = 0.0, energyAll = 0.0;

    for (int n = 0; n < impulseResponseLength; ++n)
    {
        const float x = builtInImpulseResponse[n];
        const float scaled = x * 32768.0f;
        // An exact scaling gives an integer only if the sample is a whole multiple of 1/32768.
        ASSERT_EQ (scaled, std::round (scaled)) << "sample " << n << " is not a 16-bit step";
        const int v = static_cast<int> (scaled);
        sum += v;
        zeros += v == 0 ? 1 : 0;
        // The strict comparison keeps the first index of the maximum if the value repeats.
        if (v > highest)
        {
            highest = v;
            peakAt = n;
        }
        lowest = std::min (lowest, v);
        // The 1e-6 threshold is below one 16-bit step, 1/32768, so every non-zero sample moves
        // lastNonZero.
        if (std::fabs (x) >= 1e-6f)
            lastNonZero = n;

        // Squares are summed in double so that thousands of small terms are not lost against the
        // large early ones.
        const double e = static_cast<double> (x) * x;
        energyAll += e;
        (n < 128 ? energyHead : n < 4096 ? energyBody : energyTail) += e;
    }

    EXPECT_EQ (highest, 32364);
    EXPECT_EQ (peakAt, 16);
    EXPECT_NEAR (builtInImpulseResponse[16], 0.98767, 5e-6);
    EXPECT_EQ (lowest, -17531);
    EXPECT_EQ (sum, 6513);
    EXPECT_EQ (zeros, 321);
    // The last non-zero sample at index 4273 means a trimmed response keeps 4274 samples.
    EXPECT_EQ (lastNonZero, 4273) << "the response must trim to 4274 samples";

    // halfDigit is half a unit in the last digit of each stated figure, so the check asks only
    // that the figure is correctly rounded.
    struct Row { const char* label; double energy; double stated; double halfDigit; };
    const std::vector<Row> rows = {
        { "all", energyAll, 15.595, 5e-4 },
        { "samples 0..127", energyHead, 12.184, 5e-4 },
        { "samples 128..4095", energyBody, 3.412, 5e-4 },
        { "samples 4096..4273", energyTail, 1.3e-7, 5e-9 },
    };
    for (const Row& row : rows)
        EXPECT_NEAR (row.energy, row.stated, row.halfDigit) << row.label;
}
} // namespace
