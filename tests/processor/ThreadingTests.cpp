// SPDX-License-Identifier: GPL-3.0-or-later
// Where the processor's threads meet: the audio thread never waits for the
// window or the framework's editor lock, the window's hooks hear everything on
// the message thread, and host automation, program changes, state restores,
// window edits and rendering all at once stay safe (the thread-sanitizer tree
// runs these).
#include "tests/processor/ProcessorRig.h"

#include "engine/MGroup.h"
#include "engine/MRecordAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace testsupport;

namespace
{
constexpr double rate = 44100.0;
constexpr int channels = 32;

/** Stands in for the player window: counts every hook and every call that did
    not come on the message thread. */
struct CountingHooks : CEditorHooks
{
    std::atomic<int> refreshes { 0 }, loadingStarts { 0 }, progressReports { 0 }, busyReports { 0 },
        loadsFinished { 0 }, echoes { 0 }, offMessageThread { 0 };
    std::atomic<bool> lastLoadSucceeded { false };

    void check()
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++offMessageThread;
    }
    void refresh() override { check(); ++refreshes; }
    void loadingStarted (uint32_t) override { check(); ++loadingStarts; }
    void loadingProgress (float) override { check(); ++progressReports; }
    void loadingBusy (bool) override { check(); ++busyReports; }
    void loadFinished (bool success) override { check(); ++loadsFinished; lastLoadSucceeded = success; }
    void midiEchoed (const juce::MidiMessage&) override { check(); ++echoes; }
};

/** A processor whose editor takes as long to build as the test wants: while it
    is being built, the framework holds its editor lock. */
struct SlowEditorProcessor : CKelvo
{
    using CKelvo::CKelvo;
    juce::WaitableEvent building, mayFinish;
    juce::AudioProcessorEditor* createEditor() override
    {
        building.signal();
        mayFinish.wait (30000);
        return nullptr;
    }
};

/** Two instruments: three groups, the last two key switches on notes 36 and 37. */
void writeLibrary (ProcessorRig& rig, int count = 2)
{
    for (int i = 0; i < count; ++i)
    {
        auto file = embeddedInstrument ("Instrument " + std::to_string (i), 3, [] (int index, ZubRecord& group) {
            group.i32 (groupField::active, index == 0 ? 1 : 0);
            if (index > 0)
                group.i32 (groupField::trigger, 2).i32 (groupField::keySwitchNote, 35 + index);
        });
        // The second one streams from disk, so refills run alongside everything else.
        if (i == 1)
            file.settings.i32 (instrumentField::requestedDiskStreaming, 1).i32 (instrumentField::requestedStreamFrames, 1024);
        rig.writeInstrument ("lib/" + std::to_string (i) + ".zub", file);
    }
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
}

juce::MidiBuffer controllersAndNotes (int block)
{
    // Every controller that applies settings or scales the groups' zones, key
    // switches that move groups in and out of the active set, and notes.
    static constexpr int controllers[] = { 7, 8, 10, 72, 73, 74, 75, 76, 91 };
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, controllers[block % 9], (block * 7) % 128), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + block % 2, (juce::uint8) 100), 1);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, (juce::uint8) 90), 2);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 6) % 12), 3);
    return midi;
}

bool finite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
} // namespace

TEST (ProcessorThreads, TheAudioThreadNeverWaitsForTheWindow)
{
    // While the framework builds an editor it holds its editor lock; an audio
    // thread that looked the editor up (to echo MIDI, or from a settings notice)
    // would stop for as long. Controllers, key switches and host parameters set
    // on the audio thread must all get through, and the window hears of them
    // later, on the message thread.
    ProcessorRig rig;
    writeLibrary (rig, 1);
    // Made before any library is known: a load started by the base's constructor
    // would call the processor while the test's part of it is still being built.
    writeSettingsFile (rig.settingsPath, {});
    rig.processor = std::make_unique<SlowEditorProcessor> (juce::File (rig.settingsPath));
    auto& p = static_cast<SlowEditorProcessor&> (*rig.processor);
    p.scanInstruments (rig.folder.file ("lib"));
    ASSERT_TRUE (rig.waitLoaded (rig.folder.file ("lib/0.zub")));
    p.prepareToPlay (rate, 64);
    CountingHooks hooks;
    p.setEditorHooks (&hooks);
    p.setEditorShowing (true);

    std::thread builder ([&p] { p.createEditorIfNeeded(); });
    ASSERT_TRUE (p.building.wait (10000));

    juce::WaitableEvent rendered;
    std::atomic<bool> allFinite { true };
    std::thread audio ([&] {
        const auto& parameters = p.getParameters();
        for (int block = 0; block < 200; ++block)
        {
            // Hosts set parameters on the audio thread, just before the block.
            parameters[block % parameters.size()]->setValue (static_cast<float> (block % 10) / 10.0f);
            juce::AudioBuffer<float> buffer (channels, 64);
            auto midi = controllersAndNotes (block);
            renderAsHost (p, buffer, midi);
            allFinite = allFinite && finite (buffer);
        }
        rendered.signal();
    });
    const bool finishedWhileTheEditorWasBuilt = rendered.wait (20000);
    p.mayFinish.signal();
    audio.join();
    builder.join();
    EXPECT_TRUE (finishedWhileTheEditorWasBuilt) << "the audio thread waited for the editor lock";
    EXPECT_TRUE (allFinite.load());

    // The window hears of the changes and the echoed MIDI on the message thread.
    p.deliverEditorNotices();
    EXPECT_TRUE (pumpUntil ([&] { return hooks.refreshes > 0; }));
    EXPECT_GT (hooks.echoes.load(), 0);
    EXPECT_EQ (hooks.offMessageThread.load(), 0);
    p.setEditorHooks (nullptr);
}

TEST (ProcessorThreads, LoadNewsReachTheWindowOnTheMessageThread)
{
    ProcessorRig rig;
    writeLibrary (rig);
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (rig.folder.file ("lib/0.zub")));
    CountingHooks hooks;
    p.setEditorHooks (&hooks);

    p.setCurrentProgram (1);
    ASSERT_TRUE (pumpUntil ([&] { return hooks.loadsFinished > 0; }));
    EXPECT_TRUE (hooks.lastLoadSucceeded.load());
    EXPECT_EQ (hooks.loadingStarts.load(), 1);
    EXPECT_GT (hooks.busyReports.load(), 0);
    EXPECT_GT (hooks.progressReports.load(), 0);
    EXPECT_EQ (hooks.offMessageThread.load(), 0);

    // Without a window nothing is kept for one that comes later.
    p.setEditorHooks (nullptr);
    p.setCurrentProgram (0);
    ASSERT_TRUE (rig.waitLoaded (rig.folder.file ("lib/0.zub")));
    p.setEditorHooks (&hooks);
    p.deliverEditorNotices();
    EXPECT_EQ (hooks.loadsFinished.load(), 1);
    EXPECT_EQ (hooks.loadingStarts.load(), 1);
    p.setEditorHooks (nullptr);
}

TEST (ProcessorThreads, AutomationLoadsWindowEditsAndAudioAtOnceStaySafe)
{
    // The host's parameter thread sets all 93 parameters, the host's program and
    // state calls come from another thread, the window (the message thread)
    // writes group and instrument records and applies them, and the audio thread
    // renders with controllers and key switches. The thread sanitizer watches.
    ProcessorRig rig;
    writeLibrary (rig);
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (rig.folder.file ("lib/0.zub")));
    p.prepareToPlay (rate, 128);
    CountingHooks hooks;
    p.setEditorHooks (&hooks);

    std::atomic<bool> stop { false };
    std::atomic<bool> allFinite { true };
    std::atomic<int> blocks { 0 }, parameterChanges { 0 }, programCalls { 0 };

    std::thread audio ([&] {
        for (int block = 0; ! stop.load(); ++block)
        {
            juce::AudioBuffer<float> buffer (channels, 128);
            auto midi = controllersAndNotes (block);
            renderAsHost (p, buffer, midi);
            allFinite = allFinite && finite (buffer);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    std::thread host ([&] {
        std::mt19937 random (3);
        const auto& parameters = p.getParameters();
        while (! stop.load())
            for (auto* parameter : parameters)
            {
                parameter->setValue (static_cast<float> (random() % 1000) / 999.0f);
                ++parameterChanges;
            }
    });
    std::thread programs ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            p.setCurrentProgram (i % 2);
            juce::MemoryBlock state;
            p.getStateInformation (state);
            if (i % 3 == 0 && state.getSize() > 0)
                p.setStateInformation (state.getData(), static_cast<int> (state.getSize()));
            p.reset();
            ++programCalls;
            std::this_thread::sleep_for (std::chrono::milliseconds (15));
        }
    });

    // The window, on the message thread: its knobs write records and apply them.
    std::mt19937 random (9);
    const auto until = juce::Time::getMillisecondCounter() + 2500;
    int edits = 0;
    while (juce::Time::getMillisecondCounter() < until)
    {
        const float x = static_cast<float> (random() % 1000) / 999.0f;
        edits += p.editInstrument ([&] (MInstrument& engine) {
            mrecord::store (engine.settings.lfoRate, x * 20.0f);
            mrecord::store (engine.settings.lfoShape, static_cast<int32_t> (random() % 5));
            mrecord::store (engine.settings.filterMode, static_cast<int32_t> (random() % 3));
            mrecord::store (engine.settings.distortionMix, x);
            engine.applySettings();
            mrecord::store (engine.settings.glideTime, x * 1000.0f);   // read when a note starts
            for (int g = 0; g < engine.getGroupCount(); ++g)
            {
                MGroup* group = engine.getGroup (g);
                mrecord::store (group->settings.level, (x - 1.0f) * 36.0f + 6.0f);
                mrecord::store (group->settings.releaseTriggerDecay, x * 1000.0f);
                engine.updateGroupZones (group);
                mrecord::store (group->settings.tune, (x - 0.5f) * 24.0f);
            }
            // The group menu: one group, the only active one, and the current one.
            engine.selectGroup (static_cast<int> (random() % 3));
            engine.setPitchBend ((x - 0.5f) * 2.0f);
            engine.releaseVoices (false, true);   // the panic button now and then
        }) ? 1 : 0;
        pumpFor (3);
    }
    stop = true;
    audio.join();
    host.join();
    programs.join();
    ASSERT_TRUE (rig.waitIdle());
    pumpFor (20);
    p.setEditorHooks (nullptr);

    EXPECT_TRUE (allFinite.load());
    EXPECT_GT (blocks.load(), 20);
    EXPECT_GE (parameterChanges.load(), 93);
    EXPECT_GT (programCalls.load(), 5);
    EXPECT_GT (edits, 5);
    EXPECT_GT (hooks.refreshes.load(), 0);
    EXPECT_EQ (hooks.offMessageThread.load(), 0);
}
