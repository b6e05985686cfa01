// SPDX-License-Identifier: GPL-3.0-or-later
// Loading on the load pool: requests that repeat or supersede each other,
// state restores, failures, host calls that arrive during a load, and a
// processor destroyed while its load waits for the message thread.
#include "tests/processor/ProcessorRig.h"

#include "engine/MGroup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/resource.h>

using namespace testsupport;

namespace
{
std::vector<uint8_t> stateOf (CKelvo& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

std::vector<uint8_t> withVolume (std::vector<uint8_t> chunk, float volume)
{
    const auto nul = std::find (chunk.begin(), chunk.end(), uint8_t { 0 });
    std::memcpy (&*(nul + 1) + instrumentField::volume, &volume, 4);
    return chunk;
}

void restore (CKelvo& p, const std::vector<uint8_t>& chunk) { p.setStateInformation (chunk.data(), static_cast<int> (chunk.size())); }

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
} // namespace

TEST (ProcessorLoading, SelectingTheSameProgramTwiceLoadsOnce)
{
    ProcessorRig rig;
    rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    const auto b = rig.writeInstrument ("lib/b.zub", embeddedInstrument ("B"));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    p.setCurrentProgram (1);
    EXPECT_TRUE (p.isLoading.load());
    ASSERT_TRUE (rig.waitLoaded (b));
    EXPECT_FALSE (p.isLoading.load());

    p.engine.settings.volume = -20.0f;   // a reload would bring back the file's 0 dB
    p.setCurrentProgram (1);
    EXPECT_TRUE (p.isLoadPoolIdle());
    EXPECT_FALSE (p.isLoading.load());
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
            loadingFlagWhileTheLastRuns = p->isLoading.load();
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
    EXPECT_FALSE (p->isLoading.load());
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

TEST (ProcessorLoading, AFailedLoadShowsNothingAndKeepsTheLastGoodInstrument)
{
    ProcessorRig rig;
    const auto good = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    const auto bad = rig.folder.file ("lib/b.zub");
    testsupport::writeFile (bad, { 'Z', 'U', 'B', ' ', 1 });
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (good));

    p.setCurrentProgram (1);
    ASSERT_TRUE (rig.waitIdle());
    pumpFor (20);
    EXPECT_FALSE (p.lastLoadSucceeded.load());
    EXPECT_FALSE (p.isLoading.load());
    EXPECT_EQ (p.getCurrentInstrumentPath(), juce::String (good));
    EXPECT_EQ (p.getPendingInstrumentPath(), juce::String (bad));
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);   // no alert without the window

    p.setCurrentProgram (1);   // the failed path is still the pending one
    EXPECT_TRUE (p.isLoadPoolIdle());
    p.loadInstrument (-1, p.getCurrentInstrumentPath(), {}, false);   // what the window does when it opens
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_TRUE (p.lastLoadSucceeded.load());
    EXPECT_EQ (p.engine.name, "A");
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
