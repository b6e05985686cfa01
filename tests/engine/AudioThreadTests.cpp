// SPDX-License-Identifier: GPL-3.0-or-later
// Which thread is the audio thread, and what it never waits for: a host may
// call its blocks and its parameters on a pool of workers, and other threads
// hold the locks the audio thread shares with them at any moment.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "engine/MZone.h"
#include "platform/Clock.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/EnginePlayer.h"
#include "tests/support/RenderSeam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{
void sendInBlock (MInstrument& instrument, const std::vector<std::vector<uint8_t>>& events)
{
    for (const auto& e : events)
        instrument.queueBlockMidi (e.data(), 0);
}
} // namespace

TEST (AudioThread, OnlyAThreadInsideABlockIsTheAudioThread)
{
    PlayRig rig;
    MInstrument& instrument = rig.instrument;
    bool afterItsBlock = true, insideAScope = false, nested = false, afterInner = false, afterOuter = true;
    std::thread worker ([&] {
        renderAudio (instrument, 64, 64, 2);
        afterItsBlock = instrument.isRenderThread();
    });
    worker.join();
    std::thread other ([&] {
        {
            const MInstrument::RenderScope block (instrument);
            insideAScope = instrument.isRenderThread();
            {
                const MInstrument::RenderScope inner (instrument);
                nested = instrument.isRenderThread();
            }
            afterInner = instrument.isRenderThread();
        }
        afterOuter = instrument.isRenderThread();
    });
    other.join();
    EXPECT_FALSE (afterItsBlock) << "the thread that rendered last, between blocks";
    EXPECT_TRUE (insideAScope);
    EXPECT_TRUE (nested);
    EXPECT_TRUE (afterInner);
    EXPECT_FALSE (afterOuter);
    EXPECT_FALSE (instrument.isRenderThread()) << "a thread that never rendered";
}

TEST (AudioThread, SettingsFromAnyWorkerNeverTakeTheSlowPathOnIt)
{
    // A block renders on one worker; then another worker changes the volume and a
    // group's release, inside a block of its own or between blocks through the
    // hand-over. Neither allocates nor calls the delegate there; the streaming
    // thread (held back by its lock until the checks are done) then applies both.
    struct Row
    {
        const char* label;
        bool inBlock;
        bool zones;
    };
    const std::vector<Row> rows = {
        { "applySettings inside a block", true, false },
        { "updateGroupZones inside a block", true, true },
        { "requestSettingsApply between blocks", false, false },
        { "requestGroupZonesUpdate between blocks", false, true },
    };
    const float quieter = std::pow (10.0f, -12.0f / 20.0f);
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        MZone* zone = rig.constantZone (nullptr, [] (MZoneSettings& s) { s.releaseMs = 100.0f; });
        ASSERT_NE (zone, nullptr);
        MInstrument& instrument = rig.instrument;
        const float release = mrecord::load (zone->releaseCoefficient);
        ThreadRecordingDelegate delegate;
        instrument.setDelegate (&delegate);

        // The first worker stays alive until the second is done, so that the
        // second cannot be given the first one's thread id.
        std::promise<void> rendered, secondDone;
        std::thread first ([&] {
            renderAudio (instrument, 64, 64, 2);
            rendered.set_value();
            secondDone.get_future().wait();
        });
        rendered.get_future().wait();

        auto& streamLock = MRenderSeam::streamLock (instrument);
        streamLock.lock();
        long allocations = 0;
        std::thread::id workerId;
        std::thread worker ([&] {
            workerId = std::this_thread::get_id();
            AllocationCount count;
            if (row.zones)
                mrecord::store (rig.group()->settings.releaseScale, 2.0f);
            else
                mrecord::store (instrument.settings.volume, -12.0f);
            if (row.inBlock)
            {
                const MInstrument::RenderScope block (instrument);
                if (row.zones)
                    instrument.updateGroupZones (rig.group());
                else
                    instrument.applySettings();
            }
            else if (row.zones)
            {
                instrument.requestGroupZonesUpdate (rig.group());
            }
            else
            {
                instrument.requestSettingsApply();
            }
            allocations = count.count();
        });
        worker.join();
        secondDone.set_value();
        first.join();

        EXPECT_EQ (delegate.callsOn (workerId), 0) << row.label;
        if (allocationCountingAvailable())
        {
            EXPECT_EQ (allocations, 0) << row.label;
        }
        EXPECT_EQ (mrecord::load (zone->releaseCoefficient), release) << row.label << ": zones are not recomputed on the worker";
        if (! row.zones)
        {
            // Inside a block the render loop's values change at once, in event order.
            EXPECT_EQ (instrument.getVolumeTarget() == quieter, row.inBlock) << row.label;
        }

        streamLock.unlock();
        mstream::wakeStreamThread();
        ASSERT_TRUE (delegate.awaitSettingsChanged()) << row.label << ": the streaming thread applies what was handed over";
        EXPECT_EQ (delegate.callsOn (workerId), 0) << row.label;
        renderAudio (instrument, 1, 1, 2);
        if (row.zones)
        {
            EXPECT_LT (mrecord::load (zone->releaseCoefficient), release) << row.label << ": twice as long a release";
        }
        else
        {
            EXPECT_FLOAT_EQ (instrument.getVolumeTarget(), quieter) << row.label;
        }
        instrument.setDelegate (nullptr);
    }
}

TEST (AudioThread, ABusyMidiQueueNeitherHoldsUpTheBlockNorLosesItsEvents)
{
    // The window holds the queue's lock while a block renders on a worker. The
    // block's own events act in it; the window's note-on and note-off, queued
    // before, wait for the next block and act there in their order.
    struct Row
    {
        const char* label;
        std::vector<std::vector<uint8_t>> hostEvents;
        std::function<void (PlayRig&, const std::string&)> duringBusyBlock, atNextBlock;
    };
    const auto controller20 = [] (int value) {
        return [value] (PlayRig& rig, const std::string& l) { EXPECT_EQ (rig.instrument.getControllerValue (20), value) << l; };
    };
    const std::vector<Row> rows = {
        { "a note of the block's own", { { 0x90, 64, 100 } },
          [] (PlayRig& rig, const std::string& l) {
              ASSERT_EQ (rig.activeVoices().size(), 1u) << l;
              EXPECT_EQ (rig.activeVoices()[0]->getNote(), 64) << l; },
          [] (PlayRig& rig, const std::string& l) {
              ASSERT_EQ (rig.activeVoices().size(), 2u) << l;
              EXPECT_FALSE (rig.activeVoices()[0]->isReleasing()) << l << ": the block's own note goes on"; } },
        { "a controller reset, whose resets follow at the next block", { { 0xB0, 121, 0 } }, controller20 (55), controller20 (0) },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.constantZone (nullptr, [] (MZoneSettings& s) { s.releaseMs = 1000.0f; });
        rig.cc (20, 55);
        RenderedAudio audio = rig.play (64, 64, 2);
        rig.note (60);
        rig.release (60, 0, 10);

        auto& queueLock = MRenderSeam::queueLock (rig.instrument);
        queueLock.lock();
        bool held = true;
        const auto busy = playBlockOnWorker (rig, audio, 64, [&] { sendInBlock (rig.instrument, row.hostEvents); }, [&] {
            queueLock.unlock();
            held = false;
        });
        if (held)
            queueLock.unlock();
        ASSERT_TRUE (busy.ended) << row.label << ": the block waited for the queue's lock";
        EXPECT_EQ (busy.allocations, 0) << row.label;
        for (auto* voice : rig.activeVoices())
            EXPECT_NE (voice->getNote(), 60) << row.label << ": the window's events wait";
        row.duringBusyBlock (rig, row.label);

        ASSERT_TRUE (playBlockOnWorker (rig, audio, 64, {}, {}).ended) << row.label;
        // Played at 0 and released at 10: a voice that started note 60 and is
        // releasing or already done (reversed, it would still hold the note).
        int started = 0;
        for (int v = 0; v < rig.instrument.getVoiceCount(); ++v)
        {
            const MVoice* voice = rig.instrument.getVoice (v);
            if (voice->getNote() != 60)
                continue;
            ++started;
            EXPECT_TRUE (! voice->isActive() || voice->isReleasing()) << row.label << ": the note-off acted after the note-on";
        }
        EXPECT_EQ (started, 1) << row.label << ": the note-on acted";
        row.atNextBlock (rig, row.label);
        EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << row.label;
    }
}

TEST (AudioThread, ABusyActiveSetNeitherHoldsUpTheBlockNorReordersItsEvents)
{
    // Another thread holds the active groups while a block renders. The block's
    // events (and a selection waiting for it) change nothing yet; at the next
    // block they act in their order, all at its first sample: the note after a
    // key switch or a selection plays the group chosen before it.
    struct Row
    {
        const char* label;
        bool select;                                    // the window selects the first group
        std::vector<std::vector<uint8_t>> windowEvents; // queued before the block (offsets 0, 10, ...)
        std::vector<std::vector<uint8_t>> hostEvents;   // the block's own
    };
    const std::vector<Row> rows = {
        { "a key switch then a note, from the window", false, { { 0x90, 36, 100 }, { 0x90, 60, 100 } }, {} },
        { "a key switch then a note, the block's own", false, {}, { { 0x90, 36, 100 }, { 0x90, 60, 100 } } },
        { "the window's key switch, then the block's note", false, { { 0x90, 36, 100 } }, { { 0x90, 60, 100 } } },
        { "a selection then the block's note", true, {}, { { 0x90, 60, 100 } } },
    };
    for (const auto& row : rows)
    {
        platform::ScopedTestClock clock (1000);   // audio runs: the selection waits for a block
        PlayRig rig (4);
        MGroup* first = rig.addGroup ("switch 36", [] (MGroupSettings& s) { s.trigger = 2; s.keySwitchNote = 36; s.keyLow = 48; });
        MGroup* second = rig.addGroup ("switch 37", [] (MGroupSettings& s) { s.trigger = 2; s.keySwitchNote = 37; s.keyLow = 48; });
        MZone* wanted = rig.constantZone (first);
        rig.constantZone (second);
        rig.note (37);
        RenderedAudio audio = rig.play (64, 64, 2);
        ASSERT_TRUE (rig.instrument.isGroupActive (second)) << row.label;

        if (row.select)
            rig.instrument.selectGroup (1);
        int offset = 0;
        for (const auto& e : row.windowEvents)
        {
            rig.instrument.queueRawMidi (e.data(), offset);
            offset += 10;
        }

        auto& groupsLock = MRenderSeam::activeGroupsLock (rig.instrument);
        groupsLock.lock();
        bool held = true;
        const auto busy = playBlockOnWorker (rig, audio, 64, [&] { sendInBlock (rig.instrument, row.hostEvents); }, [&] {
            groupsLock.unlock();
            held = false;
        });
        if (held)
            groupsLock.unlock();
        ASSERT_TRUE (busy.ended) << row.label << ": the block waited for the active groups";
        EXPECT_EQ (busy.allocations, 0) << row.label;
        EXPECT_TRUE (rig.activeVoices().empty()) << row.label;
        EXPECT_TRUE (rig.instrument.isGroupActive (second)) << row.label;
        EXPECT_FALSE (rig.instrument.isGroupActive (first)) << row.label;
        EXPECT_GT (rig.instrument.getQueuedEventCount(), 0) << row.label << ": the events wait";

        const size_t before = audio.left().size();
        const auto next = playBlockOnWorker (rig, audio, 64, {}, {});
        ASSERT_TRUE (next.ended) << row.label;
        EXPECT_EQ (next.allocations, 0) << row.label << ": the held-back events fit";
        EXPECT_TRUE (rig.instrument.isGroupActive (first)) << row.label;
        EXPECT_FALSE (rig.instrument.isGroupActive (second)) << row.label;
        const auto sounding = rig.activeVoices();
        ASSERT_EQ (sounding.size(), 1u) << row.label << ": the note, once";
        EXPECT_EQ (sounding[0]->getZone(), wanted) << row.label;
        EXPECT_NE (audio.left()[before], 0.0f) << row.label << ": late events act at the block's first sample";
        EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << row.label;
    }
}

TEST (AudioThread, TheBlocksOwnEventsFollowTheOtherThreadsAndAreCountedWhenTooMany)
{
    // A block that renders nothing (a load is under way) hands its events on;
    // the next render takes what other threads queued before it, then the
    // block's own, in order. A load's thread never touches the block's list.
    const std::vector<uint8_t> one { 0xB0, 20, 1 };
    struct Row
    {
        const char* label;
        int fillBefore;                                  // controller 20 at 1, ahead of hostEvents
        std::vector<std::vector<uint8_t>> hostEvents;
        int beyond;                                      // controller 20 at 1, after hostEvents
        std::function<void (PlayRig&)> otherThreads;     // after the block, before the render
        int controller20;
        uint32_t dropped;
    };
    const std::vector<Row> rows = {
        { "after the window's, which came later", 0, { { 0xB0, 20, 2 }, { 0xB0, 20, 3 } }, 0,
          [] (PlayRig& rig) { rig.cc (20, 1); }, 3, 0 },
        { "a data byte above 127 is dropped", 0, { { 0xB0, 20, 9 }, { 0xB0, 20, 200 }, { 0xB0, 200, 1 } }, 0, {}, 9, 0 },
        { "a load's reset on its thread leaves them be", 0, { { 0xB0, 20, 7 } }, 0,
          [] (PlayRig& rig) {
              std::thread load ([&] {
                  rig.instrument.clearInstrument();
                  rig.instrument.resetControllers();
              });
              load.join();
          },
          7, 0 },
        { "beyond the room: counted, not kept", mlimits::maxQueuedEvents - 1, { { 0xB0, 20, 5 } }, 3, {}, 5, 3 },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.cc (20, 99);
        RenderedAudio audio = rig.play (64, 64, 2);
        std::thread worker ([&] {
            const MInstrument::RenderScope block (rig.instrument);
            for (int i = 0; i < row.fillBefore; ++i)
                rig.instrument.queueBlockMidi (one.data(), 0);
            sendInBlock (rig.instrument, row.hostEvents);
            for (int i = 0; i < row.beyond; ++i)
                rig.instrument.queueBlockMidi (one.data(), 0);
        });
        worker.join();
        if (row.otherThreads)
            row.otherThreads (rig);
        EXPECT_EQ (rig.instrument.getDroppedBlockEventCount(), row.dropped) << row.label;
        const auto block = playBlockOnWorker (rig, audio, 64, {}, {});
        ASSERT_TRUE (block.ended) << row.label;
        EXPECT_EQ (block.allocations, 0) << row.label;
        EXPECT_EQ (rig.instrument.getControllerValue (20), row.controller20) << row.label;
        EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << row.label;
    }
}
