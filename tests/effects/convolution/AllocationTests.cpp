// SPDX-License-Identifier: GPL-3.0-or-later
// Counts every allocation made through operator new in this test binary, so a
// test can prove that the audio-thread path allocates nothing.
#include "effects/convolution/ImprovConv.h"
#include "effects/convolution/StagedConvolver.h"
#include "tests/effects/convolution/ConvolutionReference.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<long> allocations { 0 };

void* allocate (std::size_t size)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    const auto a = static_cast<std::size_t> (alignment);
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc (a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    allocations.fetch_add (1, std::memory_order_relaxed);
    return std::malloc (size == 0 ? 1 : size);
}
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

namespace
{
// A response long enough for every stage of each convolver; calls of one sample, of a few,
// and longer than a head block and than a tail block, separate and in place.
TEST (ConvolutionAllocations, ProcessAllocatesNothingAfterInit)
{
    const auto h = convtest::randomResponse (20000, 91);
    const auto x = convtest::randomSignal (30000, 92);
    std::vector<float> y (x.size());
    const std::vector<std::size_t> callLengths { 1, 7, 128, 1000, 5000 };

    const long beforeInit = allocations.load();
    fftconvolver::ImprovConv conv;
    ASSERT_TRUE (conv.init (128, 4096, h.data(), h.size()));
    fftconvolver::Convolver single;
    ASSERT_TRUE (single.init (64, h.data(), 3000));
    fftconvolver::StagedConvolver staged;
    ASSERT_TRUE (staged.init (64, 1024, h.data(), h.size()));
    // The counter is live: building the stages allocated.
    ASSERT_GT (allocations.load(), beforeInit);

    const long before = allocations.load();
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
    const long during = allocations.load() - before;
    EXPECT_EQ (during, 0);
}
} // namespace
