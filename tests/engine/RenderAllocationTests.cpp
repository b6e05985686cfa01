// SPDX-License-Identifier: GPL-3.0-or-later
// The render loop must never allocate: a host's audio thread cannot wait for
// the allocator. This file replaces the global operator new of the engine test
// executable with one that counts the allocations of the calling thread while
// counting is switched on, and otherwise only forwards to malloc. The
// sanitizer builds keep their own allocator; there the test is skipped.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "tests/support/EnginePlayer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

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
thread_local bool counting = false;
thread_local long allocations = 0;

struct CountAllocations
{
    CountAllocations() { allocations = 0; counting = true; }
    ~CountAllocations() { counting = false; }
};
} // namespace

#ifndef OSTREL_OWN_ALLOCATOR
void* operator new (std::size_t size)
{
    if (counting)
        ++allocations;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    if (counting)
        ++allocations;
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept { return operator new (size, tag); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#endif

using namespace testsupport;

TEST (RenderAllocations, EveryKindOfEventAllocatesNothing)
{
#ifdef OSTREL_OWN_ALLOCATOR
    GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
#else
    {
        // The counter itself must see an allocation, or the test proves nothing.
        CountAllocations scope;
        auto* probe = new std::vector<int> (10);
        delete probe;
        ASSERT_GE (allocations, 1);
    }

    for (bool streaming : { false, true })
    {
        PlayRig rig (4, streaming, 44100.0, 1024);
        MInstrument& instrument = rig.instrument;
        MGroup* always = rig.group();
        rig.constantZone (always, {}, 0.2, 0.2);
        MGroup* keySwitch = rig.addGroup ("switch", [] (MGroupSettings& s) { s.trigger = 2; s.keySwitchNote = 30; s.playMode = 2; });
        rig.constantZone (keySwitch, [] (MZoneSettings& s) { s.exclusiveGroup = 1; }, 0.2, 0.2);
        rig.constantZone (keySwitch, [] (MZoneSettings& s) { s.exclusiveGroup = 1; }, 0.2, 0.2);
        MGroup* byController = rig.addGroup ("cc", [] (MGroupSettings& s) { s.trigger = 3; s.controller = 20; s.controllerHigh = 127; s.outputPair = 2; });
        rig.constantZone (byController, {}, 0.2, 0.2);
        MGroup* byProgram = rig.addGroup ("program", [] (MGroupSettings& s) { s.trigger = 4; s.program = 3; s.releaseTrigger = 1; s.releaseTriggerDecay = 300.0f; });
        rig.constantZone (byProgram, {}, 0.2, 0.2);
        rig.addGroup ("channel", [] (MGroupSettings& s) { s.trigger = 1; s.channel = 2; });
        instrument.settings.filterMode = 1;
        instrument.settings.filterCutoff = 0.3f;
        instrument.settings.lfoTarget = 3;
        instrument.settings.lfoDepth = 0.5f;
        instrument.applySettings();

        std::vector<std::vector<float>> buffers (8, std::vector<float> (64));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back (b.data());

        long total = 0;
        for (int block = 0; block < 200; ++block)
        {
            const auto key = static_cast<uint8_t> (40 + (block * 7) % 40);
            rig.note (key, static_cast<uint8_t> (20 + block % 100), static_cast<uint8_t> (block % 4), block % 64);
            rig.release (static_cast<uint8_t> (40 + (block * 7 + 21) % 40), static_cast<uint8_t> (block % 4), -1);
            if (block % 10 == 0)
                rig.note (30);
            if (block % 13 == 0)
                rig.cc (20, static_cast<uint8_t> (block % 128));
            if (block % 17 == 0)
                rig.queue (0xC0, 0, static_cast<uint8_t> (block % 5), 0);
            if (block % 19 == 0)
                rig.cc (64, static_cast<uint8_t> (block % 2 == 0 ? 127 : 0));
            if (block % 23 == 0)
                rig.queue (0xE0, 0, 0, static_cast<uint8_t> (block % 128));
            if (block % 29 == 0)
                rig.cc (72, 90);
            if (block % 31 == 0)
                rig.cc (7, 100);
            if (block == 50)
                instrument.settings.voiceMode = 1;
            if (block == 100)
                instrument.settings.voiceMode = 2;
            if (block == 150)
                rig.cc (121, 0);   // queues the resets from the audio thread
            if (block == 170)
                rig.cc (120, 0);
            {
                CountAllocations scope;
                instrument.render (pointers.data(), 8, 64);
                total += allocations;
            }
            mstream::runSweepNow();
        }
        EXPECT_EQ (total, 0) << (streaming ? "streaming" : "in memory");
        EXPECT_GT (instrument.getActiveGroupCount(), 0);
    }
#endif
}
