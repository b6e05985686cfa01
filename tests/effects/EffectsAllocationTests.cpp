// SPDX-License-Identifier: GPL-3.0-or-later
// The audio-thread work of the effects block allocates nothing, and a rate
// change that runs out of memory changes nothing. Sanitizer builds bring their
// own allocator; there the tests report a skip.
#include "effects/MEffects.h"
#include "tests/effects/EffectsTestSupport.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

/** Every stage on, the delay short enough to be heard within a run. */
MInstrumentSettings everyStageOn()
{
    MInstrumentSettings s = fxtest::defaultSettings();
    s.distortionEnable = s.cabinetEnable = s.delayEnable = s.chorusEnable = s.reverbEnable = 1;
    s.delayTime = 0.02f;
    s.delayFeedback = 0.5f;
    return s;
}

/** A run of the pair through the block: noise from a seed. */
fxtest::Stereo noiseThrough (MEffects& fx, double seconds, uint32_t seed)
{
    fxtest::Noise noise (seed);
    fxtest::Stereo run = fxtest::silence (static_cast<size_t> (seconds * fx.getSampleRate()));
    for (size_t n = 0; n < run.left.size(); ++n)
    {
        run.left[n] = noise.next();
        run.right[n] = noise.next();
    }
    fxtest::processInBlocks (fx, run, 0, run.left.size());
    return run;
}

TEST (EffectsAllocation, ARateChangeThatRunsOutOfMemoryChangesNothing)
{
    if (! testsupport::allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer's allocator replaces the failing hook";
    // A block playing at 48 kHz is asked for 96 kHz while memory runs out, at
    // each of the rate's allocations in turn (the delay and chorus lines, the
    // cabinet's response and convolvers; the framework's reverb sizes its own
    // lines, below the size that fails here). Each time the block keeps its
    // rate and plays on exactly as before, never part of the new one; once
    // nothing fails, it takes the new rate.
    constexpr unsigned long failingFrom = 16 * 1024;   // bytes: more than any reverb line at 96 kHz
    const MInstrumentSettings settings = everyStageOn();
    const auto playing = [&settings] {
        auto fx = std::make_unique<MEffects>();
        MInstrumentSettings s = settings;
        fx->updateParameters (s);
        fx->prepare (48000.0);
        noiseThrough (*fx, 0.05, 1u);
        return fx;
    };
    const auto kept = playing();
    const fxtest::Stereo asBefore = noiseThrough (*kept, 0.1, 2u);

    constexpr long mostAllocations = 200;
    long spared = 0;
    for (;; ++spared)
    {
        ASSERT_LT (spared, mostAllocations) << "the rate change never went through";
        const auto fx = playing();
        long failures = 0;
        {
            testsupport::AllocationFailure failing (testsupport::AllocationFailure::callingThread(), failingFrom, spared);
            fx->prepare (96000.0);
            failures = failing.failures();
        }
        const std::string label = "allocation " + std::to_string (spared + 1) + " failing";
        if (failures == 0)
        {
            // Nothing failed: every allocation of the change was let through.
            EXPECT_EQ (fx->getSampleRate(), 96000.0);
            break;
        }
        ASSERT_EQ (fx->getSampleRate(), 48000.0) << label << ": the rate was taken without its lines";
        const fxtest::Stereo run = noiseThrough (*fx, 0.1, 2u);
        ASSERT_EQ (run.left, asBefore.left) << label;
        ASSERT_EQ (run.right, asBefore.right) << label;
    }
    EXPECT_GT (spared, 4) << "fewer allocations than the lines and the cabinet need";
}
} // namespace
