// SPDX-License-Identifier: GPL-3.0-or-later
// The render loop must never allocate: a host's audio thread cannot wait for
// the allocator. The sanitizer builds keep their own allocator; there the test
// is skipped.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/EnginePlayer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace testsupport;

// Plays one instrument with every kind of event for 200 blocks, with zones in memory and then
// streamed, and counts heap allocations made inside render calls only.
TEST (RenderAllocations, EveryKindOfEventAllocatesNothing)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
    {
        // The counter itself must see an allocation, or the test proves nothing.
        AllocationCount scope;
        // A known allocation under the counter; if it counts nothing, a total of zero below would
        // mean nothing.
        auto* probe = new std::vector<int> (10);
        delete probe;
        ASSERT_GE (scope.count(), 1);
    }

    for (bool streaming : { false, true })
    {
        PlayRig rig (4, streaming, 44100.0, 1024);
        MInstrument& instrument = rig.instrument;
        MGroup* always = rig.group();
        rig.constantZone (always, {}, 0.2, 0.2);
        // This group responds to key switch note 30, which is played every tenth block; its two
        // zones share exclusive group 1.
        MGroup* keySwitch = rig.addGroup ("switch", [] (MGroupSettings& s) { s.trigger = 2; s.keySwitchNote = 30; s.playMode = 2; });
        rig.constantZone (keySwitch, [] (MZoneSettings& s) { s.exclusiveGroup = 1; }, 0.2, 0.2);
        rig.constantZone (keySwitch, [] (MZoneSettings& s) { s.exclusiveGroup = 1; }, 0.2, 0.2);
        // Responds to controller 20, which changes every thirteenth block. Output pair 2 sends its
        // voices to a second pair among the eight channels.
        MGroup* byController = rig.addGroup ("cc", [] (MGroupSettings& s) { s.trigger = 3; s.controller = 20; s.controllerHigh = 127; s.outputPair = 2; });
        rig.constantZone (byController, {}, 0.2, 0.2);
        // Program changes at 175 cycle through 0 to 4. Program 3 arrives at blocks 68 and 153,
        // since 68 % 5 and 153 % 5 are both 3.
        MGroup* byProgram = rig.addGroup ("program", [] (MGroupSettings& s) { s.trigger = 4; s.program = 3; s.releaseTrigger = 1; s.releaseTriggerDecay = 300.0f; });
        rig.constantZone (byProgram, {}, 0.2, 0.2);
        rig.addGroup ("channel", [] (MGroupSettings& s) { s.trigger = 1; s.channel = 2; });
        instrument.settings.filterMode = 1;
        instrument.settings.filterCutoff = 0.3f;
        instrument.settings.lfoTarget = 3;
        instrument.settings.lfoDepth = 0.5f;
        instrument.applySettings();

        // Output buffers are made before any counting starts: 8 channels of 64 samples each.
        std::vector<std::vector<float>> buffers (8, std::vector<float> (64));
        std::vector<float*> pointers;
        for (auto& b : buffers)
            pointers.push_back (b.data());

        long total = 0;
        for (int block = 0; block < 200; ++block)
        {
            // Keys stay within 40 to 79. The release key is 21 steps of 7 ahead, so it hits notes
            // struck in earlier blocks. For example, block 0 plays 40 and releases 61.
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
            // Voice mode is written directly between blocks, without applySettings, so the render
            // loop meets the new value by itself.
            if (block == 50)
                instrument.settings.voiceMode = 1;
            if (block == 100)
                instrument.settings.voiceMode = 2;
            if (block == 150)
                rig.cc (121, 0);   // queues the resets from the audio thread
            if (block == 170)
                rig.cc (120, 0);
            {
                // The counting scope covers only render; runSweepNow runs after the scope closes,
                // so its work is not counted.
                AllocationCount scope;
                instrument.render (pointers.data(), 8, 64);
                total += scope.count();
            }
            mstream::runSweepNow();
        }
        EXPECT_EQ (total, 0) << (streaming ? "streaming" : "in memory");
        EXPECT_GT (instrument.getActiveGroupCount(), 0);
    }
}
