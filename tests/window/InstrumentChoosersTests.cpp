// SPDX-License-Identifier: GPL-3.0-or-later
// The "Open Instrument", "Load Instrument" and instrument folder choosers: what
// they ask, what a choice does, and the system's chooser (zenity, here a
// stand-in that records how it was started) leaving the host's working
// directory as it found it.
#include "window/CInstrumentChoosers.h"
#include "tests/support/StandInProgram.h"
#include "tests/window/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace testsupport;

namespace
{
/** Choosers over a settings file in a temporary folder, recording what the
    choices do. */
struct ChooserRig
{
    // Each rig gets its own temporary folder, so settings, plugin and profile paths never collide
    // between tests.
    TempFolder folder;
    // plugin and profile name the folders the choosers start in; the constructor creates both, so
    // start checks and canonical paths find them on disk.
    juce::File plugin { juce::String (folder.file ("plugin")) };
    juce::File profile { juce::String (folder.file ("home")) };
    // The choosers share this settings object with remembered(), so a value they store is visible
    // here without saving the file.
    std::shared_ptr<juce::PropertiesFile> settings = std::make_shared<juce::PropertiesFile> (
        juce::File (juce::String (folder.file ("settings.xml"))), juce::PropertiesFile::Options());
    // Each Actions callback only appends the path it receives, in order, so tests see how many
    // loads and scans happened and with which paths.
    std::vector<juce::String> loaded, scanned;
    std::unique_ptr<CInstrumentChoosers> choosers;

    ChooserRig()
    {
        plugin.createDirectory();
        profile.createDirectory();
        // Held through a unique_ptr so that a test can destroy the choosers while a chooser is
        // still open.
        choosers = std::make_unique<CInstrumentChoosers> (
            settings, plugin, profile,
            CInstrumentChoosers::Actions { [this] (const juce::String& path) { loaded.push_back (path); },
                                           [this] (const juce::String& path) { scanned.push_back (path); } });
    }

    // "<absent>" tells an unset key apart from any stored string, including an empty one.
    juce::String remembered() const { return settings->getValue (CInstrumentChoosers::openFolderKey, "<absent>"); }
};

/** Replaces the rig's chooser: records each request and answers at once. */
struct ScriptedChooser
{
    std::vector<CChooserRequest> requests;
    std::optional<juce::File> nextAnswer;

    void attach (CInstrumentChoosers& choosers)
    {
        // Replacing choose takes the system chooser out of the path: the lambda answers within the
        // call, so every open call has finished its work by the time the test checks it. An empty
        // nextAnswer plays the part of a cancel.
        choosers.choose = [this] (const CChooserRequest& request, CChooserAnswer answer) {
            requests.push_back (request);
            answer (nextAnswer);
        };
    }
};

// canonical resolves symbolic links, so an expected folder compares equal to the working directory
// a run reports even when the temporary folder is reached through a link; it throws for a missing
// path, so callers create folders first.
std::string physical (const std::string& path) { return std::filesystem::canonical (path).string(); }

std::string workingDirectory()
{
    std::error_code error;
    // The error_code overload returns an empty path instead of throwing.
    return std::filesystem::current_path (error).string();
}

// Runs the message loop in 20 ms slices until done returns true, so that answers arriving
// asynchronously get delivered; false means the time ran out first.
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

bool contains (const std::vector<std::string>& list, const std::string& item)
{
    return std::find (list.begin(), list.end(), item) != list.end();
}
} // namespace

// The stored folder is the chosen file's parent, lib here, and it becomes the start of the next
// Open Instrument.
TEST (InstrumentChoosers, OpenInstrumentRemembersItsFolder)
{
    ChooserRig rig;
    ScriptedChooser chooser;
    chooser.attach (*rig.choosers);
    const juce::File lib (juce::String (rig.folder.file ("Lib")));

    // Cancelled: nothing loaded, nothing stored.
    rig.choosers->openInstrument();
    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].title, "Open Instrument");
    EXPECT_EQ (chooser.requests[0].start, rig.plugin);
    EXPECT_EQ (chooser.requests[0].pattern, "*.zub");
    EXPECT_FALSE (chooser.requests[0].folder);
    EXPECT_TRUE (rig.loaded.empty());
    EXPECT_EQ (rig.remembered(), "<absent>");

    // Chosen: loaded, and its folder remembered whatever the load makes of it.
    chooser.nextAnswer = lib.getChildFile ("Piano.zub");
    rig.choosers->openInstrument();
    EXPECT_EQ (rig.loaded, (std::vector<juce::String> { lib.getChildFile ("Piano.zub").getFullPathName() }));
    EXPECT_EQ (rig.remembered(), lib.getFullPathName());

    // The next one starts there.
    chooser.nextAnswer.reset();
    rig.choosers->openInstrument();
    EXPECT_EQ (chooser.requests.back().start, lib);

    // A stored value that is no absolute path names no folder.
    rig.settings->setValue (CInstrumentChoosers::openFolderKey, "relative/Lib");
    rig.choosers->openInstrument();
    EXPECT_EQ (chooser.requests.back().start, rig.plugin);
}

// loadInstrument goes to the plugin folder even when openFolderKey holds another one, and never
// writes the key.
TEST (InstrumentChoosers, LoadInstrumentAlwaysStartsInThePluginFolder)
{
    ChooserRig rig;
    ScriptedChooser chooser;
    chooser.attach (*rig.choosers);
    rig.settings->setValue (CInstrumentChoosers::openFolderKey, juce::String (rig.folder.path()));

    // The file need not exist: the chosen path reaches the load action as given.
    chooser.nextAnswer = juce::File ("/somewhere/Organ.zub");
    rig.choosers->loadInstrument();
    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].title, "Load Instrument");
    EXPECT_EQ (chooser.requests[0].start, rig.plugin);
    EXPECT_EQ (chooser.requests[0].pattern, "*.zub");
    EXPECT_FALSE (chooser.requests[0].folder);
    EXPECT_EQ (rig.loaded, (std::vector<juce::String> { "/somewhere/Organ.zub" }));
    EXPECT_EQ (rig.remembered(), juce::String (rig.folder.path()));   // left alone

    chooser.nextAnswer.reset();
    rig.choosers->loadInstrument();
    EXPECT_EQ (rig.loaded.size(), 1u);
}

// A folder answer reaches the scan action only when that folder exists on disk; a cancel and a
// missing folder both scan nothing, and no row loads anything.
TEST (InstrumentChoosers, InstrumentFolderChooserScansAFolderThatExists)
{
    ChooserRig rig;
    ScriptedChooser chooser;
    chooser.attach (*rig.choosers);
    const juce::File existing (juce::String (rig.folder.file ("Instruments")));
    existing.createDirectory();

    struct Row
    {
        const char* label;
        std::optional<juce::File> answer;
        std::vector<juce::String> scanned;
    };
    const std::vector<Row> rows = {
        { "cancelled", std::nullopt, {} },
        { "a folder that is gone", existing.getSiblingFile ("Gone"), {} },
        { "a folder", existing, { existing.getFullPathName() } },
    };
    for (const auto& row : rows)
    {
        // The requests vector keeps growing across rows, so each row checks its own request
        // through requests.back().
        rig.scanned.clear();
        chooser.nextAnswer = row.answer;
        rig.choosers->chooseInstrumentFolder();
        EXPECT_EQ (chooser.requests.back().title, "Locate instrument folder") << row.label;
        EXPECT_EQ (chooser.requests.back().start, rig.profile) << row.label;
        EXPECT_TRUE (chooser.requests.back().pattern.isEmpty()) << row.label;
        EXPECT_TRUE (chooser.requests.back().folder) << row.label;
        EXPECT_EQ (rig.scanned, row.scanned) << row.label;
    }
    EXPECT_TRUE (rig.loaded.empty());
}

// The process is moved into a folder of its own; each chooser run must leave that working
// directory as it is, while zenity itself is expected to start in the chooser's start folder.
TEST (InstrumentChoosers, TheSystemChooserKeepsTheHostsWorkingDirectory)
{
    OSTREL_REQUIRE_DISPLAY();
    StandInProgram zenity ("zenity");
    ChooserRig rig;
    const juce::File lib (juce::String (rig.folder.file ("Lib")));
    lib.createDirectory();
    const auto chosen = lib.getChildFile ("Bass.zub");

    // The host works somewhere of its own.
    TempFolder hostFolder;
    const auto previous = workingDirectory();
    // Restored at the end of the test.
    ASSERT_EQ (::chdir (hostFolder.path().c_str()), 0);

    struct Step
    {
        const char* label;
        std::function<void()> open;
        std::string answer;
        int exitCode;
        std::vector<std::string> arguments;   // each must be there
        std::vector<std::string> absent;      // none may be there
        std::string startedIn;
        std::function<bool()> done;
    };
    // The steps depend on their order: the second Open Instrument expects lib, which the first
    // step's answer stored. Steps answered with exit code 1 and no text load and scan nothing, so
    // their done checks return true at once and they wait only for the chooser to close.
    const std::vector<Step> steps = {
        { "Open Instrument, first time: the plug-in's folder", [&] { rig.choosers->openInstrument(); },
          chosen.getFullPathName().toStdString() + "\n", 0,
          { "--file-selection", "--title=Open Instrument", "--file-filter=*.zub" }, { "--directory" },
          physical (rig.plugin.getFullPathName().toStdString()), [&] { return rig.loaded.size() == 1; } },
        { "Open Instrument again: the folder remembered", [&] { rig.choosers->openInstrument(); }, "", 1,
          { "--file-selection", "--title=Open Instrument", "--file-filter=*.zub" }, { "--directory" },
          physical (lib.getFullPathName().toStdString()), [] { return true; } },
        { "Load Instrument: the plug-in's folder", [&] { rig.choosers->loadInstrument(); }, "", 1,
          { "--file-selection", "--title=Load Instrument", "--file-filter=*.zub" }, { "--directory" },
          physical (rig.plugin.getFullPathName().toStdString()), [] { return true; } },
        { "instrument folder: a folder from the profile folder", [&] { rig.choosers->chooseInstrumentFolder(); },
          lib.getFullPathName().toStdString() + "\n", 0, { "--file-selection", "--title=Locate instrument folder", "--directory" }, {},
          physical (rig.profile.getFullPathName().toStdString()), [&] { return rig.scanned.size() == 1; } },
    };
    for (const auto& step : steps)
    {
        zenity.setAnswer (step.answer, step.exitCode);
        // The check right after the open call shows the working directory is unchanged while
        // zenity is starting or running, not only once it has ended.
        step.open();
        EXPECT_EQ (workingDirectory(), hostFolder.path()) << step.label;
        // The chooser answers once zenity has ended; the next one opens only after.
        ASSERT_TRUE (pumpUntil ([&] { return ! rig.choosers->isOpen() && step.done(); })) << step.label;

        // Exactly one run per step: opening a chooser starts zenity once.
        const auto runs = zenity.takeRuns();
        ASSERT_EQ (runs.size(), 1u) << step.label;
        for (const auto& argument : step.arguments)
            EXPECT_TRUE (contains (runs[0].arguments, argument)) << step.label << ": " << argument;
        for (const auto& argument : step.absent)
            EXPECT_FALSE (contains (runs[0].arguments, argument)) << step.label << ": " << argument;
        // startedIn holds the canonical start folder, so this comparison survives symbolic links
        // in the temporary path.
        EXPECT_EQ (runs[0].workingDirectory, step.startedIn) << step.label;
        EXPECT_EQ (workingDirectory(), hostFolder.path()) << step.label;
    }
    // Across the four steps only the first answer loaded a file and only the folder step scanned.
    EXPECT_EQ (rig.loaded, (std::vector<juce::String> { chosen.getFullPathName() }));
    EXPECT_EQ (rig.remembered(), lib.getFullPathName());
    EXPECT_EQ (rig.scanned, (std::vector<juce::String> { lib.getFullPathName() }));

    ASSERT_EQ (::chdir (previous.c_str()), 0);
}

// Once the choosers are destroyed with zenity still running, its later answer must reach neither
// the load action nor the settings.
TEST (InstrumentChoosers, ClosingTheWindowWhileAChooserIsOpenAnswersNothing)
{
    OSTREL_REQUIRE_DISPLAY();
    StandInProgram zenity ("zenity");
    ChooserRig rig;
    zenity.setAnswer (rig.folder.file ("Piano.zub") + "\n", 0);
    rig.choosers->openInstrument();
    rig.choosers.reset();   // the host deletes the editor, and its choosers with it
    // done always returns false, so this pumps for the whole 500 ms, giving any late answer time
    // to be delivered.
    pumpUntil ([] { return false; }, 500);
    EXPECT_TRUE (rig.loaded.empty());
    EXPECT_EQ (rig.remembered(), "<absent>");
}
