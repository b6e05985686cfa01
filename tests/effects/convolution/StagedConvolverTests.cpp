// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/convolution/StagedConvolver.h"
#include "tests/effects/convolution/ConvolutionReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace
{
using convtest::Calls;

const std::vector<Calls> allCalls { Calls::ones, Calls::sevens, Calls::headBlocks, Calls::thousands, Calls::random };

// The cabinet's configuration.
constexpr std::size_t firstBlock = 64;
constexpr std::size_t maxBlock = 256;
constexpr double tolerance = 1e-5;

class StagedConvolverAgainstDirect : public ::testing::TestWithParam<std::tuple<std::size_t, Calls, bool>> {};

TEST_P (StagedConvolverAgainstDirect, MatchesInDouble)
{
    const auto [responseLength, calls, inPlace] = GetParam();
    const convtest::DirectCase& c = convtest::directCase (responseLength);

    fftconvolver::StagedConvolver conv;
    ASSERT_TRUE (conv.init (firstBlock, maxBlock, c.response.data(), c.response.size()));
    const auto lengths = convtest::callLengths (calls, c.input.size(), static_cast<uint32_t> (responseLength));
    const auto y = convtest::runCalls (conv, c.input, lengths, inPlace);
    EXPECT_LT (convtest::relativeError (y, c.expected), tolerance);
}

// Lengths around the direct part (128), the first stage's end (512) and past
// the largest block several times over.
INSTANTIATE_TEST_SUITE_P (
    Responses, StagedConvolverAgainstDirect,
    ::testing::Combine (::testing::Values<std::size_t> (1, 127, 128, 129, 511, 512, 513, 4274, 20000),
                        ::testing::ValuesIn (allCalls), ::testing::Bool()),
    [] (const auto& info) {
        return "Length" + std::to_string (std::get<0> (info.param)) + "_" + convtest::callsName (std::get<1> (info.param))
               + (std::get<2> (info.param) ? "_InPlace" : "_Separate");
    });

//==============================================================================
// Small and odd block sizes put many stages, partitions and hand-overs into a
// short run: blocks of one sample, one stage only, a stage ratio cut short by
// the largest block, responses ending on a block boundary or one sample past it.
TEST (StagedConvolver, SmallBlocksMatchDirectConvolution)
{
    struct Row { std::size_t first, largest, responseLength; };
    const std::vector<Row> rows { { 1, 1, 10 }, { 1, 4, 100 }, { 2, 8, 300 }, { 4, 16, 1000 }, { 4, 64, 1000 },
                                  { 8, 8, 200 }, { 3, 5, 77 }, { 4, 32, 128 }, { 4, 32, 129 }, { 16, 1024, 3000 } };
    for (const Row& row : rows)
    {
        const auto h = convtest::randomResponse (row.responseLength, 21);
        const auto x = convtest::randomSignal (3500, 22);
        const auto expected = convtest::directConvolution (x, h, x.size());
        for (const Calls calls : allCalls)
            for (const bool inPlace : { false, true })
            {
                fftconvolver::StagedConvolver conv;
                ASSERT_TRUE (conv.init (row.first, row.largest, h.data(), h.size()));
                const auto y = convtest::runCalls (conv, x, convtest::callLengths (calls, x.size(), 4), inPlace);
                EXPECT_LT (convtest::relativeError (y, expected), tolerance)
                    << "first " << row.first << " largest " << row.largest << " response " << row.responseLength << " "
                    << convtest::callsName (calls) << (inPlace ? " in place" : " separate");
            }
    }
}

// The work done for a block does not depend on when it is done, so however the
// signal is split into calls, and in place or not, the output is the same to
// the bit as one sample per call.
TEST (StagedConvolver, OutputDoesNotDependOnTheCallLengths)
{
    const convtest::DirectCase& c = convtest::directCase (4274);
    fftconvolver::StagedConvolver reference;
    ASSERT_TRUE (reference.init (firstBlock, maxBlock, c.response.data(), c.response.size()));
    const auto expected = convtest::runCalls (reference, c.input, convtest::callLengths (Calls::ones, c.input.size(), 0), false);
    for (const Calls calls : allCalls)
        for (const bool inPlace : { false, true })
        {
            fftconvolver::StagedConvolver conv;
            ASSERT_TRUE (conv.init (firstBlock, maxBlock, c.response.data(), c.response.size()));
            EXPECT_EQ (convtest::runCalls (conv, c.input, convtest::callLengths (calls, c.input.size(), 9), inPlace), expected)
                << convtest::callsName (calls) << (inPlace ? " in place" : " separate");
        }
}

//==============================================================================
// Each stage starts two of its blocks into the response, right where the one
// before it ends; the largest block takes the rest.
TEST (StagedConvolver, SplitsTheResponseIntoGrowingStages)
{
    using Layout = fftconvolver::StagedConvolver::StageLayout;
    struct Row { std::size_t first, largest, length, direct; std::vector<Layout> stages; };
    const std::vector<Row> rows {
        { 64, 256, 4274, 128, { { 64, 128, 6 }, { 256, 512, 15 } } },
        { 64, 1024, 20000, 128, { { 64, 128, 6 }, { 256, 512, 6 }, { 1024, 2048, 18 } } },
        { 64, 256, 128, 128, {} },
        { 64, 256, 129, 128, { { 64, 128, 1 } } },
        { 64, 256, 100, 100, {} },
        { 64, 64, 1000, 128, { { 64, 128, 14 } } },
        { 50, 200, 2000, 128, { { 64, 128, 6 }, { 256, 512, 6 } } },
        { 4, 32, 300, 8, { { 4, 8, 6 }, { 16, 32, 2 }, { 32, 64, 8 } } },
    };
    for (const Row& row : rows)
    {
        const auto h = convtest::randomResponse (row.length, 81);
        fftconvolver::StagedConvolver conv;
        ASSERT_TRUE (conv.init (row.first, row.largest, h.data(), h.size()));
        const std::string label = std::to_string (row.first) + "/" + std::to_string (row.largest) + "/" + std::to_string (row.length);
        EXPECT_EQ (conv.getDirectLength(), row.direct) << label;
        ASSERT_EQ (conv.getStageCount(), row.stages.size()) << label;
        for (std::size_t i = 0; i < row.stages.size(); ++i)
        {
            const Layout got = conv.getStageLayout (i);
            EXPECT_EQ (got.blockSize, row.stages[i].blockSize) << label << " stage " << i;
            EXPECT_EQ (got.start, row.stages[i].start) << label << " stage " << i;
            EXPECT_EQ (got.partitions, row.stages[i].partitions) << label << " stage " << i;
        }
    }
}

//==============================================================================
// A transform that counts, per transform size (one size per stage), how many
// transforms the current call ran.
std::map<std::size_t, int> transformsThisCall;

class CountingFft final : public audiofft::FFTAbstract
{
public:
    bool init (std::size_t size) override { return inner.init (size); }
    void fft (const float* data, float* re, float* im) override
    {
        ++transformsThisCall[inner.getSize()];
        inner.fft (data, re, im);
    }
    void ifft (float* data, const float* re, const float* im) override
    {
        ++transformsThisCall[inner.getSize()];
        inner.ifft (data, re, im);
    }

private:
    audiofft::R4Fft inner;
};

// One sample per call, as the cabinet runs: a stage's forward and inverse
// transforms of a block fall into different calls, every stage keeps up (two
// transforms per block), and the output is that of the plain transform.
TEST (StagedConvolver, SpreadsEachStagesTransformsOverItsBlock)
{
    const convtest::DirectCase& c = convtest::directCase (4274);
    fftconvolver::BasicStagedConvolver<CountingFft> conv;
    ASSERT_TRUE (conv.init (firstBlock, maxBlock, c.response.data(), c.response.size()));
    ASSERT_EQ (conv.getStageCount(), 2u);

    std::map<std::size_t, int> total;
    std::vector<float> y (c.input.size());
    for (std::size_t t = 0; t < c.input.size(); ++t)
    {
        transformsThisCall.clear();
        conv.process (&c.input[t], &y[t], 1);
        for (const auto& [size, count] : transformsThisCall)
        {
            ASSERT_LE (count, 1) << "sample " << t << ", " << size << "-point transforms";
            total[size] += count;
        }
    }
    EXPECT_LT (convtest::relativeError (y, c.expected), tolerance);
    for (std::size_t i = 0; i < conv.getStageCount(); ++i)
    {
        const std::size_t block = conv.getStageLayout (i).blockSize;
        const auto blocks = static_cast<int> (c.input.size() / block);
        // The last complete block's work is still under way when the input ends.
        EXPECT_GE (total[2 * block], 2 * (blocks - 1)) << "stage of " << block;
        EXPECT_LE (total[2 * block], 2 * blocks) << "stage of " << block;
    }
}

//==============================================================================
// A unit impulse, one sample per call, reproduces a cabinet-like response sample
// for sample, its quiet end included, and nothing after it.
TEST (StagedConvolver, UnitImpulseOneSampleAtATimeReproducesTheResponse)
{
    auto h = convtest::randomSignal (4274, 31);
    for (std::size_t n = 0; n < h.size(); ++n)
        h[n] *= n < 4096 ? static_cast<float> (std::exp (-double (n) / 700.0)) : 1e-3f;
    h.back() = 2e-3f;

    fftconvolver::StagedConvolver conv;
    ASSERT_TRUE (conv.init (firstBlock, maxBlock, h.data(), h.size()));
    std::vector<float> y (h.size() + 1000, 0.0f);
    y[0] = 1.0f;
    for (float& sample : y)
        conv.process (&sample, &sample, 1);
    for (std::size_t n = 0; n < y.size(); ++n)
        ASSERT_NEAR (y[n], n < h.size() ? h[n] : 0.0f, 1e-6) << "sample " << n;
}

//==============================================================================
// Settings that would break process are refused; a refused convolver stays
// empty and outputs silence. Trailing samples below the threshold are dropped,
// and a response with nothing audible left gives silence.
TEST (StagedConvolver, RefusesSettingsThatWouldBreakProcessing)
{
    const auto h = convtest::randomResponse (300, 61);
    auto withNaN = h;
    withNaN[100] = std::numeric_limits<float>::quiet_NaN();
    auto withInfinity = h;
    withInfinity[299] = std::numeric_limits<float>::infinity();
    const std::vector<float> inaudible (9000, 9e-7f);
    const std::size_t tooLong = fftconvolver::Limits::maxResponseLength + 1;
    const std::size_t maxAllowed = fftconvolver::Limits::maxBlockSize;

    struct Row { const char* label; std::size_t first, largest; const float* response; std::size_t length; bool accepted; bool silent; };
    const std::vector<Row> rows {
        { "zero first block", 0, 64, h.data(), h.size(), false, true },
        { "zero largest block", 16, 0, h.data(), h.size(), false, true },
        { "first above largest", 128, 64, h.data(), h.size(), false, true },
        { "first above largest once rounded", 65, 64, h.data(), h.size(), false, true },
        { "first equal to largest once rounded", 100, 65, h.data(), h.size(), true, false },
        { "largest above the limit", 16, maxAllowed + 1, h.data(), h.size(), false, true },
        { "missing response", 16, 64, nullptr, h.size(), false, true },
        { "response too long", 16, 64, h.data(), tooLong, false, true },
        { "NaN in the response", 16, 64, withNaN.data(), withNaN.size(), false, true },
        { "infinity at the end", 16, 64, withInfinity.data(), withInfinity.size(), false, true },
        { "no samples, no array", 16, 64, nullptr, 0, true, true },
        { "all below the threshold", 16, 64, inaudible.data(), inaudible.size(), true, true },
    };
    const auto x = convtest::randomSignal (700, 62);
    const auto expected = convtest::directConvolution (x, h, x.size());
    for (const Row& row : rows)
    {
        fftconvolver::StagedConvolver conv;
        EXPECT_EQ (conv.init (row.first, row.largest, row.response, row.length), row.accepted) << row.label;
        const auto y = convtest::runCalls (conv, x, convtest::callLengths (Calls::sevens, x.size(), 0), true);
        if (row.silent)
            EXPECT_EQ (y, std::vector<float> (x.size(), 0.0f)) << row.label;
        else
            EXPECT_LT (convtest::relativeError (y, expected), tolerance) << row.label;
    }

    // A last sample of exactly the threshold stays; one just below it goes.
    for (const float last : { 1e-6f, std::nextafter (1e-6f, 0.0f) })
    {
        auto trimmed = convtest::randomResponse (200, 63);
        trimmed.push_back (last);
        fftconvolver::StagedConvolver conv;
        ASSERT_TRUE (conv.init (4, 16, trimmed.data(), trimmed.size()));
        std::vector<float> impulse (400, 0.0f);
        impulse[0] = 1.0f;
        const auto y = convtest::runCalls (conv, impulse, convtest::callLengths (Calls::ones, impulse.size(), 0), false);
        EXPECT_NEAR (y[200], last >= 1e-6f ? last : 0.0f, 2e-7) << "last sample " << last;
    }
}

// init starts from scratch: nothing of an earlier response or of the signal
// that went through it survives.
TEST (StagedConvolver, InitAgainForgetsTheEarlierResponseAndSignal)
{
    const auto first = convtest::randomResponse (20000, 71);
    const auto second = convtest::randomResponse (5000, 72);
    const auto x = convtest::randomSignal (9000, 73);
    const auto lengths = convtest::callLengths (Calls::random, x.size(), 6);

    fftconvolver::StagedConvolver reused;
    ASSERT_TRUE (reused.init (16, 1024, first.data(), first.size()));
    convtest::runCalls (reused, convtest::randomSignal (10000, 74), convtest::callLengths (Calls::random, 10000, 7), true);
    ASSERT_TRUE (reused.init (firstBlock, maxBlock, second.data(), second.size()));

    fftconvolver::StagedConvolver fresh;
    ASSERT_TRUE (fresh.init (firstBlock, maxBlock, second.data(), second.size()));
    EXPECT_EQ (convtest::runCalls (reused, x, lengths, false), convtest::runCalls (fresh, x, lengths, false));
}

TEST (StagedConvolver, ClearingTheStateForgetsTheSignalAndKeepsTheResponse)
{
    // Cleared in the middle of a block of every stage, a convolver gives what one
    // just built over the same response gives: nothing of the signal before.
    const auto response = convtest::randomResponse (5000, 81);
    const auto x = convtest::randomSignal (9000, 82);
    const auto lengths = convtest::callLengths (Calls::random, x.size(), 8);

    fftconvolver::StagedConvolver cleared;
    ASSERT_TRUE (cleared.init (firstBlock, maxBlock, response.data(), response.size()));
    convtest::runCalls (cleared, convtest::randomSignal (1001, 83), convtest::callLengths (Calls::random, 1001, 9), true);
    cleared.clearState();

    fftconvolver::StagedConvolver fresh;
    ASSERT_TRUE (fresh.init (firstBlock, maxBlock, response.data(), response.size()));
    EXPECT_EQ (convtest::runCalls (cleared, x, lengths, false), convtest::runCalls (fresh, x, lengths, false));
}
} // namespace
