// SPDX-License-Identifier: GPL-3.0-or-later
// Loading on the load pool: requests that repeat or supersede each other,
// state restores, failures, host calls that arrive during a load, and a
// processor destroyed while its load waits for the message thread.
#include "tests/processor/ProcessorRig.h"
#include "tests/support/AudioMeasures.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/DisplayCheck.h"
#include "tests/support/EngineLoadGate.h"
#include "tests/support/ProcessorSeam.h"
#include "tests/support/RenderSeam.h"
#include "tests/support/Waiting.h"

#include "engine/MGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <sys/resource.h>
#include <thread>

using namespace testsupport;

namespace
{
std::vector<uint8_t> withVolume (std::vector<uint8_t> chunk, float volume)
{
    const auto nul = std::find (chunk.begin(), chunk.end(), uint8_t { 0 });
    std::memcpy (&*(nul + 1) + instrumentField::volume, &volume, 4);
    return chunk;
}

/** The most memory this process has held at once so far, in KB. */
long peakResidentKilobytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

/** A library whose instruments each miss one sample: asking for it opens the chooser. */
struct MissingLibrary
{
    ProcessorRig rig;
    std::vector<std::string> paths;

    explicit MissingLibrary (int count)
    {
        for (int i = 0; i < count; ++i)
            paths.push_back (rig.writeInstrument ("lib/" + std::to_string (i) + ".zub",
                                                  externalInstrument ("I" + std::to_string (i),
                                                                      { rig.folder.file ("gone/missing" + std::to_string (i) + ".wav") })));
        rig.storeInstrumentsFolder (rig.folder.file ("lib"));
        // The remembered folder is an empty one, so the search ends at the chooser.
        writeSettingsFile (rig.settingsPath, { { "Ostrel DSP:Ostrel_Pellmoor.instruments", rig.folder.file ("lib") },
                                               { "missing folder", rig.makeFolder ("nothing here") } });
    }
};

/** A block's MIDI: a note starting at its first frame. */
juce::MidiBuffer noteOn() { return midiOf ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }); }

/** A processor whose window is open, with the looped instruments A, B and C
    in its library, A loaded and the host's rate set, and every message the
    load posted run; ends: each load's end the window hears of from then on. */
struct OpenWindowOfLoopedInstruments
{
    ProcessorRig rig;
    std::string a = rig.writeInstrument ("lib/a.zub", loopedInstrument ("A"));
    std::string b = rig.writeInstrument ("lib/b.zub", loopedInstrument ("B"));
    std::string c = rig.writeInstrument ("lib/c.zub", loopedInstrument ("C"));
    std::vector<bool> ends;
    CKelvo* processor = nullptr;
    bool ready = false;

    explicit OpenWindowOfLoopedInstruments (double rate)
    {
        rig.onLoadFinished = [this] (bool success) { ends.push_back (success); };
        processor = &rig.makeWithEditor();
        processor->scanInstruments (rig.folder.file ("lib"));
        ready = rig.waitLoaded (a);
        if (ready)
        {
            processor->prepareToPlay (rate, 512);
            ready = messagesSettled (*processor);
        }
        ends.clear();
    }
};

/** A processor whose window is open, with "A" and "B" in its library, A loaded,
    and elsewhere a file that is no instrument, for the window's file chooser. */
struct OpenWindowAndABrokenFile
{
    ProcessorRig rig;
    std::string a = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    std::string b = rig.writeInstrument ("lib/b.zub", embeddedInstrument ("B"));
    std::string broken = rig.folder.file ("elsewhere/broken.zub");
    CKelvo* processor = nullptr;
    bool loaded = false;

    OpenWindowAndABrokenFile()
    {
        rig.makeFolder ("elsewhere");
        writeFile (broken, { 'n', 'o', 't', ' ', 'o', 'n', 'e' });
        processor = &rig.makeWithEditor();
        processor->scanInstruments (rig.folder.file ("lib"));
        loaded = rig.waitLoaded (a);
    }
};
} // namespace

TEST (ProcessorLoading, SelectingTheSameProgramTwiceLoadsOnce)
{
    ProcessorRig rig;
    rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    const auto b = rig.writeInstrument ("lib/b.zub", embeddedInstrument ("B"));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    p.setCurrentProgram (1);
    EXPECT_TRUE (p.isLoading());
    ASSERT_TRUE (rig.waitLoaded (b));
    EXPECT_FALSE (p.isLoading());

    p.engine.settings.volume = -20.0f;   // a reload would bring back the file's 0 dB
    p.setCurrentProgram (1);
    EXPECT_TRUE (p.isLoadPoolIdle());
    EXPECT_FALSE (p.isLoading());
    pumpFor (20);
    EXPECT_EQ (p.engine.settings.volume, -20.0f);
}

TEST (ProcessorLoading, QuickProgramChangesDuringALoadLoadOnlyTheLast)
{
    MissingLibrary library (3);
    ChooserScript chooser;
    CKelvo* p = nullptr;
    // Program 0 is loading and waits for its missing sample while the host
    // changes program twice.
    bool loadingFlagWhileTheLastRuns = false;
    chooser.whileOpen = [&] {
        if (chooser.titles.size() == 1)
        {
            p->setCurrentProgram (1);
            p->setCurrentProgram (2);
        }
        else
        {
            // The first load has ended; the one it left queued is running.
            loadingFlagWhileTheLastRuns = p->isLoading();
        }
    };
    p = &library.rig.make();   // the scan requests program 0
    chooser.attach (*p);
    ASSERT_TRUE (library.rig.waitLoaded (library.paths[2], 20000));
    EXPECT_EQ (chooser.titles, (std::vector<std::string> { "Locate Sample Folder for missing0.wav",
                                                           "Locate Sample Folder for missing2.wav" }));
    EXPECT_EQ (p->getCurrentProgram(), 2);
    EXPECT_EQ (p->engine.name, "I2");
    EXPECT_TRUE (loadingFlagWhileTheLastRuns);
    EXPECT_FALSE (p->isLoading());
}

TEST (ProcessorLoading, StateForThePendingInstrumentOnlyOverlaysIt)
{
    ProcessorRig rig;
    const auto a = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    const auto b = rig.writeInstrument ("lib/b.zub", embeddedInstrument ("B", 2));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (a));

    // Loaded and pending: the state is applied in place, nothing is reloaded.
    p.engine.settings.reverbSend = 0.9f;   // not part of a restore; a reload would reset it
    restore (p, withVolume (stateOf (p), -4.0f));
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_EQ (p.engine.settings.volume, -4.0f);
    EXPECT_EQ (p.engine.settings.reverbSend, 0.9f);

    // Still loading: the state waits for the load and then overlays it.
    auto stateForB = withVolume (stateOf (p), -8.0f);
    const auto nul = std::find (stateForB.begin(), stateForB.end(), uint8_t { 0 });
    stateForB.erase (stateForB.begin(), nul);
    stateForB.insert (stateForB.begin(), b.begin(), b.end());
    p.setCurrentProgram (1);
    restore (p, stateForB);
    ASSERT_TRUE (rig.waitLoaded (b));
    EXPECT_EQ (p.engine.name, "B");
    EXPECT_EQ (p.engine.settings.volume, -8.0f);
    EXPECT_EQ (p.engine.getGroupCount(), 2);
}

TEST (ProcessorLoading, ARefusedFileKeepsWhatPlaysAndALaterFailureLeavesNothingOfTheOld)
{
    // The library's second file is damaged after the scan; the host then picks it.
    const ZubFile good = embeddedInstrument ("B", 2);
    const ZubImage image = good.build();
    struct Row
    {
        const char* label;
        std::function<void (const std::string& path)> damage;
        bool refused;   // at its head: nothing is cleared
    };
    const Row rows[] = {
        { "deleted", [] (const std::string& path) { std::remove (path.c_str()); }, true },
        { "wrong magic", [&] (const std::string& path) { auto bytes = image.bytes; bytes[0] = 'X'; writeFile (path, bytes); }, true },
        { "version 199", [&] (const std::string& path) { auto f = good; f.version = 199; f.write (path); }, true },
        { "cut inside its second group",
          [&] (const std::string& path) {
              writeFile (path, std::vector<uint8_t> (image.bytes.begin(), image.bytes.begin() + static_cast<long> (image.at ("group1.name"))));
          },
          false },
    };
    for (const auto& row : rows)
    {
        ProcessorRig rig;
        const auto a = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A", 2));
        const auto b = rig.writeInstrument ("lib/b.zub", good);
        rig.storeInstrumentsFolder (rig.folder.file ("lib"));
        CKelvo& p = rig.make();
        ASSERT_TRUE (rig.waitLoaded (a)) << row.label;
        p.prepareToPlay (44100.0, 256);
        const auto before = stateOf (p);
        row.damage (b);

        p.setCurrentProgram (1);
        if (row.refused)
        {
            EXPECT_TRUE (p.isLoadPoolIdle()) << row.label << ": refused before anything is queued";
        }
        ASSERT_TRUE (rig.waitIdle()) << row.label;
        pumpFor (20);
        EXPECT_FALSE (p.lastLoadSucceeded.load()) << row.label;
        EXPECT_FALSE (p.isLoading()) << row.label;
        EXPECT_EQ (p.getLastLoadFailure(), "Unable to load this instrument: " + juce::String (b)) << row.label;
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0) << row.label << ": no alert without the window";

        // Program, state and what plays agree: the old instrument, or nothing.
        EXPECT_EQ (p.getCurrentProgram(), row.refused ? 0 : 1) << row.label;
        std::vector<uint8_t> expected (b.begin(), b.end());
        expected.push_back (0);
        EXPECT_EQ (stateOf (p), row.refused ? before : expected) << row.label;
        EXPECT_EQ (p.getCurrentInstrumentPath(), row.refused ? juce::String (a) : juce::String()) << row.label;
        EXPECT_EQ (p.engine.getGroupCount(), row.refused ? 2 : 0) << row.label;
        juce::AudioBuffer<float> out (32, 256);
        juce::MidiBuffer note;
        note.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
        renderAsHost (p, out, note);
        EXPECT_EQ (out.getMagnitude (0, 0, 256) > 0.01f, row.refused) << row.label;

        // Choosing the old program again plays it (without a reload when it still plays).
        p.setCurrentProgram (0);
        ASSERT_TRUE (rig.waitLoaded (a)) << row.label;
        EXPECT_EQ (p.engine.name, "A") << row.label;
        EXPECT_EQ (stateOf (p).size(), before.size()) << row.label;
    }
}

TEST (ProcessorLoading, AUserChoosingAnInstrumentThatFailedTriesItAgain)
{
    ProcessorRig rig;
    const auto a = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    const auto b = rig.folder.file ("lib/b.zub");
    writeFile (b, { 'Z', 'U', 'B', ' ', 1 });
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (a));

    p.setCurrentProgram (1);
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_FALSE (p.lastLoadSucceeded.load());
    embeddedInstrument ("B").write (b);   // the user mends the file
    p.setCurrentProgram (1);
    ASSERT_TRUE (rig.waitLoaded (b));
    EXPECT_TRUE (p.lastLoadSucceeded.load());
    EXPECT_TRUE (p.getLastLoadFailure().isEmpty());
    EXPECT_EQ (p.engine.name, "B");
    p.setCurrentProgram (1);   // loaded: asking again changes nothing
    EXPECT_TRUE (p.isLoadPoolIdle());
}

TEST (ProcessorLoading, ProgramChangesFromTheHostsThreadDuringALoadReturnAtOnceAndCancelIt)
{
    // Each instrument misses two samples. Program 0's load waits at its first
    // while the host, on a thread of its own, changes program twice.
    ProcessorRig rig;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
    {
        const auto n = std::to_string (i);
        paths.push_back (rig.writeInstrument ("lib/" + n + ".zub",
                                              externalInstrument ("I" + n, { rig.folder.file ("gone/a" + n + ".wav"),
                                                                             rig.folder.file ("gone/b" + n + ".wav") })));
    }
    writeSettingsFile (rig.settingsPath, { { "Ostrel DSP:Ostrel_Pellmoor.instruments", rig.folder.file ("lib") },
                                           { "missing folder", rig.makeFolder ("nothing here") } });
    ChooserScript chooser;
    CKelvo* p = nullptr;
    std::vector<double> callMs;
    chooser.whileOpen = [&] {
        if (chooser.titles.size() != 1)
            return;
        // The load thread waits for this thread, which waits for the host's
        // calls: a call that waited for the running load would wait for ever
        // (or until some time-out of its own).
        std::thread host ([&] {
            for (int program : { 1, 2 })
            {
                const auto start = std::chrono::steady_clock::now();
                p->setCurrentProgram (program);
                callMs.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
            }
        });
        host.join();
    };
    p = &rig.make();   // the scan requests program 0
    chooser.attach (*p);
    ASSERT_TRUE (rig.waitLoaded (paths[2], 20000));

    ASSERT_EQ (callMs.size(), 2u);
    for (double ms : callMs)
        EXPECT_LT (ms, 100.0) << "a program change waited for the running load";
    ::testing::Test::RecordProperty ("programChangeMs", juce::String (std::max (callMs[0], callMs[1]), 3).toStdString());
    // Program 0 stopped at its next zone (its second sample was never asked
    // for), program 1 never ran, program 2 loaded.
    EXPECT_EQ (chooser.titles, (std::vector<std::string> { "Locate Sample Folder for a0.wav", "Locate Sample Folder for a2.wav",
                                                           "Locate Sample Folder for b2.wav" }));
    EXPECT_EQ (p->engine.name, "I2");
    EXPECT_EQ (p->getCurrentProgram(), 2);
    EXPECT_TRUE (p->lastLoadSucceeded.load());
    EXPECT_FALSE (p->isLoading());
}

TEST (ProcessorLoading, AudioIsSilentWhileALoadHoldsTheInstrument)
{
    ProcessorRig rig;
    const auto a = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    const auto b = rig.writeInstrument ("lib/b.zub", externalInstrument ("B", { rig.folder.file ("gone/b.wav") }));
    writeSettingsFile (rig.settingsPath, { { "Ostrel DSP:Ostrel_Pellmoor.instruments", rig.folder.file ("lib") },
                                           { "missing folder", rig.makeFolder ("nothing here") } });
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (a));
    p.prepareToPlay (44100.0, 256);
    auto block = [&p] (bool withNote) {
        juce::AudioBuffer<float> out (32, 256);
        juce::MidiBuffer midi;
        if (withNote)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);
        renderAsHost (p, out, midi);
        return out.getMagnitude (0, 0, 256);
    };
    ASSERT_GT (block (true), 0.01f);   // a held note

    ChooserScript chooser;
    std::vector<float> whileLoading;
    chooser.whileOpen = [&] { whileLoading = { block (false), block (true) }; };
    chooser.attach (p);
    p.setCurrentProgram (1);
    ASSERT_TRUE (rig.waitLoaded (b));
    ASSERT_EQ (chooser.titles.size(), 1u);
    EXPECT_EQ (whileLoading, (std::vector<float> { 0.0f, 0.0f }));
    EXPECT_FALSE (p.isSuspended());
}

TEST (ProcessorLoading, WithTheWindowOpenTheEndOfALoadTellsTheHostAndAFailureTheUser)
{
    OpenWindowAndABrokenFile fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    const auto& broken = fixture.broken;
    pumpFor (20);
    HostDisplayLog log;
    p.addListener (&log);

    p.setCurrentProgram (1);
    ASSERT_TRUE (fixture.rig.waitLoaded (fixture.b));
    pumpFor (20);
    ASSERT_EQ (log.changes.size(), 1u);
    EXPECT_TRUE (log.changes[0].latencyChanged);
    EXPECT_TRUE (log.changes[0].parameterInfoChanged);
    EXPECT_TRUE (log.changes[0].programChanged);
    EXPECT_FALSE (log.changes[0].nonParameterStateChanged);

    // The box needs a display and is looked at by the next test; here the
    // processor's message seam tells when the failure has reached the user.
    std::vector<juce::String> messages;
    p.showMessage = [&messages] (const juce::String& message) { messages.push_back (message); };
    p.loadInstrument (-1, broken, {}, false);   // the window's file chooser
    ASSERT_TRUE (pumpUntil ([&messages] { return ! messages.empty(); }, 5000));
    EXPECT_EQ (messages, std::vector<juce::String> { "Unable to load this instrument: " + juce::String (broken) });
    EXPECT_EQ (log.changes.size(), 1u);   // nothing changed for the host
    EXPECT_EQ (p.engine.name, "B");
    p.removeListener (&log);
}

TEST (ProcessorLoading, WithTheWindowOpenAFailedChoiceIsToldInAMessageBoxNamedForThePlugin)
{
    OSTREL_REQUIRE_DISPLAY();
    OpenWindowAndABrokenFile fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    const auto& broken = fixture.broken;

    p.loadInstrument (-1, broken, {}, false);   // the window's file chooser
    ASSERT_TRUE (pumpUntil ([] { return juce::TopLevelWindow::getNumTopLevelWindows() > 0; }, 5000));
    auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (0));
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Ostrel_Pellmoor");
    EXPECT_EQ (alert->getDescription(), "Ostrel_Pellmoor. Unable to load this instrument: " + juce::String (broken));
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpUntil ([] { return juce::TopLevelWindow::getNumTopLevelWindows() == 0; }, 5000);
}

TEST (ProcessorLoading, HostCallsDuringALoadNeitherWaitNorTouchTheInstrument)
{
    MissingLibrary library (1);
    ChooserScript chooser;
    CKelvo* p = nullptr;
    std::vector<uint8_t> chunkDuringLoad;
    chooser.whileOpen = [&] {
        // The load holds the instrument: these return at once.
        p->prepareToPlay (48000.0, 128);
        p->reset();
        p->getParameters()[23]->setValueNotifyingHost (0.1f);   // Group 1 Gain
        chunkDuringLoad = stateOf (*p);
    };
    p = &library.rig.make();
    chooser.attach (*p);
    ASSERT_TRUE (library.rig.waitLoaded (library.paths[0]));

    ASSERT_EQ (chooser.titles.size(), 1u);
    EXPECT_EQ (p->engine.getSampleRate(), 48000.0f);   // the rate that arrived meanwhile
    EXPECT_EQ (p->engine.getGroup (0)->settings.level, 0.0f);   // the file's
    // While loading, the host is given the instrument on its way, with no state yet.
    std::vector<uint8_t> expected (library.paths[0].begin(), library.paths[0].end());
    expected.push_back (0);
    EXPECT_EQ (chunkDuringLoad, expected);
}

TEST (ProcessorLoading, DestroyedWhileItsLoadWaitsForTheMessageThread)
{
    MissingLibrary library (1);
    ChooserScript chooser;
    CKelvo& p = library.rig.make();
    chooser.attach (p);
    // The load reaches the missing sample and waits for this thread, which is
    // busy destroying the processor instead.
    juce::Thread::sleep (200);
    const auto started = juce::Time::getMillisecondCounter();
    library.rig.processor.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
    pumpFor (50);   // the question, posted before, finds nobody to ask
    EXPECT_TRUE (chooser.titles.empty());
}

TEST (ProcessorLoading, DestroyedWhileTheChooserIsOpen)
{
    MissingLibrary library (1);
    const auto chosen = library.rig.makeFolder ("chosen");
    ChooserScript chooser;
    chooser.answers = { chosen };
    chooser.whileOpen = [&] { library.rig.processor.reset(); };   // the host closes the plug-in meanwhile
    CKelvo& p = library.rig.make();
    chooser.attach (p);
    ASSERT_TRUE (pumpUntil ([&] { return library.rig.processor == nullptr; }));
    pumpFor (20);

    ASSERT_EQ (chooser.titles.size(), 1u);
    // The answer came after the processor had gone: it was not stored.
    juce::PropertiesFile onDisk (juce::File (library.rig.settingsPath), CKelvo::settingsOptions());
    EXPECT_NE (onDisk.getValue ("missing folder"), juce::String (chosen));
}

TEST (ProcessorLoading, APictureFieldOfTwoGigabytesIsSkippedWithoutReadingIt)
{
    ProcessorRig rig;
    auto file = embeddedInstrument ("Huge picture", 2);
    constexpr int32_t claimed = 2000000000;
    file.imageCount = claimed;
    file.layout = "<PLAYER/>";
    const auto image = file.build();
    rig.makeFolder ("lib");
    const auto path = rig.folder.file ("lib/huge.zub");
    // The file really holds the 2 GB (as a hole), so only a limit refuses them.
    writeFileWithHole (path, image.bytes, image.at ("image"), claimed);
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));

    const long peakBefore = peakResidentKilobytes();
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (path, 30000));
    EXPECT_TRUE (p.lastLoadSucceeded.load());
    EXPECT_EQ (p.engine.getBackgroundImageSize(), 0);
    EXPECT_EQ (p.engine.getBackgroundImage(), nullptr);
    // Everything after the picture is read where it lies.
    EXPECT_EQ (p.engine.layoutXml, "<PLAYER/>");
    EXPECT_EQ (p.engine.getGroupCount(), 2);
    // Reading the picture would have raised the process's peak by 2 GB.
    EXPECT_LT (peakResidentKilobytes() - peakBefore, 256L * 1024);
}

TEST (ProcessorLoading, AJobThatEndsByAnExceptionEndsItsRequestAsAFailedLoadDoes)
{
    // An allocation fails on the load thread while a load reads its file, or
    // while a restore applies the project's state; an export waits for the job
    // meanwhile, and the window is open.
    struct Row
    {
        const char* label;
        bool restore;
    };
    for (const Row row : { Row { "a load", false }, Row { "a restore", true } })
    {
        OpenWindowOfLoopedInstruments fixture (44100.0);
        ASSERT_TRUE (fixture.ready) << row.label;
        CKelvo& p = *fixture.processor;
        const auto &a = fixture.a, &b = fixture.b;
        const auto& ends = fixture.ends;
        std::vector<juce::String> messages;
        p.showMessage = [&messages] (const juce::String& message) { messages.push_back (message); };
        const auto project = stateOf (p);
        const auto& failing = row.restore ? a : b;

        LoadGate gate;
        gate.attach (p.engine);
        if (row.restore)
            gate.holdSettingsNoticeUntilOpened();
        else
            gate.holdUntilOpened();
        gate.throwOnceHeld();
        if (row.restore)
            restore (p, project);
        else
            p.setCurrentProgram (1);
        ASSERT_TRUE (pumpUntil ([&gate] { return gate.isHolding(); })) << row.label;
        p.setNonRealtime (true);
        auto block = startBlock (p, noteOn());
        ASSERT_TRUE (pumpUntil ([&p] { return CProcessorSeam::offlineBlockWaits (p); })) << row.label;
        gate.open();   // the job throws

        ASSERT_TRUE (blockReturned (p, block)) << row.label << ": the export waited for a job that had ended";
        EXPECT_EQ (peak (block.get()), 0.0f) << row.label << ": nothing of the failed job plays";
        ASSERT_TRUE (messagesSettled (p)) << row.label;
        EXPECT_EQ (ends, std::vector<bool> { false }) << row.label << ": the window heard of a failure, once";
        EXPECT_EQ (messages, std::vector<juce::String> { "Unable to load this instrument: " + juce::String (failing) }) << row.label;
        EXPECT_FALSE (p.isLoading()) << row.label;
        EXPECT_FALSE (p.lastLoadSucceeded.load()) << row.label;
        EXPECT_TRUE (p.getCurrentInstrumentPath().isEmpty()) << row.label;
        if (row.restore)
        {
            EXPECT_EQ (stateOf (p), project) << row.label << ": the host keeps getting the project back";
        }

        // Choosing the instrument again loads it.
        p.setNonRealtime (false);
        p.setCurrentProgram (row.restore ? 0 : 1);
        ASSERT_TRUE (fixture.rig.waitLoaded (failing)) << row.label << ": choosing it again was ignored";
        EXPECT_EQ (p.engine.name, row.restore ? "A" : "B") << row.label;
    }
}

TEST (ProcessorLoading, ARateThatRunsOutOfMemoryInAJobIsRefusedAndTheJobEndsAsUsual)
{
    // The host sets a new rate while a load or a restore holds the instrument,
    // so the load thread applies it: the load job itself, or the restore's
    // hold of the instrument as it ends. Memory runs out there for the
    // effects' lines. An export waits for the job, and the window is open.
    if (! allocationCountingAvailable())
        GTEST_SKIP() << "the sanitizer's allocator replaces the failing hook";
    struct Row
    {
        const char* label;
        bool restore;
    };
    for (const Row row : { Row { "a load", false }, Row { "a restore", true } })
    {
        OpenWindowOfLoopedInstruments fixture (48000.0);
        ASSERT_TRUE (fixture.ready) << row.label;
        CKelvo& p = *fixture.processor;
        const auto &a = fixture.a, &b = fixture.b;
        const auto& ends = fixture.ends;
        HostDisplayLog log;
        p.addListener (&log);

        LoadGate gate;
        gate.attach (p.engine);
        gate.holdSettingsNoticeUntilOpened();
        if (row.restore)
            restore (p, stateOf (p));
        else
            p.setCurrentProgram (1);
        ASSERT_TRUE (pumpUntil ([&gate] { return gate.isHolding(); })) << row.label;
        p.prepareToPlay (96000.0, 512);   // the load thread holds the instrument: its to apply
        p.setNonRealtime (true);
        auto block = startBlock (p, noteOn());
        long failures = 0;
        {
            const AllocationFailure failing (gate.heldThreadId(), 16 * 1024);   // the lines at 96 kHz, no smaller block
            EXPECT_TRUE (pumpUntil ([&p] { return CProcessorSeam::offlineBlockWaits (p); })) << row.label;
            gate.open();
            EXPECT_TRUE (blockReturned (p, block)) << row.label << ": the export waited for a job that had ended";
            EXPECT_TRUE (messagesSettled (p)) << row.label;
            failures = failing.failures();
        }
        EXPECT_GT (failures, 0) << row.label << ": memory never ran out";
        EXPECT_GT (peak (block.get()), 0.01f) << row.label << ": the export plays the instrument";
        EXPECT_EQ (ends, row.restore ? std::vector<bool>() : std::vector<bool> { true })
            << row.label << ": the window hears of the end as of any that went well";
        EXPECT_EQ (log.changes.size(), row.restore ? 0u : 1u) << row.label;
        EXPECT_FALSE (p.isLoading()) << row.label;
        EXPECT_EQ (p.getCurrentInstrumentPath(), juce::String (row.restore ? a : b)) << row.label;
        EXPECT_EQ (p.engine.getSampleRate(), 48000.0f) << row.label << ": the rate memory could not hold is refused";
        EXPECT_EQ (MRenderSeam::effectsRate (p.engine), 48000.0) << row.label << ": the engine and its effects agree";

        // Memory is there again: the host's next rate is taken at once.
        p.setNonRealtime (false);
        p.prepareToPlay (96000.0, 512);
        EXPECT_EQ (p.engine.getSampleRate(), 96000.0f) << row.label;
        EXPECT_EQ (MRenderSeam::effectsRate (p.engine), 96000.0) << row.label;
        p.removeListener (&log);
    }
}

TEST (ProcessorLoading, EachLoadsEndReachesTheWindowAndTheHostOnceDuringAnExport)
{
    // The window is taking B's end on the message thread (a player takes a
    // while to build) when the host asks for C and starts an export, which
    // waits for C: the load thread stops waiting for the message thread. The
    // window and the host still hear of B's end once, and of C's once.
    OpenWindowOfLoopedInstruments fixture (44100.0);
    ASSERT_TRUE (fixture.ready);
    CKelvo& p = *fixture.processor;
    auto& ends = fixture.ends;
    std::atomic<bool> latchArmed { false };
    std::promise<void> inside, release;
    auto released = release.get_future();
    fixture.rig.onLoadFinished = [&] (bool success) {
        ends.push_back (success);
        if (latchArmed.exchange (false))
        {
            inside.set_value();
            released.wait_for (std::chrono::seconds (10));
        }
    };
    HostDisplayLog log;
    p.addListener (&log);
    LoadGate gate;
    gate.attach (p.engine);
    p.setNonRealtime (true);

    std::future<std::vector<float>> block;
    std::thread host ([&] {
        inside.get_future().wait();   // the message thread has begun taking B's end
        gate.holdUntilOpened();
        p.setCurrentProgram (2);
        block = startBlock (p, noteOn());
        // C's load runs once B's job has stopped waiting for the window.
        waitFor ([&] { return CProcessorSeam::offlineBlockWaits (p) && gate.isHolding(); }, 10000);
        release.set_value();
    });
    latchArmed = true;
    p.setCurrentProgram (1);
    ASSERT_TRUE (pumpUntil ([&] { return released.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }));
    host.join();
    EXPECT_TRUE (gate.isHolding()) << "C's load never started";
    gate.open();
    ASSERT_TRUE (blockReturned (p, block));
    EXPECT_GT (peak (block.get()), 0.01f);
    ASSERT_TRUE (fixture.rig.waitLoaded (fixture.c));
    ASSERT_TRUE (messagesSettled (p));   // anything told twice has come by now

    EXPECT_EQ (ends, (std::vector<bool> { true, true })) << "B's end and C's, each once";
    EXPECT_EQ (log.changes.size(), 2u) << "the host heard of B and of C, each once";
    p.removeListener (&log);
}
