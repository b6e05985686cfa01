// SPDX-License-Identifier: GPL-3.0-or-later
// The window among the plug-in's threads: notices from many threads become one
// refresh, none during a load; a load's progress reaches it in a few steps and
// never after it is gone; the audio thread never waits while a window is being
// made; widgets worked during loads while audio plays. The thread-sanitizer
// tree runs these (their names hold "Thread" or "Concurren").
#include "engine/MRecordAccess.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/LayoutWriter.h"
#include "tests/window/WindowTestSupport.h"
#include "tests/window/editor/EditorRig.h"
#include "window/CLookAndFeel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace editortest;
using namespace testsupport;
using namespace std::chrono_literals;

/** Four threads send 250 change notices each, as the engine's threads do. */
void noticesFromFourThreads (CKelvo& processor)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&processor, t] {
            for (int i = 0; i < 250; ++i)
            {
                if ((i + t) % 2 == 0)
                    processor.groupsChanged();
                else
                    processor.settingsChanged();
            }
        });
    for (auto& thread : threads)
        thread.join();
}

struct LoadedWindow
{
    LoadedWindow()
    {
        first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 2));
        second = rig.addInstrument ("b.zub", instrumentWithLayout ("Beta", 2));
        processor = &rig.makeAs<CountingProcessor>();
        EXPECT_TRUE (rig.waitLoaded (first));
        rig.open();
        editor = dynamic_cast<CountingEditor*> (&rig.editor());
        rig.settle();
    }

    juce::Slider& volumeKnob() const { return *rig.player().knobs[4]; }   // the built-in layout's fifth knob: function 2

    EditorRig rig;
    std::string first, second;
    CKelvo* processor = nullptr;
    CountingEditor* editor = nullptr;
};

/** The plug-in's look and feel as the process default while it lives, running
    a probe once, in the middle of the next player build: the framework asks the
    default look and feel for a text box whenever a combo box is made. */
struct ProbingLook : public CLookAndFeel
{
    ProbingLook() : previous (juce::LookAndFeel::getDefaultLookAndFeel()) { juce::LookAndFeel::setDefaultLookAndFeel (this); }
    ~ProbingLook() override { juce::LookAndFeel::setDefaultLookAndFeel (&previous); }

    juce::Label* createComboBoxTextBox (juce::ComboBox& comboBox) override
    {
        if (auto once = std::exchange (probe, nullptr))
            once();
        return CLookAndFeel::createComboBoxTextBox (comboBox);
    }

    juce::LookAndFeel& previous;
    std::function<void()> probe;
};

TEST (EditorThreads, APlayerIsBuiltFromACopyWhileTheInstrumentStaysFree)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    // The build parses the layout and decodes the background and the knob's
    // filmstrip before it makes the combo box, where the probe runs.
    const auto layout = "<player width=\"320\" height=\"200\"><images><0>"
                        + memoryBlockText (pngFile (windowtest::stripImage (24, 24, 4, true)))
                        + "</0></images><knob 1=\"0\" 11=\"4\"/><combo 2=\"1\" x=\"60\"/></player>";
    auto pictured = instrumentWithLayout ("Pictured", 1, layout);
    pictured.image = pngFile (windowtest::solidImage (64, 32, juce::Colour (0xff445566)));
    pictured.settings.u32 (instrumentField::backgroundColour, 0xff336699);
    const auto second = rig.addInstrument ("b.zub", pictured);
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    rig.open();
    ProbingLook look;

    // In the middle of the build, another thread (a host saving, say) reaches the
    // instrument at once, and replaces its layout and colour meanwhile.
    const std::string otherLayout = "<player width=\"123\" height=\"45\"/>";
    bool probed = false, instrumentFree = false;
    std::string nameSeen;
    look.probe = [&] {
        probed = true;
        std::thread host ([&] {
            instrumentFree = processor.editInstrument ([&] (MInstrument& engine) {
                nameSeen = engine.name;
                engine.layoutXml = otherLayout;
                mrecord::store (engine.settings.backgroundColour, 0xff000000u);
            });
        });
        host.join();
    };
    processor.loadInstrument (-1, second, {}, false);
    ASSERT_TRUE (rig.waitLoaded (second));
    ASSERT_TRUE (pumpUntil ([&] { return probed; }));
    pumpFor (10);
    EXPECT_TRUE (instrumentFree) << "the build held the instrument";
    EXPECT_EQ (nameSeen, "Pictured");

    // The player is the one of the copy taken before the build.
    auto& player = rig.player();
    EXPECT_EQ (rig.editor().getWidth(), 320);
    EXPECT_EQ (rig.editor().getHeight(), 200);
    EXPECT_EQ (player.instrumentColour.getARGB(), 0xff336699u);
    EXPECT_EQ (player.background.getWidth(), 64);
    ASSERT_EQ (player.knobs.size(), 1);
    auto* knob = dynamic_cast<CKnob*> (player.knobs[0]);
    ASSERT_NE (knob, nullptr);
    EXPECT_TRUE (knob->filmstrip.isValid()) << "the layout's image decoded";
    EXPECT_EQ (player.comboBoxes.size(), 1);

    // A build whose copy meets a busy instrument waits for the next tick.
    InstrumentHeldElsewhere holder (processor);
    rig.editor().instrumentLoaded();
    EXPECT_EQ (rig.editor().getWidth(), 320) << "nothing built while the instrument was busy";
    holder.release();
    EXPECT_TRUE (pumpUntil ([&] { return rig.editor().getWidth() == 123; })) << "built from the instrument once free";
    EXPECT_EQ (rig.editor().getHeight(), 45);
}

TEST (EditorThreads, AThousandNoticesFromFourThreadsGiveOneRefresh)
{
    LoadedWindow window;
    ASSERT_NE (window.editor, nullptr);
    auto& knob = window.volumeKnob();
    ASSERT_EQ (static_cast<int> (knob.getProperties()["2"]), 2);
    mrecord::store (window.processor->engine.settings.volume, -30.0f);
    knob.setValue (0.5, juce::dontSendNotification);
    const int before = window.editor->asyncUpdates;

    noticesFromFourThreads (*window.processor);
    pumpFor (200);   // several ticks of the window
    EXPECT_EQ (window.editor->asyncUpdates - before, 1);
    EXPECT_EQ (knob.getValue(), 0.0) << "the refresh showed the engine";
}

TEST (EditorThreads, NoticesDuringALoadRefreshNothing)
{
    LoadedWindow window;
    ASSERT_NE (window.editor, nullptr);
    window.rig.gate.holdUntilOpened();
    window.processor->setCurrentProgram (1);
    ASSERT_TRUE (pumpUntil ([&] { return window.rig.gate.isHolding(); }));

    auto& knob = window.volumeKnob();
    knob.setValue (0.123, juce::dontSendNotification);
    noticesFromFourThreads (*window.processor);
    pumpFor (200);
    EXPECT_EQ (knob.getValue(), 0.123) << "nothing was shown from an instrument being replaced";

    // An edit meanwhile is dropped, and the widgets show the loaded file after.
    knob.setValue (0.0, juce::sendNotificationSync);
    window.rig.gate.open();
    ASSERT_TRUE (window.rig.waitLoaded (window.second));
    pumpFor (100);
    EXPECT_NEAR (window.rig.player().knobs[4]->getValue(), normalisedFromValue (
                     mrecord::load (window.processor->engine.settings.volume), -30.0f, 6.0f), 1e-6);
    EXPECT_GT (mrecord::load (window.processor->engine.settings.volume), -30.0f);
}

TEST (EditorThreads, AManyZoneLoadReachesTheWindowInAFewSteps)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    // Ten thousand zones sharing one stored sample: a quick load of many reports.
    auto large = instrumentWithLayout ("Large", 1);
    large.groups[0].zones.clear();
    large.groups[0].zones.push_back (embeddedZone ("s.wav", sineBlock (64, 1, 441.0, 44100.0, 0.25), zoneRecord (64)));
    for (int z = 1; z < 10000; ++z)
        large.groups[0].zones.push_back (sharingZone ("s.wav", zoneRecord (64)));
    const auto largePath = rig.addInstrument ("large.zub", large);
    auto& processor = rig.makeAs<CountingProcessor>();
    ASSERT_TRUE (rig.waitLoaded (first));
    auto* editor = dynamic_cast<CountingEditor*> (&rig.open());
    ASSERT_NE (editor, nullptr);

    processor.loadInstrument (-1, largePath, {}, false);
    ASSERT_TRUE (rig.waitLoaded (largePath, 60000));
    pumpFor (10);
    EXPECT_GE (rig.gate.progressReports(), 10000);
    EXPECT_GT (editor->progressNotices, 0);
    EXPECT_LE (editor->progressNotices, 110) << "a step of 1 % at most per notice";
    EXPECT_GT (editor->getLoadingComponent()->progress, 0.9);
}

TEST (EditorThreads, ProgressArrivingAfterTheWindowClosedDoesNothing)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    auto many = instrumentWithLayout ("Many", 1);
    for (int z = 1; z < 200; ++z)
        many.groups[0].zones.push_back (sharingZone ("sine0.wav", zoneRecord (2048)));
    const auto manyPath = rig.addInstrument ("many.zub", many);
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    rig.open();

    // The load reports progress while nobody answers the message queue; then
    // the window goes, and what was posted for it arrives after.
    rig.gate.holdUntilOpened();
    processor.loadInstrument (-1, manyPath, {}, false);
    ASSERT_TRUE (pumpUntil ([&] { return rig.gate.isHolding(); }));
    rig.gate.open();
    for (int i = 0; i < 2000 && rig.gate.progressReports() < 100; ++i)
        std::this_thread::sleep_for (1ms);
    EXPECT_GE (rig.gate.progressReports(), 100);
    rig.close();
    ASSERT_TRUE (rig.waitLoaded (manyPath));
    pumpFor (50);

    // A new window starts clean.
    auto& editor = rig.open();
    EXPECT_FALSE (editor.getLoadingComponent()->isVisible());
    EXPECT_EQ (rig.player().labels[0]->getText(), "Many");
}

/** A window that takes half a second to make. */
struct SlowWindow : public CKelvoGUI
{
    explicit SlowWindow (CKelvo& processor) : CKelvoGUI (processor) { std::this_thread::sleep_for (500ms); }
};

struct SlowWindowProcessor : public DerivedProcessor
{
    using DerivedProcessor::DerivedProcessor;
    ~SlowWindowProcessor() override { engine.setDelegate (nullptr); }
    juce::AudioProcessorEditor* createEditor() override { return new SlowWindow (*this); }
};

TEST (EditorThreads, TheAudioThreadNeverWaitsWhileAWindowIsMade)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    auto& processor = rig.makeAs<SlowWindowProcessor>();
    ASSERT_TRUE (rig.waitLoaded (first));
    processor.prepareToPlay (44100.0, 256);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    double longestMs = 0.0;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2 * CKelvo::numOutputPairs, 256);
        for (int i = 0; ! stop; ++i)
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, i % 128), 0);
            midi.addEvent (i % 2 == 0 ? juce::MidiMessage::noteOn (1, 60, 0.8f) : juce::MidiMessage::noteOff (1, 60), 10);
            const auto start = std::chrono::steady_clock::now();
            renderAsHost (processor, buffer, midi);
            longestMs = std::max (longestMs, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
            ++blocks;
            std::this_thread::sleep_for (5ms);
        }
    });

    std::this_thread::sleep_for (20ms);
    const int before = blocks;
    const auto start = std::chrono::steady_clock::now();
    rig.open();   // the host's call that makes the window, under the framework's editor lock
    const double openMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    const int during = blocks - before;
    pumpFor (50);
    stop = true;
    audio.join();

    EXPECT_GE (openMs, 500.0);
    EXPECT_GT (during, 20) << "blocks went on while the window was made";
    EXPECT_LT (longestMs, 50.0) << "no block waited for the window";
    EXPECT_EQ (rig.editor().getWidth(), 593);
}

TEST (EditorConcurrency, WidgetsWorkedDuringTwentyLoadsWhileAudioPlays)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 3, everyControlLayout()));
    const auto second = rig.addInstrument ("b.zub", instrumentWithLayout ("Beta", 2, everyControlLayout()));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    processor.prepareToPlay (44100.0, 256);
    rig.open();

    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2 * CKelvo::numOutputPairs, 256);
        for (int i = 0; ! stop; ++i)
        {
            juce::MidiBuffer midi;
            midi.addEvent (i % 2 == 0 ? juce::MidiMessage::noteOn (1, 60 + i % 12, 0.8f) : juce::MidiMessage::noteOff (1, 60 + (i - 1) % 12), 0);
            renderAsHost (processor, buffer, midi);
            std::this_thread::sleep_for (2ms);
        }
    });

    // The widgets are looked up again for every poke: each load rebuilds them.
    int pokes = 0;
    auto poke = [&] {
        auto& player = rig.player();
        if (auto* knob = tagged (player.knobs, "k100"))
            knob->setValue ((pokes % 10) / 10.0, juce::sendNotificationSync);
        if (auto* combo = tagged (player.comboBoxes, "c101"))
            combo->setSelectedItemIndex (pokes % 4, juce::sendNotificationSync);
        if (auto* panic = tagged (player.buttons, "b9"))
            panic->triggerClick();
        ++pokes;
        pumpFor (5);
    };

    for (int load = 0; load < 20; ++load)
    {
        processor.setCurrentProgram ((load + 1) % 2);
        for (int i = 0; i < 4; ++i)
            poke();
        ASSERT_TRUE (pumpUntil ([&] {
            poke();
            return processor.isLoadPoolIdle();
        })) << "load " << load;
    }
    stop = true;
    audio.join();
    pumpFor (50);

    EXPECT_GT (pokes, 80);
    EXPECT_EQ (processor.getCurrentInstrumentPath(), juce::String (first));
    EXPECT_EQ (tagged (rig.player().labels, "l1")->getText(), "Alpha");
    EXPECT_EQ (rig.editor().getHeight(), 460);
}

TEST (EditorConcurrency, ARateSetDuringAnEditReachesTheEngineWithTheAudioHeldOff)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", instrumentWithLayout ("Alpha", 1));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    processor.prepareToPlay (44100.0, 256);
    // Every rate-sized effect in use, so a new rate replaces buffers the blocks read.
    ASSERT_TRUE (processor.editInstrument ([] (MInstrument& engine) {
        for (auto* on : { &engine.settings.delayEnable, &engine.settings.chorusEnable, &engine.settings.reverbEnable })
            mrecord::store (*on, int32_t (1));
        engine.applySettings();
    }));

    // Blocks one after another, as a host's audio thread runs them. The processor
    // asks the play head once it renders a block (a block it holds off asks
    // nothing); a block that rendered while the engine's rate changed is one that
    // met the rate change.
    struct RateAtBlockStart : public juce::AudioPlayHead
    {
        CKelvo* processor = nullptr;
        mutable bool rendered = false;
        mutable float rate = 0.0f;
        juce::Optional<PositionInfo> getPosition() const override
        {
            rendered = true;
            rate = processor->engine.getSampleRate();
            return {};
        }
    };
    RateAtBlockStart head;
    head.processor = &processor;
    processor.setPlayHead (&head);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, metTheChange { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2 * CKelvo::numOutputPairs, 256);
        for (int i = 0; ! stop; ++i)
        {
            juce::MidiBuffer midi;
            midi.addEvent (i % 2 == 0 ? juce::MidiMessage::noteOn (1, 60, 0.8f) : juce::MidiMessage::noteOff (1, 60), 0);
            head.rendered = false;
            {
                const juce::ScopedLock guard (processor.getCallbackLock());
                if (! processor.isSuspended())
                    processor.processBlock (buffer, midi);
            }
            if (! head.rendered)
                continue;
            if (processor.engine.getSampleRate() != head.rate)
                ++metTheChange;
            ++blocks;
        }
    });

    // The host sets a new rate while the window is in the middle of an edit: the
    // rate waits for the edit's end, when the host may be processing again.
    const double rates[] = { 48000.0, 96000.0, 44100.0, 192000.0 };
    for (int round = 0; round < 12; ++round)
    {
        const double rate = rates[round % 4];
        ASSERT_TRUE (processor.editInstrument ([&] (MInstrument&) {
            std::thread host ([&] { processor.prepareToPlay (rate, 256); });
            host.join();
        }));
        EXPECT_FLOAT_EQ (processor.engine.getSampleRate(), static_cast<float> (rate)) << "round " << round;
        // Blocks render at the new rate before the next change comes.
        const int before = blocks.load();
        EXPECT_TRUE (pumpUntil ([&] { return blocks.load() > before + 1; }, 10000)) << "round " << round;
    }
    stop = true;
    audio.join();
    processor.setPlayHead (nullptr);

    EXPECT_GT (blocks.load(), 24);
    EXPECT_EQ (metTheChange.load(), 0) << "the rate's buffers were replaced under a block";
}
} // namespace
