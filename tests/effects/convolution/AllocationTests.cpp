// SPDX-License-Identifier: GPL-3.0-or-later
// The audio-thread path of every convolver allocates nothing once built.
#include "effects/convolution/ImprovConv.h"
#include "effects/convolution/StagedConvolver.h"
#include "tests/effects/convolution/ConvolutionReference.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

namespace
{
// A response long enough for every stage of each convolver; calls of one sample, of a few,
// and longer than a head block and than a tail block, separate and in place.
TEST (ConvolutionAllocations, ProcessAllocatesNothingAfterInit)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
    const auto h = convtest::randomResponse (20000, 91);
    const auto x = convtest::randomSignal (30000, 92);
    std::vector<float> y (x.size());
    const std::vector<std::size_t> callLengths { 1, 7, 128, 1000, 5000 };

    testsupport::AllocationCount allocations;
    fftconvolver::ImprovConv conv;
    ASSERT_TRUE (conv.init (128, 4096, h.data(), h.size()));
    fftconvolver::Convolver single;
    ASSERT_TRUE (single.init (64, h.data(), 3000));
    fftconvolver::StagedConvolver staged;
    ASSERT_TRUE (staged.init (64, 1024, h.data(), h.size()));
    // The counter is live: building the stages allocated.
    ASSERT_GT (allocations.count(), 0);

    const long before = allocations.count();
    for (const bool inPlace : { false, true })
    {
        std::size_t pos = 0;
        for (std::size_t i = 0; pos < x.size(); ++i)
        {
            const std::size_t n = std::min (callLengths[i % callLengths.size()], x.size() - pos);
            float* out = y.data() + pos;
            const float* in = inPlace ? out : x.data() + pos;
            conv.process (in, out, n);
            single.process (in, out, n);
            staged.process (in, out, n);
            pos += n;
        }
    }
    const long during = allocations.count() - before;
    EXPECT_EQ (during, 0);
}
} // namespace
