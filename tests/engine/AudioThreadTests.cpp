// SPDX-License-Identifier: GPL-3.0-or-later
// Which thread is the audio thread, and what it never waits for: a host may
// call its blocks and its parameters on a pool of workers, and other threads
// hold the locks the audio thread shares with them at any moment.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MMath.h"
#include "engine/MStreamThread.h"
#include "engine/MZone.h"
#include "platform/Clock.h"
#include "tests/support/AudioMeasures.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/EnginePlayer.h"
#include "tests/support/RenderSeam.h"
#include "tests/support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{
using Events = std::vector<std::vector<uint8_t>>;

void sendInBlock (MInstrument& instrument, const Events& events)
{
    for (const auto& e : events)
        instrument.queueBlockMidi (e.data(), 0);
}

/** A silent block of 64 samples at the host's rate on a thread of its own, as a
    host's audio worker calls one while a load holds the instrument: its events
    wait, each stamped offset. */
void silentBlockAt (PlayRig& rig, double hostRate, const Events& events, int offset = 0)
{
    std::thread worker ([&] {
        const MInstrument::RenderScope block (rig.instrument);
        rig.instrument.beginSilentBlock (64, hostRate);
        for (const auto& e : events)
            rig.instrument.queueWaitingMidi (e.data(), offset);
    });
    worker.join();
}

void silentBlock (PlayRig& rig, const Events& events, int offset = 0)
{
    silentBlockAt (rig, rig.rate, events, offset);
}

/** The voices that took the note, sounding or not. */
int startsOf (PlayRig& rig, int note)
{
    int started = 0;
    for (int v = 0; v < rig.instrument.getVoiceCount(); ++v)
        started += rig.instrument.getVoice (v)->getNote() == note ? 1 : 0;
    return started;
}

/** A release trigger (decay 1 s) of a key struck in a rendered block and
    released in a silent one of 64 frames at offset and the host's rate, then
    256 rendered frames of its left channel. The rig plays at 44.1 kHz. */
std::vector<float> releaseTriggerAfterSilentBlock (int offset, double hostRate)
{
    PlayRig rig (4);
    rig.constantZone (rig.addGroup ("release", [] (MGroupSettings& g) {
        g.trigger = MGroupTrigger::Always;
        g.releaseTrigger = 1;
        g.releaseTriggerDecay = 1000.0f;
    }));
    rig.note (60, 100);
    RenderedAudio audio = rig.play (64, 64, 2);
    silentBlockAt (rig, hostRate, { { 0x80, 60, 0 } }, offset);
    rig.playMore (audio, 256, 64);
    return audio.left();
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
        { "updateGroupZones between blocks", false, true },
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
                instrument.updateGroupZones (rig.group());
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
    // window's note-on and note-off of key 60, queued before, wait for the next
    // block and act there in their order. Of the blocks' own events, those that
    // came before the window's act at once; those that came after wait too, and
    // then act after the window's.
    using Check = std::function<void (PlayRig&, const std::string&)>;
    struct Row
    {
        const char* label;
        std::vector<std::vector<uint8_t>> before;   // a silent block's, ahead of the window's
        std::vector<std::vector<uint8_t>> after;    // the busy block's own
        Check duringBusyBlock, atNextBlock;
    };
    const auto heldOf = [] (PlayRig& rig, int note) {
        int held = 0;
        for (auto* voice : rig.activeVoices())
            if (voice->getNote() == note && ! voice->isReleasing())
                ++held;
        return held;
    };
    const auto controller20 = [] (int value) -> Check {
        return [value] (PlayRig& rig, const std::string& l) { EXPECT_EQ (rig.instrument.getControllerValue (20), value) << l; };
    };
    const auto windowsNoteEnded = [=] (PlayRig& rig, const std::string& l) {
        EXPECT_EQ (startsOf (rig, 60), 1) << l << ": the note-on acted";
        EXPECT_EQ (heldOf (rig, 60), 0) << l << ": the note-off acted after the note-on";
    };
    const std::vector<Row> rows = {
        { "a note the blocks sent before the window's acts at once", { { 0x90, 64, 100 } }, {},
          [=] (PlayRig& rig, const std::string& l) {
              ASSERT_EQ (rig.activeVoices().size(), 1u) << l;
              EXPECT_EQ (heldOf (rig, 64), 1) << l; },
          [=] (PlayRig& rig, const std::string& l) {
              windowsNoteEnded (rig, l);
              EXPECT_EQ (heldOf (rig, 64), 1) << l << ": the block's own note goes on"; } },
        { "a note of the busy block's own waits, then acts after the window's", {}, { { 0x90, 64, 100 } },
          [=] (PlayRig& rig, const std::string& l) { EXPECT_TRUE (rig.activeVoices().empty()) << l; },
          [=] (PlayRig& rig, const std::string& l) {
              windowsNoteEnded (rig, l);
              EXPECT_EQ (heldOf (rig, 64), 1) << l; } },
        { "the busy block strikes the window's key again: after the window's note-off", {}, { { 0x90, 60, 100 } },
          [=] (PlayRig& rig, const std::string& l) { EXPECT_TRUE (rig.activeVoices().empty()) << l; },
          [=] (PlayRig& rig, const std::string& l) {
              EXPECT_EQ (startsOf (rig, 60), 2) << l;
              EXPECT_EQ (heldOf (rig, 60), 1) << l << ": the second stroke sounds on"; } },
        { "a controller reset sent before the window's: it resets at its place", { { 0xB0, 121, 0 } }, {},
          controller20 (0),
          [=] (PlayRig& rig, const std::string& l) {
              windowsNoteEnded (rig, l);
              controller20 (0) (rig, l); } },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.constantZone (nullptr, [] (MZoneSettings& s) { s.releaseMs = 1000.0f; });
        rig.cc (20, 55);
        RenderedAudio audio = rig.play (64, 64, 2);
        std::thread silent ([&] {
            const MInstrument::RenderScope block (rig.instrument);
            sendInBlock (rig.instrument, row.before);
        });
        silent.join();
        rig.note (60);
        rig.release (60, 0, 10);

        const auto busy = playBlockWhileHeld (rig, audio, 64, MRenderSeam::queueLock (rig.instrument),
                                              [&] { sendInBlock (rig.instrument, row.after); });
        ASSERT_TRUE (busy.ended) << row.label << ": the block waited for the queue's lock";
        EXPECT_EQ (busy.allocations, 0) << row.label;
        for (auto* voice : rig.activeVoices())
            EXPECT_NE (voice->getNote(), 60) << row.label << ": the window's events wait";
        row.duringBusyBlock (rig, row.label);

        ASSERT_TRUE (playBlockOnWorker (rig, audio, 64, {}, {}).ended) << row.label;
        row.atNextBlock (rig, row.label);
        EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << row.label;
    }
}

TEST (AudioThread, ANoteStruckAndReleasedWhileSilentStaysSilentWhenTheQueueIsBusy)
{
    // While blocks are silent (a load), a one-shot key is struck and released
    // by the host, and the window queues an event in between (or is the one
    // that releases it). At the first block that renders the window holds the
    // queue's lock: its events wait a block, and so do the silent blocks' own,
    // all together, so a note that began and ended while no block rendered
    // still sounds nothing. A note still held then sounds, a block later.
    struct Row
    {
        const char* label;
        Events firstSilent;                  // the host's, in a silent block
        std::vector<uint8_t> window;         // queued by the window while blocks are silent
        Events secondSilent;                 // the host's, in the next silent block
        int starts;
    };
    const std::vector<Row> rows = {
        { "the window's controller between the host's note-on and note-off", { { 0x90, 60, 100 } }, { 0xB0, 20, 7 },
          { { 0x80, 60, 0 } }, 0 },
        { "the window's note-off ends the host's note-on", { { 0x90, 60, 100 } }, { 0x80, 60, 0 }, {}, 0 },
        { "a note still held sounds a block later", { { 0x90, 60, 100 } }, { 0xB0, 20, 7 }, {}, 1 },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        ASSERT_NE (rig.constantZone (nullptr, [] (MZoneSettings& s) { s.loopMode = MZoneLoopMode::OneShot; }), nullptr) << row.label;
        RenderedAudio audio = rig.play (64, 64, 2);
        silentBlock (rig, row.firstSilent);
        rig.queue (row.window[0], 0, row.window[1], row.window[2]);
        silentBlock (rig, row.secondSilent);

        const auto busy = playBlockWhileHeld (rig, audio, 64, MRenderSeam::queueLock (rig.instrument), {});
        ASSERT_TRUE (busy.ended) << row.label << ": the block waited for the queue's lock";
        EXPECT_TRUE (rig.activeVoices().empty()) << row.label << ": the silent blocks' events wait with the window's";
        ASSERT_TRUE (playBlockOnWorker (rig, audio, 64, {}, {}).ended) << row.label;
        EXPECT_EQ (startsOf (rig, 60), row.starts) << row.label;
        EXPECT_EQ (rig.instrument.getControllerValue (20), row.window[1] == 20 ? 7 : 0) << row.label;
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

        const auto busy = playBlockWhileHeld (rig, audio, 64, MRenderSeam::activeGroupsLock (rig.instrument),
                                              [&] { sendInBlock (rig.instrument, row.hostEvents); });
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

TEST (AudioThread, EventsOfEverySourceActInArrivalOrderAndAreCountedWhenTooMany)
{
    // Blocks that render nothing (a load is under way) hand their events on; the
    // window queues its own meanwhile. The next render takes both in the order
    // they came. A load's thread never touches the blocks' list.
    // Neither is a value that could take another's place or give up its own.
    const std::vector<uint8_t> one { 0xC0, 5, 0 };
    const std::vector<uint8_t> pedal { 0xB0, 64, 127 };
    using Step = std::function<void (PlayRig&)>;
    const auto silentBlock = [] (std::vector<std::vector<uint8_t>> events) -> Step {
        return [events] (PlayRig& rig) {
            std::thread worker ([&] {
                const MInstrument::RenderScope block (rig.instrument);
                sendInBlock (rig.instrument, events);
            });
            worker.join();
        };
    };
    const auto window = [] (std::vector<std::vector<uint8_t>> events) -> Step {
        return [events] (PlayRig& rig) {
            for (const auto& e : events)
                rig.instrument.queueRawMidi (e.data(), 0);
        };
    };
    using Check = std::function<void (PlayRig&, const std::string&)>;
    const auto controller20 = [] (int value) -> Check {
        return [value] (PlayRig& rig, const std::string& l) { EXPECT_EQ (rig.instrument.getControllerValue (20), value) << l; };
    };
    struct Row
    {
        const char* label;
        std::vector<Step> steps;
        Check check;
        uint32_t dropped;
    };
    const std::vector<Row> rows = {
        { "the block's, then the window's that came later", { silentBlock ({ { 0xB0, 20, 2 }, { 0xB0, 20, 3 } }), window ({ { 0xB0, 20, 1 } }) },
          controller20 (1), 0 },
        { "several silent blocks, then the window's knob", { silentBlock ({ { 0xB0, 20, 2 } }), silentBlock ({ { 0xB0, 20, 3 } }),
          window ({ { 0xB0, 20, 4 } }) }, controller20 (4), 0 },
        { "the two sources taking turns", { silentBlock ({ { 0xB0, 20, 2 } }), window ({ { 0xB0, 20, 3 } }), silentBlock ({ { 0xB0, 20, 4 } }),
          window ({ { 0xB0, 20, 5 } }) }, controller20 (5), 0 },
        { "the host's note-on, then the window's note-off", { silentBlock ({ { 0x90, 60, 100 } }), window ({ { 0x80, 60, 0 } }) },
          [] (PlayRig& rig, const std::string& l) {
              int started = 0;
              for (int v = 0; v < rig.instrument.getVoiceCount(); ++v)
              {
                  const MVoice* voice = rig.instrument.getVoice (v);
                  if (voice->getNote() != 60)
                      continue;
                  ++started;
                  EXPECT_TRUE (! voice->isActive() || voice->isReleasing()) << l << ": the note-off ends the note";
              }
              EXPECT_EQ (started, 1) << l; },
          0 },
        { "a data byte above 127 is dropped", { silentBlock ({ { 0xB0, 20, 9 }, { 0xB0, 20, 200 }, { 0xB0, 200, 1 } }) }, controller20 (9), 0 },
        { "a load on its thread leaves them be, and its reset comes after them",
          { silentBlock ({ { 0xB0, 40, 7 }, { 0xB0, 20, 5 } }),
            [] (PlayRig& rig) {
                std::thread load ([&] {
                    rig.instrument.clearInstrument();
                    rig.instrument.resetControllers();
                });
                load.join();
            } },
          [&] (PlayRig& rig, const std::string& l) {
              EXPECT_EQ (rig.instrument.getControllerValue (40), 7) << l << ": one a reset keeps";
              controller20 (0) (rig, l);
          },
          0 },
        { "beyond the room: counted, not kept",
          { silentBlock (std::vector<std::vector<uint8_t>> (mlimits::maxQueuedEvents - 1, one)), silentBlock ({ { 0xB0, 20, 5 } }),
            silentBlock ({ pedal, pedal, pedal }) },
          [&] (PlayRig& rig, const std::string& l) {
              controller20 (5) (rig, l);
              EXPECT_FALSE (rig.instrument.isSustainDown()) << l;
          },
          3 },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.constantZone (nullptr, [] (MZoneSettings& s) { s.releaseMs = 1000.0f; });
        rig.cc (20, 99);
        RenderedAudio audio = rig.play (64, 64, 2);
        for (const auto& step : row.steps)
            step (rig);
        EXPECT_EQ (rig.instrument.getDroppedBlockEventCount(), row.dropped) << row.label;
        const auto block = playBlockOnWorker (rig, audio, 64, {}, {});
        ASSERT_TRUE (block.ended) << row.label;
        EXPECT_EQ (block.allocations, 0) << row.label;
        row.check (rig, row.label);
        EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << row.label;
    }
}

TEST (AudioThread, AFullBlockListKeepsTheLastValuesInOrderAndEveryEndOfANote)
{
    // While no block renders the blocks' events fill their list. An event that
    // finds it full: a value takes the place of the newest waiting value of its
    // kind, which leaves, and acts last, after what came before it; anything
    // else takes the slot of the older of two waiting values of one kind,
    // channel and number; when the list holds no such pair, an end of a note (a
    // note-off, a pedal release) that can still end one takes room kept for
    // them, and anything else is dropped. Every event that leaves or is dropped
    // is counted. The rules for notes that began and ended while no block
    // rendered hold whatever the fill. Note 62 sounds from before. The filler: a
    // stream of controller 20 (pairs all along), or every value message once,
    // each kind, channel and number, topped up with program changes (no pair).
    enum class Filler
    {
        stream,
        noPair
    };
    const auto fillerOf = [] (Filler kind, size_t count) {
        Events events;
        if (kind == Filler::noPair)
            events = testsupport::everyValueMessageOnce();
        while (events.size() < count)
        {
            const auto step = static_cast<uint8_t> (events.size() % 100);
            if (kind == Filler::stream)
                events.push_back ({ 0xB0, 20, static_cast<uint8_t> (1 + step) });
            else
                events.push_back ({ 0xC0, step, 0 });
        }
        return events;
    };
    using Check = std::function<void (PlayRig&, const std::string&)>;
    const auto voicesOf = [] (PlayRig& rig, int note) {
        std::vector<const MVoice*> found;
        for (int v = 0; v < rig.instrument.getVoiceCount(); ++v)
            if (rig.instrument.getVoice (v)->getNote() == note && rig.instrument.getVoice (v)->isActive())
                found.push_back (rig.instrument.getVoice (v));
        return found;
    };
    const auto sounds = [voicesOf] (int note, bool expected) -> Check {
        return [=] (PlayRig& rig, const std::string& l) {
            const auto found = voicesOf (rig, note);
            const bool held = std::any_of (found.begin(), found.end(), [] (const MVoice* v) { return ! v->isReleasing(); });
            EXPECT_EQ (held, expected) << l << ": note " << note;
        };
    };
    const auto unheard = [] (int note) -> Check {
        return [=] (PlayRig& rig, const std::string& l) { EXPECT_EQ (startsOf (rig, note), 0) << l << ": note " << note << " started"; };
    };
    const auto both = [] (Check a, Check b) -> Check {
        return [=] (PlayRig& rig, const std::string& l) {
            a (rig, l);
            b (rig, l);
        };
    };
    enum class Groups
    {
        none,
        keySwitch,    // groups 1 and 2: key switches 24 and 25
        controller    // groups 1 to 3: controller 21 at 0-42, 43-85, 86-127; 100 before
    };
    const auto groupOfNote = [] (PlayRig& rig, int note) {
        for (int v = 0; v < rig.instrument.getVoiceCount(); ++v)
        {
            const MVoice* voice = rig.instrument.getVoice (v);
            if (voice->getNote() == note && voice->getZone() != nullptr)
                return voice->getZone()->getGroup();
        }
        return static_cast<MGroup*> (nullptr);
    };
    struct Row
    {
        const char* label;
        Filler filler;
        Events waiting;   // queued before the filler
        Events late;      // find the list full
        uint32_t dropped;
        Check check;
        bool afterTouch = false;   // poly pressure drives the LFO depth
        bool pedalDown = false;    // pressed before note 62
        Groups groups = Groups::none;
    };
    const std::vector<Row> rows = {
        { "a controller takes the newest waiting value's place", Filler::stream, { { 0xB0, 21, 10 }, { 0xB0, 21, 20 } }, { { 0xB0, 21, 99 } }, 1,
          [] (PlayRig& rig, const std::string& l) { EXPECT_EQ (rig.instrument.getControllerValue (21), 99) << l; } },
        { "a pitch bend likewise", Filler::stream, { { 0xE0, 0, 64 } }, { { 0xE0, 127, 127 } }, 1,
          [] (PlayRig& rig, const std::string& l) {
              const float bend = 16383.0f / 8192.0f - 1.0f;
              EXPECT_FLOAT_EQ (rig.instrument.getPitchRatioTarget(), semitonesToRatio (2.0f * bend)) << l; } },
        { "poly pressure of the same key only, acting last", Filler::stream, { { 0xA0, 60, 10 }, { 0xA0, 61, 20 } }, { { 0xA0, 60, 99 } }, 1,
          [] (PlayRig& rig, const std::string& l) {
              EXPECT_FLOAT_EQ (mrecord::load (rig.instrument.settings.lfoDepth), 99.0f / 127.0f) << l << ": after key 61's, which came before it"; },
          true },
        { "channel pressure likewise", Filler::stream, { { 0xD0, 10, 0 } }, { { 0xD0, 99, 0 } }, 1, [] (PlayRig&, const std::string&) {} },
        { "a merged value never acts before a note that came before it", Filler::stream, { { 0xB0, 21, 10 }, { 0x90, 60, 100 } },
          { { 0xB0, 21, 60 } }, 1,
          [groupOfNote] (PlayRig& rig, const std::string& l) {
              EXPECT_NE (groupOfNote (rig, 60), rig.group (2)) << l << ": the value that came after the note chose its group";
              EXPECT_EQ (groupOfNote (rig, 60), rig.group (3)) << l << ": the value before the one that left";
              EXPECT_TRUE (rig.instrument.isGroupActive (rig.group (2))) << l << ": the last value stands"; },
          false, false, Groups::controller },
        { "a note-off ends its waiting note-on: neither sounds", Filler::stream, { { 0x90, 60, 100 } }, { { 0x80, 60, 0 } }, 1,
          both (unheard (60), sounds (62, true)) },
        { "a note-on at velocity 0 likewise", Filler::stream, { { 0x90, 60, 100 } }, { { 0x90, 60, 0 } }, 1, unheard (60) },
        { "struck twice and released: neither stroke sounds", Filler::stream, { { 0x90, 60, 100 }, { 0x90, 60, 100 } }, { { 0x80, 60, 0 } },
          1, unheard (60) },
        { "a key switch struck and released still switches", Filler::stream, { { 0x90, 25, 100 } }, { { 0x80, 25, 0 } }, 1,
          [] (PlayRig& rig, const std::string& l) {
              EXPECT_TRUE (rig.instrument.isGroupActive (rig.group (2))) << l;
              EXPECT_FALSE (rig.instrument.isGroupActive (rig.group (1))) << l; },
          false, false, Groups::keySwitch },
        { "a note the pedal holds sounds", Filler::stream, { { 0xB0, 64, 127 }, { 0x90, 60, 100 } }, { { 0x80, 60, 0 } }, 1,
          sounds (60, true) },
        { "a note-off of a note begun before takes a superseded value's slot", Filler::stream, { { 0x90, 60, 100 } }, { { 0x80, 62, 0 } }, 1,
          both (sounds (62, false), sounds (60, true)) },
        { "so do that note-off and a pedal release: the note the pedal held ends", Filler::stream, { { 0x90, 60, 100 } },
          { { 0x80, 62, 0 }, { 0xB0, 64, 0 } }, 2,
          [sounds] (PlayRig& rig, const std::string& l) {
              EXPECT_FALSE (rig.instrument.isSustainDown()) << l;
              sounds (62, false) (rig, l);
              sounds (60, true) (rig, l); },
          false, true },
        { "so does a note-on", Filler::stream, {}, { { 0x90, 65, 100 } }, 1, sounds (65, true) },
        { "a note-off of a note begun before, no pair: room kept for ends", Filler::noPair, {}, { { 0x80, 62, 0 } }, 0, sounds (62, false) },
        { "a note-off whose note-on already has its own, no pair: dropped and counted", Filler::noPair,
          { { 0x90, 60, 100 }, { 0x80, 60, 0 } }, { { 0x80, 60, 0 } }, 1, unheard (60) },
        { "a note-off on another channel, no pair: room kept for ends", Filler::noPair, { { 0x90, 60, 100 } }, { { 0x81, 60, 0 } }, 0,
          sounds (60, false) },
        { "the pedal released, no pair: room kept for ends", Filler::noPair, { { 0xB0, 64, 127 } }, { { 0xB0, 64, 0 } }, 0,
          [] (PlayRig& rig, const std::string& l) { EXPECT_FALSE (rig.instrument.isSustainDown()) << l; } },
        { "a note-on, no pair: dropped and counted", Filler::noPair, {}, { { 0x90, 65, 100 } }, 1, unheard (65) },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.constantZone (nullptr, [] (MZoneSettings& s) { s.releaseMs = 1000.0f; });
        if (row.groups == Groups::keySwitch)
            for (uint8_t key : { 24, 25 })
                rig.constantZone (rig.addGroup ("switched", [key] (MGroupSettings& g) {
                    g.trigger = MGroupTrigger::Note;
                    g.keySwitchNote = key;
                }));
        if (row.groups == Groups::controller)
        {
            for (const auto& [low, high] : { std::pair { 0, 42 }, std::pair { 43, 85 }, std::pair { 86, 127 } })
                rig.constantZone (rig.addGroup ("by controller", [low = low, high = high] (MGroupSettings& g) {
                    g.trigger = MGroupTrigger::Controller;
                    g.controller = 21;
                    g.controllerLow = low;
                    g.controllerHigh = high;
                }));
            mrecord::store (rig.group()->settings.disabled, 1);
            rig.cc (21, 100);
        }
        if (row.afterTouch)
            mrecord::store (rig.instrument.settings.modSource, MModSource::AfterTouch);
        if (row.pedalDown)
            rig.cc (64, 127);
        rig.note (62);
        RenderedAudio audio = rig.play (64, 64, 2);
        const Events filler = fillerOf (row.filler, static_cast<size_t> (mlimits::maxQueuedEvents) - row.waiting.size());
        Events waiting = row.waiting;
        for (const Events* events : { &filler, &row.late })
            waiting.insert (waiting.end(), events->begin(), events->end());
        silentBlock (rig, waiting);
        EXPECT_EQ (rig.instrument.getDroppedBlockEventCount(), row.dropped) << row.label;
        EXPECT_EQ (rig.instrument.getDroppedEventCount(), row.dropped) << row.label;
        const auto block = playBlockOnWorker (rig, audio, 64, {}, {});
        ASSERT_TRUE (block.ended) << row.label;
        EXPECT_EQ (block.allocations, 0) << row.label;
        const auto& last = filler.back();
        if (row.filler == Filler::stream)
        {
            EXPECT_EQ (rig.instrument.getControllerValue (20), last[2]) << row.label << ": the filler's last value stands";
        }
        else
        {
            EXPECT_EQ (rig.instrument.getProgram(), last[1]) << row.label << ": the filler acted";
        }
        row.check (rig, row.label);
        EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << row.label;
    }
}

TEST (AudioThread, AHostOffsetPastASilentBlocksEndCountsAsItsLastSample)
{
    // A host may stamp an event of a silent block beyond the block's end. It
    // came at the block's last sample: a key released there was held for as
    // long as at that sample, and its release trigger plays as loud.
    const auto atLastSample = releaseTriggerAfterSilentBlock (63, 44100.0);
    ASSERT_GT (peak (atLastSample), 0.1f) << "the release trigger sounds";
    for (const int offset : { 64, 100000, INT32_MAX })
    {
        const auto played = releaseTriggerAfterSilentBlock (offset, 44100.0);
        EXPECT_TRUE (played == atLastSample) << "offset " << offset << ": peak " << peak (played) << " against " << peak (atLastSample);
    }
}

TEST (AudioThread, ASilentBlockAtAHostRateOutOfRangePassesAtTheEnginesRate)
{
    // The host's rate times the frames of a block that renders nothing. One the
    // engine refuses would stop the clock, run it for hours or past any number:
    // the block's frames pass at the engine's own rate instead, and a key
    // released then was held as long as at that rate.
    const auto atEngineRate = releaseTriggerAfterSilentBlock (63, 44100.0);
    ASSERT_GT (peak (atEngineRate), 0.1f) << "the release trigger sounds";
    const double rates[] = { 0.0, -44100.0, std::nan (""), 1e-300, 1.0, 999.0, 768001.0, 1e300 };
    for (const double rate : rates)
    {
        const auto played = releaseTriggerAfterSilentBlock (63, rate);
        EXPECT_TRUE (played == atEngineRate) << "rate " << rate << ": peak " << peak (played) << " against " << peak (atEngineRate);
    }
}

TEST (AudioThread, AnOfflineBlockWaitsForTheZoneWorkOfASweepUnderWay)
{
    // A host's group parameter (the group 12 dB down) asks for zone work. The
    // streaming thread's sweep has begun it: it took the flag and recomputes
    // under its lock (the test holds the lock and recomputes for it) when an
    // export's block comes. The block waits for the sweep and plays the new
    // zones. When the owner closes or the instrument shuts down instead, the
    // wait ends and the block returns.
    enum class End { sweepEnds, ownerCloses, shuttingDown };
    struct Row { const char* label; End end; };
    const Row rows[] = { { "the sweep ends", End::sweepEnds },
                         { "the owner closes", End::ownerCloses },
                         { "the instrument shuts down", End::shuttingDown } };
    const float quieter = std::pow (10.0f, -12.0f / 20.0f);
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        ASSERT_NE (rig.constantZone(), nullptr) << row.label;
        rig.instrument.setOfflineRendering (true);
        rig.note (60, 127);
        RenderedAudio audio = rig.play (256, 64, 2);
        const float steady = audio.left().back();
        ASSERT_GT (steady, 0.1f) << row.label;

        auto& streamLock = MRenderSeam::streamLock (rig.instrument);
        streamLock.lock();
        mrecord::store (rig.group()->settings.level, -12.0f);
        rig.instrument.updateGroupZones (rig.group());
        ASSERT_TRUE (MRenderSeam::takeZonesWaiting (rig.instrument)) << row.label;
        BlockOnWorker block (rig.instrument, 512);
        const bool waits = waitFor ([&] { return rig.instrument.isWaitingForRefill() || block.hasEnded(); }, 5000);
        EXPECT_TRUE (waits && ! block.hasEnded()) << row.label << ": the block went on before the sweep's zones were whole";
        switch (row.end)
        {
            case End::sweepEnds:
                rig.group()->takeZonesStale();
                rig.group()->updateZones();
                streamLock.unlock();
                break;
            case End::ownerCloses: rig.instrument.endRefillWaits(); break;
            case End::shuttingDown: rig.instrument.setShuttingDown (true); break;
        }
        const bool ended = block.endsWithin (std::chrono::seconds (10));
        if (row.end != End::sweepEnds)
            streamLock.unlock();
        block.join();
        EXPECT_TRUE (ended) << row.label << ": the block still waits";
        if (row.end != End::sweepEnds)
            continue;
        // The voice's gain reaches the zone's new one by a short ramp.
        EXPECT_NEAR (peak (block.left(), 200), steady * quieter, 1e-4f) << row.label;
    }
}

TEST (AudioThread, AGroupScaleControllerInAnExportActsAtItsOwnSample)
{
    // In an export, controller 72 (the groups' release scale) at sample 300 of
    // a block turns a slow release into the shortest from that very sample,
    // whatever the streaming thread is doing (held, or free), so two exports
    // of one project are the same.
    for (const bool held : { true, false })
    {
        const std::string label = held ? "the streaming thread held" : "the streaming thread free";
        PlayRig rig (4);
        ASSERT_NE (rig.constantZone (nullptr, [] (MZoneSettings& s) { s.releaseMs = 2000.0f; }), nullptr) << label;
        rig.instrument.setOfflineRendering (true);
        rig.note (60, 127);
        RenderedAudio audio = rig.play (256, 64, 2);
        const float steady = audio.left().back();
        ASSERT_GT (steady, 0.1f) << label;
        StreamThreadHold streaming;   // after the rig's instrument in every sweep
        if (held)
        {
            ASSERT_TRUE (streaming.hold()) << label;
        }
        rig.release (60);
        rig.cc (72, 0, 300);
        const size_t at = audio.left().size() + 300;
        renderMore (rig.instrument, audio, 1024, 1024);
        streaming.release();
        EXPECT_GT (audio.left()[at - 1], 0.99f * steady) << label << ": the slow release until the controller";
        const size_t half = firstBelow (audio.left(), 0.5f * steady, at - 1);
        EXPECT_GE (half, at) << label;
        EXPECT_LT (half, at + 44) << label << ": a release of 1 ms from the controller's sample";
    }
}

TEST (AudioThread, AHostParameterIsHeardFromTheNextBlockWhileTheStreamingThreadIsBusy)
{
    // A host sets a parameter from a thread of its own between blocks while the
    // shared streaming thread serves other instruments (here: kept from this one
    // by its lock). The very next block plays it, whatever that thread does, so
    // an offline render is the same every time. The caller allocates nothing and
    // never hears from the delegate; the owner's notice still comes, from the
    // streaming thread. A twin rig that is told nothing shows what changed.
    struct Row
    {
        const char* label;
        std::function<void (MInstrumentSettings&)> write;
        float volumeTarget = 1.0f;
    };
    const std::vector<Row> rows = {
        { "volume", [] (MInstrumentSettings& s) { mrecord::store (s.volume, -12.0f); }, std::pow (10.0f, -12.0f / 20.0f) },
        { "pan", [] (MInstrumentSettings& s) { mrecord::store (s.pan, -1.0f); } },
        { "master filter", [] (MInstrumentSettings& s) {
              mrecord::store (s.filterCutoff, 0.0f);
              mrecord::store (s.filterMode, 1); } },
        { "an effect", [] (MInstrumentSettings& s) { mrecord::store (s.distortionEnable, 1); } },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4), twin (4);
        for (PlayRig* r : { &rig, &twin })
        {
            r->sineZone (1000.0);
            r->note (60);
        }
        RenderedAudio audio = rig.play (256, 64, 2);
        RenderedAudio twinAudio = twin.play (256, 64, 2);
        ASSERT_EQ (audio.left(), twinAudio.left()) << row.label;
        ThreadRecordingDelegate delegate;
        rig.instrument.setDelegate (&delegate);

        auto& streamLock = MRenderSeam::streamLock (rig.instrument);
        streamLock.lock();
        long allocations = 0;
        std::thread::id hostId;
        std::thread host ([&] {
            hostId = std::this_thread::get_id();
            const AllocationCount count;
            row.write (rig.instrument.settings);
            rig.instrument.requestSettingsApply();
            allocations = count.count();
        });
        host.join();
        const size_t before = audio.left().size();
        rig.playMore (audio, 64, 64);
        twin.playMore (twinAudio, 64, 64);
        const bool changed = ! std::equal (audio.left().begin() + static_cast<std::ptrdiff_t> (before), audio.left().end(),
                                           twinAudio.left().begin() + static_cast<std::ptrdiff_t> (before))
                          || ! std::equal (audio.right().begin() + static_cast<std::ptrdiff_t> (before), audio.right().end(),
                                           twinAudio.right().begin() + static_cast<std::ptrdiff_t> (before));
        EXPECT_TRUE (changed) << row.label << ": heard in the next block";
        EXPECT_FLOAT_EQ (rig.instrument.getVolumeTarget(), row.volumeTarget) << row.label;
        EXPECT_EQ (delegate.callsOn (hostId), 0) << row.label;
        if (allocationCountingAvailable())
        {
            EXPECT_EQ (allocations, 0) << row.label;
        }

        streamLock.unlock();
        mstream::wakeStreamThread();
        EXPECT_TRUE (delegate.awaitSettingsChanged()) << row.label << ": the owner hears of it";
        EXPECT_EQ (delegate.callsOn (hostId), 0) << row.label;
        rig.instrument.setDelegate (nullptr);
    }
}

TEST (AudioThread, TheTempoAndTheReverbSendReachTheEffectsAtOnceWhileTheStreamingThreadIsBusy)
{
    // The processor hands the host's tempo over on the audio thread before each
    // block, and controller 91 (the reverb send) arrives there as an event. Both
    // act from that block on, as an export needs them to, whatever the shared
    // streaming thread is doing (here: kept from this instrument by its lock).
    {
        // A synced "1/4" delay, all wet: at 120 BPM the echo comes after 0.5 s; the
        // tempo goes to 60 BPM just before the note's block, so it comes after 1 s.
        PlayRig rig (4);
        rig.sineZone (440.0);
        auto& s = rig.instrument.settings;
        s.delayEnable = 1;
        s.delayDivisionLeft = s.delayDivisionRight = 3;
        s.delayFeedback = 0.0f;
        s.delayMix = 1.0f;
        rig.instrument.applySettings();
        RenderedAudio audio = rig.play (2048, 64, 2);   // the delay's switch settles

        auto& streamLock = MRenderSeam::streamLock (rig.instrument);
        const std::lock_guard<std::recursive_mutex> busy (streamLock);
        {
            const MInstrument::RenderScope block (rig.instrument);
            rig.instrument.setTempo (60.0f, 4);
        }
        rig.note (60, 127);
        const size_t from = audio.left().size();
        renderMore (rig.instrument, audio, static_cast<int> (1.2 * rig.rate), 64);
        const std::vector<float> after (audio.left().begin() + static_cast<std::ptrdiff_t> (from), audio.left().end());
        const float loudest = peak (after);
        ASSERT_GT (loudest, 0.01f);
        const double echo = static_cast<double> (firstAtLeast (after, 0.1f * loudest)) / rig.rate;
        EXPECT_NEAR (echo, 1.0, 0.001) << "the tempo: echo after " << echo << " s";
    }
    {
        // Controller 91 at sample 100 of a block turns the reverb on from there; a
        // twin that is not sent it shows what changed.
        PlayRig rig (4), twin (4);
        for (PlayRig* r : { &rig, &twin })
        {
            r->sineZone (440.0);
            r->note (60);
        }
        RenderedAudio audio = rig.play (256, 64, 2);
        RenderedAudio twinAudio = twin.play (256, 64, 2);
        ASSERT_EQ (audio.left(), twinAudio.left());

        auto& streamLock = MRenderSeam::streamLock (rig.instrument);
        const std::lock_guard<std::recursive_mutex> busy (streamLock);
        rig.cc (91, 127, 100);
        renderMore (rig.instrument, audio, 256, 256);
        renderMore (twin.instrument, twinAudio, 256, 256);
        const auto sameFrom = [&] (size_t from, size_t to) {
            return std::equal (audio.left().begin() + static_cast<std::ptrdiff_t> (from), audio.left().begin() + static_cast<std::ptrdiff_t> (to),
                               twinAudio.left().begin() + static_cast<std::ptrdiff_t> (from));
        };
        EXPECT_TRUE (sameFrom (256, 356)) << "the send: nothing changes before its event";
        EXPECT_FALSE (sameFrom (356, 512)) << "the send: the reverb is heard from its event on, in the same block";
    }
}

TEST (AudioThread, OnlyAControllerOfTheEffectsHandsThemNewParameters)
{
    // A delay that has long been quiet is skipped. A sweep of the volume, the
    // pan or the filter's cutoff changes nothing of the effects, which keep
    // skipping it; the reverb send gives them new parameters, which make every
    // stage run again for a while.
    struct Row
    {
        const char* label;
        uint8_t controller;
        bool handsOver;
    };
    for (const Row row : { Row { "volume", 7, false }, Row { "balance", 8, false }, Row { "pan", 10, false },
                           Row { "cutoff", 74, false }, Row { "reverb send", 91, true } })
    {
        PlayRig rig (4);
        auto& s = rig.instrument.settings;
        s.delayEnable = 1;
        s.delayTime = 0.01f;
        rig.instrument.applySettings();
        RenderedAudio audio = rig.play (static_cast<int> (0.2 * rig.rate), 64, 2);
        const int64_t quiet = MRenderSeam::delayQuietSamples (rig.instrument);
        ASSERT_GT (quiet, 0) << row.label;
        for (int n = 0; n < 8; ++n)
            rig.cc (row.controller, static_cast<uint8_t> (10 * n), 8 * n);
        rig.playMore (audio, 64, 64);
        const int64_t after = MRenderSeam::delayQuietSamples (rig.instrument);
        if (row.handsOver)
            EXPECT_LT (after, quiet) << row.label << ": no new parameters reached the delay";
        else
            EXPECT_GE (after, quiet) << row.label << ": the quiet delay runs again";
    }
}

TEST (AudioThread, OneThreadAtATimeRecomputesAGroupsZonesAndABusyLockOnlyDelaysIt)
{
    // A group's record is written on the host's thread (a parameter) or on the
    // message thread (the window) while another thread walks the zones under the
    // lock every recomputation takes (a rate change; here the test holds it).
    // Nobody recomputes the zones meanwhile; the streaming thread, whose wake-up
    // met the lock busy, looks again soon on its own, and the change lands
    // without anything waking it again.
    struct Row
    {
        const char* label;
        void (MInstrument::*ask) (MGroup*);
    };
    for (const Row& row : { Row { "a host's group parameter", &MInstrument::updateGroupZones },
                            Row { "the window's group edit", &MInstrument::updateGroupZones } })
    {
        PlayRig rig (4);
        MZone* zone = rig.constantZone();
        ASSERT_NE (zone, nullptr) << row.label;
        StreamThreadHold streaming;   // after the rig's instrument in every sweep
        const float before = mrecord::load (zone->gain);
        const float expected = before * std::pow (10.0f, -12.0f / 20.0f);

        auto& zonesLock = MRenderSeam::streamLock (rig.instrument);
        zonesLock.lock();
        std::thread writer ([&] {
            mrecord::store (rig.group()->settings.level, -12.0f);
            (rig.instrument.*row.ask) (rig.group());
        });
        writer.join();
        const bool met = streaming.sweepPassed();
        EXPECT_EQ (mrecord::load (zone->gain), before) << row.label << ": recomputed outside the lock";
        zonesLock.unlock();
        ASSERT_TRUE (met) << row.label;
        EXPECT_TRUE (waitFor ([&] { return std::abs (mrecord::load (zone->gain) - expected) < 1e-4f * before; }, 2000))
            << row.label << ": still " << mrecord::load (zone->gain) << " of " << before;
    }
}

TEST (AudioThread, ARateChangeWaitsForTheStreamingThreadsZoneWork)
{
    // The streaming thread recomputes zones under its lock (a scale controller, a
    // group's parameter) from the rate it read when it began. A rate change on
    // the host's thread meanwhile waits for it, so the new rate's values are the
    // last written. The test holds the lock for that streaming thread and, once
    // the host's thread waits for it (or has finished without it), stores the
    // old rate's value late, as that thread would.
    PlayRig rig (4);
    const auto configure = [] (MZoneSettings& s) { s.releaseMs = 100.0f; };
    MZone* zone = rig.constantZone (nullptr, configure);
    ASSERT_NE (zone, nullptr);
    const float oldRate = mrecord::load (zone->releaseCoefficient);
    PlayRig reference (4, false, 96000.0);
    MZone* atNewRate = reference.constantZone (nullptr, configure);
    ASSERT_NE (atNewRate, nullptr);
    const float newRate = mrecord::load (atNewRate->releaseCoefficient);
    ASSERT_NE (oldRate, newRate);

    auto& streamLock = MRenderSeam::streamLock (rig.instrument);
    streamLock.lock();
    std::atomic<long> hostThread { 0 };
    std::atomic<bool> rateSet { false };
    std::thread host ([&] {
        hostThread = kernelThreadId();
        rig.instrument.setSampleRate (96000.0f);
        rateSet = true;
    });
    LockWait wait = LockWait::notWaiting;
    const bool settled = waitFor ([&] {
        if (rateSet.load())
            return true;
        if (hostThread.load() == 0)
            return false;
        wait = lockWaitOf (hostThread.load(), streamLock.native_handle());
        return wait != LockWait::notWaiting;
    });
    // A thread that has ended has no /proc entry left: rateSet tells it apart.
    if (wait == LockWait::unknown && ! rateSet.load())
    {
        streamLock.unlock();
        host.join();
        GTEST_SKIP() << "no way to see a thread wait for a lock here";
    }
    EXPECT_TRUE (settled);
    EXPECT_FALSE (rateSet.load()) << "the rate change went on while the streaming thread held the zones";
    mrecord::store (zone->releaseCoefficient, oldRate);
    streamLock.unlock();
    host.join();
    EXPECT_EQ (mrecord::load (zone->releaseCoefficient), newRate) << "the new rate's value is the last written";
}
