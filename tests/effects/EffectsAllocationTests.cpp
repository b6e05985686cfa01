// SPDX-License-Identifier: GPL-3.0-or-later
// The audio-thread work of the effects block allocates nothing. Sanitizer
// builds bring their own allocator; there the test reports a skip.
#include "effects/MEffects.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{
TEST (EffectsAllocation, TheHookCountsOnlyWhereAsked)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer's allocator replaces the counting hook";
    testsupport::AllocationCount counter;
    auto p = std::make_unique<int> (3);
    void* volatile raw = std::malloc (16);   // volatile: a malloc and free in sight of each other may be elided
    std::free (raw);
    EXPECT_EQ (counter.count(), 2);
}

TEST (EffectsAllocation, ProcessingAndUpdatingAllocateNothing)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer's allocator replaces the counting hook";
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

    testsupport::AllocationCount counter;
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
}
} // namespace
