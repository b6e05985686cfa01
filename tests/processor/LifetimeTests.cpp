// SPDX-License-Identifier: GPL-3.0-or-later
// The processor's fixed answers to the host, its settings file and where it
// looks for instruments when nothing is stored.
#include "tests/processor/ProcessorRig.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

TEST (ProcessorLifetime, OffersSixteenStereoOutputsMidiInAndFixedAnswers)
{
    ProcessorRig rig;
    CKelvo& p = rig.make();

    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 16);
    for (int k = 0; k < 16; ++k)
    {
        const auto* bus = p.getBus (false, k);
        EXPECT_EQ (bus->getName(), k == 0 ? juce::String ("Main") : "Aux " + juce::String (k)) << "bus " << k;
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo()) << "bus " << k;
        EXPECT_TRUE (bus->isEnabledByDefault()) << "bus " << k;
    }
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getName(), "Ostrel_Pellmoor");
    EXPECT_EQ (p.instrumentsFolderKey(), "Ostrel DSP:Ostrel_Pellmoor.instruments");
}

TEST (ProcessorLifetime, StartsWithMetersAtZeroAndNoLoadWhenTheLibraryIsEmpty)
{
    ProcessorRig rig;
    rig.storeInstrumentsFolder (rig.makeFolder ("empty"));
    CKelvo& p = rig.make();

    for (int i = 0; i < CKelvo::numMeters; ++i)
        EXPECT_EQ (p.getMeterLevel (i), 0.0f) << "meter " << i;
    EXPECT_FALSE (p.isLoading());
    EXPECT_TRUE (p.lastLoadSucceeded.load());
    EXPECT_TRUE (p.isLoadPoolIdle());
    EXPECT_EQ (p.getNumPrograms(), 0);
    EXPECT_EQ (p.getCurrentInstrumentIndex(), -1);
}

TEST (ProcessorLifetime, DefaultInstrumentsFolderSitsBesideTheModule)
{
    struct Row
    {
        const char* modulePath;
        const char* folder;
    };
    const Row rows[] = {
        { "/usr/lib/vst/Ostrel_Pellmoor.so", "/usr/lib/vst/Ostrel_Pellmoor.instruments" },
        { "/home/a/plugins/my.synth.so", "/home/a/plugins/my.synth.instruments" },
        { "/home/a/plugins/NoExtension", "/home/a/plugins/NoExtension.instruments" },
        { "/home/a/.hidden", "/home/a/.hidden.instruments" },        // a leading dot is no extension
        { "/Kelvo.so", "/Kelvo.instruments" },                       // beside a module at the root
        { "", "/.instruments" },                                     // the module's path is unknown
    };
    for (const auto& row : rows)
        EXPECT_EQ (CKelvo::defaultInstrumentsFolder (row.modulePath), juce::String (row.folder)) << row.modulePath;
}

TEST (ProcessorLifetime, PluginFilePathNamesThisBinary)
{
    const juce::File self (CKelvo::getPluginFilePath());
    EXPECT_TRUE (self.existsAsFile()) << self.getFullPathName();
    EXPECT_EQ (self, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

TEST (ProcessorLifetime, StoredFolderReplacesTheDefaultOnlyWhenItExists)
{
    struct Row
    {
        const char* label;
        bool exists;
    };
    for (const Row row : { Row { "existing folder", true }, Row { "missing folder", false } })
    {
        ProcessorRig rig;
        const auto stored = row.exists ? rig.makeFolder ("library") : rig.folder.file ("gone");
        rig.storeInstrumentsFolder (stored);
        CKelvo& p = rig.make();
        const auto expected = row.exists ? juce::String (stored) : CKelvo::defaultInstrumentsFolder (CKelvo::getPluginFilePath());
        EXPECT_EQ (p.instrumentsFolder, expected) << row.label;
        // A folder list that is not one existing folder is ignored, but stays stored.
        EXPECT_EQ (p.settings->getValue (p.instrumentsFolderKey()), juce::String (stored)) << row.label;
    }
}

TEST (ProcessorLifetime, SettingsFileOptionsAndPlace)
{
    const auto options = CKelvo::settingsOptions();
    EXPECT_EQ (options.applicationName, "pluginsettings");
    EXPECT_EQ (options.filenameSuffix, "xml");
    EXPECT_EQ (options.folderName, "Tolvek Sampler Player");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_TRUE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 0);   // each change is written at once
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);
    // The framework's rule for these options on this system: a folder of that
    // name in the user's home.
    EXPECT_EQ (options.getDefaultFile(),
               juce::File ("~").getChildFile ("Tolvek Sampler Player").getChildFile ("pluginsettings.xml"));
}

TEST (ProcessorLifetime, SettingsWrittenDuringItsLifeAreOnDiskAfterIt)
{
    ProcessorRig rig;
    rig.make();
    rig.processor->settings->setValue ("load instrument", "/some/folder");
    rig.processor.reset();

    juce::PropertiesFile reread (juce::File (rig.settingsPath), CKelvo::settingsOptions());
    EXPECT_EQ (reread.getValue ("Load Instrument"), "/some/folder");   // keys ignore case
}

TEST (ProcessorLifetime, InstancesShareTheirSettingsAndEachChangeIsOnDiskAtOnce)
{
    ProcessorRig rig;
    writeSampleWav (rig.folder.file ("picked/deep/s.wav"));
    const auto library = rig.makeFolder ("library");
    embeddedInstrument ("A").write (rig.folder.file ("library/a.zub"));
    auto first = std::make_unique<CKelvo> (juce::File (rig.settingsPath));
    auto second = std::make_unique<CKelvo> (juce::File (rig.settingsPath));
    auto onDisk = [&rig] (const char* key) {
        return juce::PropertiesFile (juce::File (rig.settingsPath), CKelvo::settingsOptions()).getValue (key);
    };

    // The first instance's user picks a folder for a missing sample ...
    ChooserScript chooser;
    chooser.answers = { rig.folder.file ("picked") };
    chooser.attach (*first);
    EXPECT_EQ (first->locateMissingSample ("/gone/s.wav"), juce::String (rig.folder.file ("picked/deep/s.wav")));
    EXPECT_EQ (onDisk ("missing folder"), juce::String (rig.folder.file ("picked")));

    // ... which the second finds without asking again, while it keeps its own
    // library choice, also on disk at once.
    ChooserScript unused;
    unused.attach (*second);
    EXPECT_EQ (second->locateMissingSample ("/gone/s.wav"), juce::String (rig.folder.file ("picked/deep/s.wav")));
    EXPECT_TRUE (unused.titles.empty());
    second->scanInstruments (library);
    EXPECT_EQ (onDisk ("Ostrel DSP:Ostrel_Pellmoor.instruments"), juce::String (library));
    EXPECT_EQ (first->settings->getValue (first->instrumentsFolderKey()), juce::String (library));

    // Closing them in either order writes back no older copy over the other's change.
    second.reset();
    first.reset();
    pumpFor (1);
    EXPECT_EQ (onDisk ("missing folder"), juce::String (rig.folder.file ("picked")));
    EXPECT_EQ (onDisk ("Ostrel DSP:Ostrel_Pellmoor.instruments"), juce::String (library));
}

TEST (ProcessorLifetime, TheLookAndFeelStaysWhileAnyInstanceLives)
{
    juce::Component window;   // a window of the plug-in drawn with the default look
    auto isDefault = [&window] (const juce::LookAndFeel& lookAndFeel) {
        return &juce::LookAndFeel::getDefaultLookAndFeel() == &lookAndFeel && &window.getLookAndFeel() == &lookAndFeel;
    };
    ProcessorRig rigA, rigB, rigC;
    CKelvo& a = rigA.make();
    EXPECT_TRUE (isDefault (a.lookAndFeel));
    CKelvo& b = rigB.make();
    EXPECT_TRUE (isDefault (b.lookAndFeel));   // the newest instance's

    rigB.processor.reset();   // the window of A keeps a live look and feel
    EXPECT_TRUE (isDefault (a.lookAndFeel));
    CKelvo& c = rigC.make();
    EXPECT_TRUE (isDefault (c.lookAndFeel));
    rigA.processor.reset();   // an older instance going changes nothing
    EXPECT_TRUE (isDefault (c.lookAndFeel));

    rigC.processor.reset();
    EXPECT_EQ (dynamic_cast<CLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    EXPECT_EQ (dynamic_cast<CLookAndFeel*> (&window.getLookAndFeel()), nullptr);
}
