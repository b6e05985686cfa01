// SPDX-License-Identifier: GPL-3.0-or-later
// Streamed voices when the streaming thread is late: what a live block plays
// meanwhile, how the stream gets back in step, what an offline block waits
// for, and a note whose head lasts less than one block. The streaming thread
// is held through a client of its own (StreamThreadHold); the sample's frames
// name their own number, so every output sample tells which frame it read.
#include "engine/MDSVoice.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "tests/support/EnginePlayer.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{
constexpr uint8_t fullVelocity = RampRig::fullVelocity;
} // namespace

TEST (StreamThread, ALateRefillPlaysThePreviousAudioAndTheStreamGoesOnInStep)
{
    // The streaming thread stops for three and a half halves of output while a
    // live note plays on. Every pass reached meanwhile plays its half's
    // previous audio (the frames two halves back) and is counted; once the
    // thread is back, the note plays exactly the frames it should, not a half
    // behind, to its end.
    struct Row { uint8_t key; int halves; };
    const Row rows[] = { { 60, 4096 }, { 67, 4096 }, { 99, 1024 }, { 84, 2048 } };
    for (const auto& row : rows)
    {
        const std::string label = "key " + std::to_string (row.key) + ", halves " + std::to_string (row.halves);
        RampRig ramp (row.halves, 80000);
        ASSERT_NE (ramp.zone, nullptr) << label;
        StreamThreadHold hold;
        ramp.rig.note (row.key, fullVelocity);
        const double ratio = std::pow (2.0, (row.key - 60) / 12.0);
        const auto samplesOf = [&] (double halves) { return static_cast<int> (halves * row.halves / ratio); };
        // Blocks shorter than half a pass: refills served between blocks are in time.
        const int blockSize = std::clamp (samplesOf (0.5), 32, 1024);

        auto audio = ramp.rig.play (samplesOf (3.2), blockSize);   // the head and two halves, refills in time
        ASSERT_TRUE (hold.hold()) << label;
        const auto stall = static_cast<size_t> (samplesOf (3.5));
        BlockOnWorker live (ramp.rig.instrument, static_cast<int> (stall));
        live.join();   // a live block never waits
        hold.release();
        audio.channels[0].insert (audio.channels[0].end(), live.left().begin(), live.left().end());
        ramp.rig.waitForRefills();
        ramp.rig.playMore (audio, samplesOf (4.0), blockSize);

        const auto& out = audio.left();
        const auto at = ramp.positions (out.size());
        const size_t stallStart = out.size() - stall - static_cast<size_t> (samplesOf (4.0));
        size_t previousAudio = 0;
        for (size_t i = stallStart; i < stallStart + stall; ++i)
            if (out[i] != rampReadAt (at[i]) && std::abs (out[i] - rampReadAt (at[i] - 2.0 * row.halves)) < 1e-6f)
                ++previousAudio;
        EXPECT_GT (previousAudio, static_cast<size_t> (samplesOf (1.0))) << label << ": the late passes play the previous audio";
        EXPECT_GE (ramp.rig.instrument.getLateRefillCount(), 2u) << label;

        // From one pass after the thread came back: every frame in step.
        for (size_t i = stallStart + stall + static_cast<size_t> (samplesOf (1.5)); i < out.size(); ++i)
            ASSERT_NEAR (out[i], rampReadAt (at[i]), 1e-6f) << label << ", sample " << i << " of " << out.size();
        EXPECT_TRUE (ramp.voice().isActive()) << label;
    }
}

TEST (StreamThread, AnOfflineBlockWaitsForItsRefillsUntilTheyComeOrTheWaitsEnd)
{
    // An export: one block of 4096 samples at key 99 runs through some forty
    // 1024-frame passes while the streaming thread is held from the note's
    // start. The block waits; when the thread goes on, the block plays every
    // frame as a render with refills in time would. When the owner closes or
    // the instrument shuts down instead, the wait ends and the block returns.
    enum class End { threadGoesOn, ownerCloses, shuttingDown };
    struct Row { const char* label; End end; };
    const Row rows[] = { { "the thread goes on", End::threadGoesOn },
                         { "the owner closes", End::ownerCloses },
                         { "the instrument shuts down", End::shuttingDown } };
    for (const auto& row : rows)
    {
        RampRig ramp (1024, 50000);
        ASSERT_NE (ramp.zone, nullptr) << row.label;
        MInstrument& instrument = ramp.rig.instrument;
        instrument.setOfflineRendering (true);
        StreamThreadHold hold;
        ASSERT_TRUE (hold.hold()) << row.label;
        ramp.rig.note (99, fullVelocity);
        BlockOnWorker block (instrument, 4096);
        ASSERT_TRUE (waitFor ([&] { return instrument.isWaitingForRefill() || block.hasEnded(); }, 5000)) << row.label;
        EXPECT_FALSE (block.hasEnded()) << row.label << ": the block went on without its refill";

        switch (row.end)
        {
            case End::threadGoesOn: hold.release(); break;
            case End::ownerCloses: instrument.endRefillWaits(); break;
            case End::shuttingDown: instrument.setShuttingDown (true); break;
        }
        block.join();
        hold.release();
        if (row.end != End::threadGoesOn)
            continue;   // it ended: what it played is a live block's

        const auto at = ramp.positions (block.left().size());
        for (size_t i = 0; i < block.left().size(); ++i)
            ASSERT_NEAR (block.left()[i], rampReadAt (at[i]), 1e-6f) << row.label << ", sample " << i;
        EXPECT_EQ (instrument.getLateRefillCount(), 0u) << row.label;
    }
}

TEST (StreamThread, ANoteStartsWholeWhenItsHeadIsShorterThanABlock)
{
    // Default halves (44100 frames) far above the root: at key 120 a head of
    // that size lasts 1378 samples. With the host's largest block known, the
    // head lasts a whole block at the zone's top key with its group's tune, so
    // the note's first block plays every frame even while the streaming thread
    // is held.
    struct Row { uint8_t key; int block; int keyHigh; float groupTune; };
    const Row rows[] = { { 120, 2048, 120, 0.0f }, { 108, 4096, 120, 0.0f }, { 114, 4096, 120, 0.0f },
                         { 96, 4096, 96, 0.0f }, { 96, 4096, 96, 12.0f }, { 84, 2048, 84, 12.0f } };
    for (const auto& row : rows)
    {
        const std::string label = "key " + std::to_string (row.key) + ", block " + std::to_string (row.block) + ", group tune "
                                + std::to_string (static_cast<int> (row.groupTune));
        RampRig ramp (44100, 100000, row.block, row.keyHigh, row.groupTune);
        ASSERT_NE (ramp.zone, nullptr) << label;
        StreamThreadHold hold;
        ASSERT_TRUE (hold.hold()) << label;
        ramp.rig.note (row.key, fullVelocity);
        BlockOnWorker first (ramp.rig.instrument, row.block);
        first.join();
        hold.release();

        const auto at = ramp.positions (first.left().size());
        for (size_t i = 0; i < first.left().size(); ++i)
            ASSERT_NEAR (first.left()[i], rampReadAt (at[i]), 1e-6f) << label << ", sample " << i;
        EXPECT_EQ (ramp.rig.instrument.getLateRefillCount(), 0u) << label;
    }
}

TEST (StreamThread, AStreamHeadLastsOneAnnouncedBlockUpToTheLimit)
{
    // A wide looping zone (an octave above its root at the top key, so a block
    // reads twice its length, and more with a full bend up) keeps a head of
    // one announced block at that pitch; a host that announces an export's
    // huge block gets heads for the largest live block only, not a head per
    // zone that would take the memory budget.
    struct Row { int announced; int sizedFor; };
    const Row rows[] = { { 2048, 2048 }, { 8192, 8192 }, { 65536, mlimits::maxHeadBlockSize } };
    for (const auto& row : rows)
    {
        const std::string label = "announced " + std::to_string (row.announced);
        PlayRig rig (1, true, 44100.0, 1024);
        rig.instrument.setMaximumBlockSize (row.announced);
        MZone* zone = rig.rampZone (200000, [] (MZoneSettings& s) {
            s.keyHigh = 72;
            s.loopMode = MZoneLoopMode::Loop;
            s.loopStartFrame = 100;
            s.loopEndFrame = 199000;
        });
        ASSERT_NE (zone, nullptr) << label;
        const double ratio = std::pow (2.0, (12 + MInstrument::defaultBendRange) / 12.0);
        EXPECT_EQ (zone->getMemoryFrames(), static_cast<uint64_t> (std::ceil (ratio * row.sizedFor))) << label;
    }
}
