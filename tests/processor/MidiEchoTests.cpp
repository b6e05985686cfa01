// SPDX-License-Identifier: GPL-3.0-or-later
// Host MIDI echoed to the player window: only notes, controllers and pitch
// bend, only to a visible window and never while the host renders offline,
// through a queue of fixed size that the audio thread fills without waiting or
// allocating and the message thread empties.
#include "tests/processor/ProcessorRig.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace testsupport;

namespace
{
constexpr double rate = 44100.0;
constexpr int channels = 32;

/** Stands in for the player window: keeps every echoed event. */
struct RecordingHooks : CEditorHooks
{
    std::vector<juce::MidiMessage> echoed;
    int offMessageThread = 0;

    void refresh() override {}
    void loadingStarted (uint32_t) override {}
    void loadingProgress (float) override {}
    void loadingBusy (bool) override {}
    void loadFinished (bool) override {}
    void midiEchoed (const juce::MidiMessage& message) override
    {
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++offMessageThread;
        echoed.push_back (message);
    }
};

/** A block of every kind of event, with the events a window shows marked. */
juce::MidiBuffer everyKind()
{
    const uint8_t sysex[] = { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 };
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage (sysex, sizeof (sysex)), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64), 4);
    midi.addEvent (juce::MidiMessage::pitchWheel (3, 12000), 5);
    midi.addEvent (juce::MidiMessage::programChange (1, 5), 6);
    midi.addEvent (juce::MidiMessage::channelPressureChange (1, 20), 7);
    midi.addEvent (juce::MidiMessage::aftertouchChange (1, 60, 30), 8);
    midi.addEvent (juce::MidiMessage (0x90, 200, 100), 9);   // a data byte that is no MIDI
    midi.addEvent (juce::MidiMessage (0xB0, 7, 130), 10);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 11);
    return midi;
}

/** "status data1 data2 @position" of each message. */
std::vector<std::string> describe (const std::vector<juce::MidiMessage>& messages)
{
    std::vector<std::string> lines;
    for (const auto& m : messages)
    {
        std::string line;
        for (int i = 0; i < m.getRawDataSize(); ++i)
            line += std::to_string (m.getRawData()[i]) + " ";
        lines.push_back (line + "@" + std::to_string (static_cast<int> (m.getTimeStamp())));
    }
    return lines;
}

/** A processor whose window (the recording hooks) is visible; the window goes
    away before the processor does. */
struct ShownWindow
{
    ProcessorRig rig;
    CKelvo& p = rig.make();
    RecordingHooks hooks;

    ShownWindow()
    {
        p.setEditorHooks (&hooks);
        p.setEditorShowing (true);
    }
    ~ShownWindow() { p.setEditorHooks (nullptr); }
};

void process (CKelvo& p, juce::MidiBuffer midi, int samples = 0)
{
    // A block without samples renders nothing, so the engine's queue keeps what
    // it was handed.
    juce::AudioBuffer<float> buffer (channels, samples);
    buffer.clear();
    p.processBlock (buffer, midi);
}
} // namespace

TEST (ProcessorEcho, OnlyAVisibleWindowSeesNotesControllersAndPitchBend)
{
    const std::vector<std::string> shown = { "144 60 100 @3", "177 7 64 @4", "226 96 93 @5", "128 60 0 @11" };
    struct Row
    {
        const char* label;
        bool hooks, showing, offline;
        std::vector<std::string> echoed;
    };
    const std::vector<Row> rows = {
        { "a visible window", true, true, false, shown },
        { "a hidden window", true, false, false, {} },
        { "while the host renders offline", true, true, true, {} },
        { "no window", false, true, false, {} },
    };
    for (const auto& row : rows)
    {
        ProcessorRig rig;
        CKelvo& p = rig.make();
        RecordingHooks hooks;
        if (row.hooks)
            p.setEditorHooks (&hooks);
        p.setEditorShowing (row.showing);
        p.setNonRealtime (row.offline);
        process (p, everyKind());
        p.deliverEditorNotices();
        EXPECT_EQ (describe (hooks.echoed), row.echoed) << row.label;
        // Every event of at most three bytes with 7-bit data reaches the engine, echoed or not.
        EXPECT_EQ (p.engine.getQueuedEventCount(), 7) << row.label;
        EXPECT_EQ (p.getDroppedEchoCount(), 0u) << row.label;
        p.setEditorHooks (nullptr);
    }
}

TEST (ProcessorEcho, ACutShortEventIsShownAsTheEngineTakesIt)
{
    ShownWindow window;
    CKelvo& p = window.p;
    auto& hooks = window.hooks;

    // Events that lost their last data byte on the way: the engine reads the
    // missing byte as zero, so the note-on ends the held note and the window
    // must not show it as pressed.
    const uint8_t noteOn[] = { 0x90, 61 }, controller[] = { 0xB0, 7 }, bend[] = { 0xE0, 16 };
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 0);
    midi.addEvent (noteOn, 2, 1);
    midi.addEvent (controller, 2, 2);
    midi.addEvent (bend, 2, 3);
    process (p, midi);
    p.deliverEditorNotices();
    EXPECT_EQ (describe (hooks.echoed),
               (std::vector<std::string> { "144 61 100 @0", "144 61 0 @1", "176 7 0 @2", "224 16 0 @3" }));
    EXPECT_EQ (p.engine.getQueuedEventCount(), 4);
}

TEST (ProcessorEcho, AWindowShownAgainGetsOnlyNewEvents)
{
    ShownWindow window;
    CKelvo& p = window.p;
    auto& hooks = window.hooks;
    juce::MidiBuffer first;
    first.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    process (p, first);

    // Hidden before the window took it, then shown again: the old note is gone.
    p.setEditorShowing (false);
    juce::MidiBuffer whileHidden;
    whileHidden.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 0);
    process (p, whileHidden);
    p.setEditorShowing (true);
    juce::MidiBuffer second;
    second.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 1);
    process (p, second);
    p.deliverEditorNotices();
    EXPECT_EQ (describe (hooks.echoed), (std::vector<std::string> { "144 62 100 @1" }));

    // A window that goes away stops the echo, also when it said it was visible.
    p.setEditorHooks (nullptr);
    process (p, second);
    p.setEditorHooks (&hooks);
    p.deliverEditorNotices();
    EXPECT_EQ (hooks.echoed.size(), 1u);
}

TEST (ProcessorEcho, AFloodIsDroppedAndCounted)
{
    ShownWindow window;
    CKelvo& p = window.p;
    auto& hooks = window.hooks;

    constexpr int sent = 10000;
    juce::MidiBuffer flood;
    for (int i = 0; i < sent; ++i)
        flood.addEvent (juce::MidiMessage::controllerEvent (1, i % 120, i % 128), i * 512 / sent);
    process (p, flood, 512);
    p.deliverEditorNotices();

    const auto delivered = static_cast<int> (hooks.echoed.size());
    EXPECT_GT (delivered, 0);
    EXPECT_LE (delivered, climits::echoQueueEvents);
    EXPECT_EQ (delivered + static_cast<int> (p.getDroppedEchoCount()), sent);
    // The oldest ones come through, in order.
    for (int i = 0; i < delivered; ++i)
        ASSERT_EQ (hooks.echoed[static_cast<size_t> (i)].getControllerNumber(), i % 120) << i;

    // Once taken, the queue has room again.
    juce::MidiBuffer after;
    after.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 1), 2);
    process (p, after);
    p.deliverEditorNotices();
    EXPECT_EQ (describe ({ hooks.echoed.back() }), (std::vector<std::string> { "144 64 1 @2" }));
    EXPECT_EQ (hooks.offMessageThread, 0);
}

TEST (ProcessorEcho, ProcessingForAVisibleWindowAllocatesNothing)
{
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer's allocator cannot be counted";

    ProcessorRig rig;
    const auto path = rig.writeInstrument ("lib/player.zub", embeddedInstrument ("Player"));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (path));
    p.prepareToPlay (rate, 256);
    RecordingHooks hooks;
    p.setEditorHooks (&hooks);
    p.setEditorShowing (true);

    juce::AudioBuffer<float> buffer (channels, 256);
    std::vector<juce::MidiBuffer> blocks (40);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const int note = 48 + static_cast<int> (b % 24);
        blocks[b].addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        blocks[b].addEvent (juce::MidiMessage::controllerEvent (1, 7, static_cast<int> (b * 3 % 128)), 10);
        blocks[b].addEvent (juce::MidiMessage::pitchWheel (1, static_cast<int> (b * 400)), 20);
        blocks[b].addEvent (juce::MidiMessage::noteOff (1, note), 200);
    }
    // The first blocks settle what the engine prepares once.
    for (size_t b = 0; b < 4; ++b)
        p.processBlock (buffer, blocks[b]);

    long allocations = 0;
    {
        const AllocationCount proof;
        int* volatile probe = new int (1);   // the count sees this thread's allocations
        delete probe;
        ASSERT_GE (proof.count(), 1);
    }
    for (size_t b = 4; b < blocks.size(); ++b)
    {
        {
            const AllocationCount counted;
            p.processBlock (buffer, blocks[b]);
            allocations += counted.count();
        }
        if (b % 8 == 0)
            p.deliverEditorNotices();
    }
    EXPECT_EQ (allocations, 0);
    p.deliverEditorNotices();
    EXPECT_EQ (hooks.echoed.size() + p.getDroppedEchoCount(), 4u * blocks.size());
    p.setEditorHooks (nullptr);
}

TEST (ProcessorEchoConcurrency, TheAudioThreadFillsWhileTheMessageThreadEmpties)
{
    ShownWindow window;
    CKelvo& p = window.p;
    auto& hooks = window.hooks;

    constexpr int blocks = 400, perBlock = 20;
    std::atomic<bool> done { false };
    std::thread audio ([&] {
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            for (int i = 0; i < perBlock; ++i)
            {
                const int serial = b * perBlock + i;   // note and velocity spell it
                midi.addEvent (juce::MidiMessage::noteOn (1, serial % 128, static_cast<juce::uint8> (serial / 128 + 1)), i);
            }
            juce::AudioBuffer<float> buffer (channels, 32);
            renderAsHost (p, buffer, midi);
        }
        done = true;
    });
    while (! done)
    {
        p.deliverEditorNotices();
        pumpFor (1);
    }
    audio.join();
    p.deliverEditorNotices();

    EXPECT_EQ (hooks.echoed.size() + p.getDroppedEchoCount(), static_cast<size_t> (blocks * perBlock));
    EXPECT_EQ (hooks.offMessageThread, 0);
    // What arrived arrived in the order played, none twice.
    int previous = -1;
    for (const auto& m : hooks.echoed)
    {
        const int serial = (m.getVelocity() - 1) * 128 + m.getNoteNumber();
        ASSERT_GT (serial, previous);
        previous = serial;
    }
}
