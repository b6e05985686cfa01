// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/convolution/ImprovConv.h"
#include "tests/effects/convolution/ConvolutionReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace
{
using convtest::Calls;

// Every test below drives each engine with all five patterns: single samples, sevens, whole head
// blocks, thousands, and random lengths from 1 to 300.
const std::vector<Calls> allCalls { Calls::ones, Calls::sevens, Calls::headBlocks, Calls::thousands, Calls::random };

// The cabinet's configuration.
constexpr std::size_t headBlock = 128;
// 4096 is where the near tail starts; a response longer than 2 * 4096 also gets a far tail.
constexpr std::size_t tailBlock = 4096;
// Relative to the reference's peak, since relativeError divides the largest difference by the
// largest reference magnitude.
constexpr double tolerance = 1e-5;

// Parameters are response length, call pattern, and whether process runs in place.
class ImprovConvAgainstDirect : public ::testing::TestWithParam<std::tuple<std::size_t, Calls, bool>> {};

TEST_P (ImprovConvAgainstDirect, MatchesInDouble)
{
    const auto [responseLength, calls, inPlace] = GetParam();
    const convtest::DirectCase& c = convtest::directCase (responseLength);

    fftconvolver::ImprovConv conv;
    ASSERT_TRUE (conv.init (headBlock, tailBlock, c.response.data(), c.response.size()));
    // randomResponse ends on 0.5, so no trailing trim shortens it. For example, 4274 > 4096 gives
    // a near tail only, and 20000 > 8192 gives both tails.
    EXPECT_EQ (conv.hasNearTail(), responseLength > tailBlock);
    EXPECT_EQ (conv.hasFarTail(), responseLength > 2 * tailBlock);

    // Seeding with the response length makes the random pattern differ between lengths yet repeat
    // from run to run.
    const auto lengths = convtest::callLengths (calls, c.input.size(), static_cast<uint32_t> (responseLength));
    const auto y = convtest::runCalls (conv, c.input, lengths, inPlace);
    EXPECT_LT (convtest::relativeError (y, c.expected), tolerance);
}

// Lengths 127, 128 and 129 straddle one head block and 256 is exactly two. 4274 reaches just past
// one tail block and 20000 reaches the far stages.
INSTANTIATE_TEST_SUITE_P (
    Responses, ImprovConvAgainstDirect,
    ::testing::Combine (::testing::Values<std::size_t> (1, 127, 128, 129, 256, 4274, 20000),
                        ::testing::ValuesIn (allCalls), ::testing::Bool()),
    [] (const auto& info) {
        // Builds names such as "Length4274_Calls7_InPlace", so a failure shows its combination.
        return "Length" + std::to_string (std::get<0> (info.param)) + "_" + convtest::callsName (std::get<1> (info.param))
               + (std::get<2> (info.param) ? "_InPlace" : "_Separate");
    });

//==============================================================================
// Small blocks put many partitions, tail blocks and far-tail hand-overs into a
// short run, including the edges: block 1, head equal to tail, responses that end
// exactly on a block or one sample past it.
TEST (Convolver, SmallBlocksMatchDirectConvolution)
{
    struct Row { std::size_t block, responseLength; };
    // Rows 16/32 and 128/256 end exactly on a block boundary; 16/33 and 128/257 run one sample
    // past it.
    const std::vector<Row> rows { { 1, 1 }, { 1, 37 }, { 3, 10 }, { 16, 32 }, { 16, 33 },
                                  { 128, 127 }, { 128, 256 }, { 128, 257 }, { 64, 1000 } };
    for (const Row& row : rows)
    {
        const auto h = convtest::randomResponse (row.responseLength, 11);
        const auto x = convtest::randomSignal (1500, 12);
        // Only the first x.size() outputs are checked, one per input sample.
        const auto expected = convtest::directConvolution (x, h, x.size());
        for (const Calls calls : allCalls)
            for (const bool inPlace : { false, true })
            {
                // Each pattern and mode gets a fresh convolver, since process keeps state between
                // calls.
                fftconvolver::Convolver conv;
                ASSERT_TRUE (conv.init (row.block, h.data(), h.size()));
                const auto y = convtest::runCalls (conv, x, convtest::callLengths (calls, x.size(), 3), inPlace);
                EXPECT_LT (convtest::relativeError (y, expected), tolerance)
                    << "block " << row.block << " response " << row.responseLength << " "
                    << convtest::callsName (calls) << (inPlace ? " in place" : " separate");
            }
    }
}

TEST (ImprovConv, SmallBlocksMatchDirectConvolution)
{
    struct Row { std::size_t head, tail, responseLength; };
    // The 4/16 rows cover a response inside the head, one ending on a tail block, one just past
    // it, and one of several tail blocks. 16/16 makes head equal to tail, and 3/5 uses sizes that
    // are rounded up.
    const std::vector<Row> rows { { 4, 16, 3 }, { 4, 16, 16 }, { 4, 16, 17 }, { 4, 16, 32 }, { 4, 16, 33 },
                                  { 4, 16, 300 }, { 16, 16, 100 }, { 1, 8, 61 }, { 3, 5, 50 } };
    for (const Row& row : rows)
    {
        const auto h = convtest::randomResponse (row.responseLength, 21);
        const auto x = convtest::randomSignal (1200, 22);
        const auto expected = convtest::directConvolution (x, h, x.size());
        for (const Calls calls : allCalls)
            for (const bool inPlace : { false, true })
            {
                fftconvolver::ImprovConv conv;
                ASSERT_TRUE (conv.init (row.head, row.tail, h.data(), h.size()));
                const auto y = convtest::runCalls (conv, x, convtest::callLengths (calls, x.size(), 4), inPlace);
                EXPECT_LT (convtest::relativeError (y, expected), tolerance)
                    << "head " << row.head << " tail " << row.tail << " response " << row.responseLength << " "
                    << convtest::callsName (calls) << (inPlace ? " in place" : " separate");
            }
    }
}

TEST (ImprovConv, InPlaceGivesExactlyTheSeparateResult)
{
    // Reuses the cached 4274-sample case, which has a near tail and no far tail.
    const convtest::DirectCase& c = convtest::directCase (4274);
    const auto lengths = convtest::callLengths (Calls::random, c.input.size(), 5);
    fftconvolver::ImprovConv separate, inPlace;
    ASSERT_TRUE (separate.init (headBlock, tailBlock, c.response.data(), c.response.size()));
    ASSERT_TRUE (inPlace.init (headBlock, tailBlock, c.response.data(), c.response.size()));
    // EXPECT_EQ on float vectors demands bit-identical output, which is stricter than the
    // tolerance check.
    EXPECT_EQ (convtest::runCalls (separate, c.input, lengths, false), convtest::runCalls (inPlace, c.input, lengths, true));
}

//==============================================================================
// A cabinet-like response: loud start, decaying noise, and a quiet stretch past
// 4096 that only the near tail can produce.
std::vector<float> cabinetLikeResponse()
{
    auto h = convtest::randomSignal (4274, 31);
    for (std::size_t n = 0; n < h.size(); ++n)
        h[n] *= n < 4096 ? static_cast<float> (std::exp (-double (n) / 700.0)) : 1e-3f;
    // A single loud tap at sample 16.
    h[16] = 0.98767f;
    // At 2e-3 the last sample stays above the trim threshold, so the response keeps all 4274
    // samples: over 4096, under 8192.
    h.back() = 2e-3f;
    return h;
}

TEST (ImprovConv, UnitImpulseOneSampleAtATimeReproducesTheResponse)
{
    const auto h = cabinetLikeResponse();
    fftconvolver::ImprovConv conv;
    ASSERT_TRUE (conv.init (headBlock, tailBlock, h.data(), h.size()));
    ASSERT_TRUE (conv.hasNearTail());
    ASSERT_FALSE (conv.hasFarTail());

    // The impulse sits at sample 0 of the buffer that is processed in place. The extra 1000
    // samples must come out as zero once the response has ended.
    std::vector<float> y (h.size() + 1000, 0.0f);
    y[0] = 1.0f;
    for (float& sample : y)
        conv.process (&sample, &sample, 1);   // as the cabinet calls it

    for (std::size_t n = 0; n < y.size(); ++n)
    {
        const float expected = n < h.size() ? h[n] : 0.0f;
        // For n from 4096 to 4273, the label marks samples that only the near tail can produce.
        ASSERT_NEAR (y[n], expected, 1e-6) << "sample " << n << (n >= 4096 && n < h.size() ? " (near tail)" : "");
    }
}

//==============================================================================
// Trailing samples below 1e-6 in magnitude are dropped; one of exactly 1e-6 (as a
// float) stays. A 17-sample response with head 4 / tail 16 has a near tail only
// while its last sample stays, and a lone sample is either a gain or silence.
TEST (Convolution, TrimsTrailingSamplesBelowTheThresholdOnly)
{
    const float threshold = 1e-6f;
    // The largest float below the threshold, so the "just below" rows miss it by one ulp.
    const float below = std::nextafter (threshold, 0.0f);
    struct Row { const char* label; float last; bool kept; };
    const std::vector<Row> rows { { "exactly the threshold", threshold, true },
                                  { "negative threshold", -threshold, true },
                                  { "just below", below, false },
                                  { "negative just below", -below, false },
                                  { "zero", 0.0f, false } };
    const auto x = convtest::randomSignal (200, 41);
    for (const Row& row : rows)
    {
        // Sixteen random samples plus the row's last value give 17 samples. That is one past the
        // 16-sample tail block, so only that last sample can create a near tail.
        auto h = convtest::randomResponse (16, 42);
        h.push_back (row.last);
        auto kept = h;
        if (! row.kept)
            kept.pop_back();

        fftconvolver::ImprovConv conv;
        ASSERT_TRUE (conv.init (4, 16, h.data(), h.size()));
        // A near tail exists exactly when the 17th sample survived trimming.
        EXPECT_EQ (conv.hasNearTail(), row.kept) << row.label;
        std::vector<float> impulse (40, 0.0f);
        impulse[0] = 1.0f;
        const auto y = convtest::runCalls (conv, impulse, convtest::callLengths (Calls::ones, impulse.size(), 0), false);
        // y[16] is the impulse response at the last sample: the row's value if kept, otherwise
        // zero.
        EXPECT_NEAR (y[16], row.kept ? row.last : 0.0f, 2e-7) << row.label;

        fftconvolver::Convolver gain;
        // A one-sample response with a 128 block acts as a pure gain, or as silence once trimmed.
        ASSERT_TRUE (gain.init (128, &row.last, 1));
        // The output starts as 1.0, so a trimmed response must actively write zeros and not leave
        // the buffer untouched.
        std::vector<float> out (x.size(), 1.0f);
        gain.process (x.data(), out.data(), x.size());
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            if (row.kept)
                ASSERT_NEAR (out[i], row.last * x[i], 1e-12) << row.label << " sample " << i;
            else
                ASSERT_EQ (out[i], 0.0f) << row.label << " sample " << i;
        }
    }
}

TEST (Convolution, EmptyOrInaudibleResponseGivesSilence)
{
    struct Row { const char* label; std::vector<float> response; bool nullData; };
    // A null pointer is only paired with a zero length. The 9e-7 row is trimmed entirely because
    // every sample is below 1e-6.
    const std::vector<Row> rows { { "no samples, no array", {}, true },
                                  { "no samples", {}, false },
                                  { "all zero", std::vector<float> (100, 0.0f), false },
                                  { "all below the threshold", std::vector<float> (9000, 9e-7f), false } };
    const auto x = convtest::randomSignal (3000, 51);
    for (const Row& row : rows)
    {
        const float* data = row.nullData ? nullptr : row.response.data();
        for (const bool inPlace : { false, true })
        {
            fftconvolver::ImprovConv conv;
            // Empty and inaudible responses are accepted and not refused.
            ASSERT_TRUE (conv.init (headBlock, tailBlock, data, row.response.size())) << row.label;
            fftconvolver::Convolver single;
            ASSERT_TRUE (single.init (headBlock, data, row.response.size())) << row.label;
            for (const Calls calls : { Calls::ones, Calls::thousands })
            {
                const auto lengths = convtest::callLengths (calls, x.size(), 0);
                // In place, y starts as a copy of x, so silence proves the engine overwrote its
                // input.
                EXPECT_EQ (convtest::runCalls (conv, x, lengths, inPlace), std::vector<float> (x.size(), 0.0f)) << row.label;
                EXPECT_EQ (convtest::runCalls (single, x, lengths, inPlace), std::vector<float> (x.size(), 0.0f)) << row.label;
            }
        }
    }
}

//==============================================================================
// Settings that would break process are refused; a refused convolver stays
// empty and outputs silence instead of failing.
TEST (Convolution, RefusesSettingsThatWouldBreakProcessing)
{
    const auto h = convtest::randomResponse (300, 61);
    auto withNaN = h;
    // The NaN sits mid-response and the infinity sits at the last index, where trimming looks
    // first.
    withNaN[100] = std::numeric_limits<float>::quiet_NaN();
    auto withInfinity = h;
    withInfinity[299] = std::numeric_limits<float>::infinity();
    // One past the limit, with h.data() still pointing at only 300 samples. Refusal must therefore
    // come from the length check before any read.
    const std::size_t tooLong = fftconvolver::Limits::maxResponseLength + 1;
    const std::size_t maxBlock = fftconvolver::Limits::maxBlockSize;

    struct Row { const char* label; std::size_t head, tail; const float* response; std::size_t length; bool accepted; };
    const std::vector<Row> rows {
        { "zero head block", 0, 64, h.data(), h.size(), false },
        { "zero tail block", 16, 0, h.data(), h.size(), false },
        { "head above tail", 128, 64, h.data(), h.size(), false },
        { "head above tail once rounded", 65, 64, h.data(), h.size(), false },
        { "head equal to tail once rounded", 100, 65, h.data(), h.size(), true },
        { "tail above the limit", 16, maxBlock + 1, h.data(), h.size(), false },
        { "missing response", 16, 64, nullptr, h.size(), false },
        { "response too long", 16, 64, h.data(), tooLong, false },
        { "NaN in the response", 16, 64, withNaN.data(), withNaN.size(), false },
        { "infinity at the end", 16, 64, withInfinity.data(), withInfinity.size(), false },
    };
    const auto x = convtest::randomSignal (700, 62);
    const auto expected = convtest::directConvolution (x, h, x.size());
    for (const Row& row : rows)
    {
        fftconvolver::ImprovConv conv;
        EXPECT_EQ (conv.init (row.head, row.tail, row.response, row.length), row.accepted) << row.label;
        // Runs in place, so a refused convolver must zero the buffer that holds the input.
        const auto y = convtest::runCalls (conv, x, convtest::callLengths (Calls::sevens, x.size(), 0), true);
        if (row.accepted)
            EXPECT_LT (convtest::relativeError (y, expected), tolerance) << row.label;
        else
            EXPECT_EQ (y, std::vector<float> (x.size(), 0.0f)) << row.label;
    }

    struct ConvolverRow { const char* label; std::size_t block; const float* response; std::size_t length; };
    const std::vector<ConvolverRow> convolverRows { { "zero block", 0, h.data(), h.size() },
                                                    { "block above the limit", maxBlock + 1, h.data(), h.size() },
                                                    { "missing response", 64, nullptr, 10 },
                                                    { "response too long", 64, h.data(), tooLong },
                                                    { "NaN in the response", 64, withNaN.data(), withNaN.size() } };
    for (const ConvolverRow& row : convolverRows)
    {
        fftconvolver::Convolver conv;
        EXPECT_FALSE (conv.init (row.block, row.response, row.length)) << row.label;
        // A refused Convolver is left with no segments.
        EXPECT_EQ (conv.getSegmentCount(), 0u) << row.label;
        // Separate output is prefilled with 12345, so exact zeros show the refused convolver still
        // writes every sample.
        const auto y = convtest::runCalls (conv, x, convtest::callLengths (Calls::random, x.size(), 0), false);
        EXPECT_EQ (y, std::vector<float> (x.size(), 0.0f)) << row.label;
    }
}

// init starts from scratch: nothing of an earlier response or of the signal
// that went through it survives.
TEST (ImprovConv, InitAgainForgetsTheEarlierResponseAndSignal)
{
    const auto first = convtest::randomResponse (20000, 71);
    const auto second = convtest::randomResponse (5000, 72);
    const auto x = convtest::randomSignal (9000, 73);
    const auto lengths = convtest::callLengths (Calls::random, x.size(), 6);

    fftconvolver::ImprovConv reused;
    ASSERT_TRUE (reused.init (headBlock, tailBlock, first.data(), first.size()));
    // The output is discarded; this run only fills the first configuration's history and internal
    // buffers with signal.
    convtest::runCalls (reused, convtest::randomSignal (10000, 74), convtest::callLengths (Calls::random, 10000, 7), true);
    // Re-init moves from a 20000-sample response with a far tail to a 5000-sample one with a near
    // tail only.
    ASSERT_TRUE (reused.init (headBlock, tailBlock, second.data(), second.size()));

    fftconvolver::ImprovConv fresh;
    ASSERT_TRUE (fresh.init (headBlock, tailBlock, second.data(), second.size()));
    // Bit-identical output from the fresh convolver shows that no earlier state leaks into the
    // re-initialised one.
    EXPECT_EQ (convtest::runCalls (reused, x, lengths, false), convtest::runCalls (fresh, x, lengths, false));
}

// Block sizes are rounded up to powers of two, and a response ending exactly on
// a block boundary needs no extra partition.
TEST (Convolver, PartitionsTheResponseIntoRoundedBlocks)
{
    struct Row { std::size_t block, length, expectedBlock, expectedSegments; };
    // Segments are the response length divided by the rounded block, rounded up. For example, 129
    // rounds to 256, and 4274 / 256 = 16.7 gives 17. Likewise 3 rounds to 4, and 10 / 4 gives 3.
    // 256 / 128 is exactly 2, while 257 needs a third.
    const std::vector<Row> rows { { 1, 1, 1, 1 }, { 3, 10, 4, 3 }, { 100, 127, 128, 1 }, { 128, 256, 128, 2 },
                                  { 128, 257, 128, 3 }, { 129, 4274, 256, 17 } };
    for (const Row& row : rows)
    {
        const auto h = convtest::randomResponse (row.length, 81);
        fftconvolver::Convolver conv;
        ASSERT_TRUE (conv.init (row.block, h.data(), h.size()));
        EXPECT_EQ (conv.getBlockSize(), row.expectedBlock) << row.block << "/" << row.length;
        EXPECT_EQ (conv.getSegmentCount(), row.expectedSegments) << row.block << "/" << row.length;
    }
}
} // namespace
