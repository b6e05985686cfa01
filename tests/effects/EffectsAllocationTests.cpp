// SPDX-License-Identifier: GPL-3.0-or-later
// The audio-thread work of the effects block allocates nothing. The test binary
// routes malloc and friends (and so every operator new) through counters that
// count only on a thread that asks for it, so the other tests in this binary see
// plain glibc allocation. Sanitizer builds bring their own allocator; there the
// test reports a skip.
#include "effects/MEffects.h"
#include "tests/effects/EffectsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define OSTREL_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTREL_OWN_ALLOCATOR 1
#endif

namespace
{
thread_local bool countingHere = false;
std::atomic<long> counted { 0 };

[[maybe_unused]] inline void note()
{
    if (countingHere)
        counted.fetch_add (1, std::memory_order_relaxed);
}

/** Counts the allocations of the current thread while it lives. */
class CountAllocations
{
public:
    CountAllocations() { counted = 0; countingHere = true; }
    ~CountAllocations() { countingHere = false; }
    long count() const { return counted.load(); }
};
} // namespace

#if ! defined(OSTREL_OWN_ALLOCATOR)
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)
{
    note();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    note();
    return __libc_calloc (count, size);
}

void* realloc (void* p, size_t size)
{
    note();
    return __libc_realloc (p, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

void* memalign (size_t alignment, size_t size)
{
    note();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size)
{
    note();
    void* p = __libc_memalign (alignment, size);
    if (p == nullptr)
        return 12;   // ENOMEM
    *out = p;
    return 0;
}
}
#endif

namespace
{
TEST (EffectsAllocation, TheHookCountsOnlyWhereAsked)
{
#if defined(OSTREL_OWN_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator replaces the counting hook";
#else
    CountAllocations counter;
    auto p = std::make_unique<int> (3);
    void* raw = std::malloc (16);
    std::free (raw);
    EXPECT_EQ (counter.count(), 2);
#endif
}

TEST (EffectsAllocation, ProcessingAndUpdatingAllocateNothing)
{
#if defined(OSTREL_OWN_ALLOCATOR)
    GTEST_SKIP() << "the sanitizer's allocator replaces the counting hook";
#else
    // Prepared at a lower rate, then a higher one: every line is sized before processing.
    auto fx = std::make_unique<MEffects>();
    fx->prepare (44100.0);
    fx->prepare (192000.0);
    fx->prepare (48000.0);
    MInstrumentSettings s = fxtest::defaultSettings();
    s.distortionEnable = s.cabinetEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    s.delayDivisionLeft = 3;
    fx->updateParameters (s);
    fxtest::Noise noise;

    CountAllocations counter;
    for (int n = 0; n < 20000; ++n)
    {
        if (n % 500 == 0)
        {
            // The tempo path updates from the audio thread itself.
            fx->setTempo (100.0f + static_cast<float> (n % 7), 4);
            // Up to the longest time, 8 s.
            s.delayTime = n % 1000 == 0 ? 8.0f : 0.001f * static_cast<float> (1 + n % 13);
            fx->updateParameters (s);
        }
        float l = noise.next(), r = noise.next();
        fx->processSample (l, r);
    }
    EXPECT_EQ (counter.count(), 0);
#endif
}
} // namespace
