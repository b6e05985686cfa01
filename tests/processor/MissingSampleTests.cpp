// SPDX-License-Identifier: GPL-3.0-or-later
// The search for samples that are not where the instrument says: the sample's
// old folder, the remembered folder, then the user's choice.
#include "tests/processor/ProcessorRig.h"
#include "tests/support/AudioMeasures.h"
#include "tests/support/DisplayCheck.h"
#include "tests/support/EngineLoadGate.h"
#include "tests/support/EnginePlayer.h"
#include "tests/support/ProcessorSeam.h"
#include "tests/support/StandInProgram.h"
#include "tests/support/Waiting.h"

#include "engine/MGroup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>

using namespace testsupport;

namespace
{
/** HOME points at a folder of the test's own while the object lives. */
struct ScopedHome
{
    explicit ScopedHome (const std::string& folder)
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        setenv ("HOME", folder.c_str(), 1);
    }
    ~ScopedHome()
    {
        if (previous)
            setenv ("HOME", previous->c_str(), 1);
        else
            unsetenv ("HOME");
    }
    std::optional<std::string> previous;
};

/** A library of A (loaded first), B, whose one sample is gone, and C; the
    remembered folder is an empty one, so a search for B's sample ends at the
    chooser. No window: a load's end waits for nobody. */
struct MissingSampleLibrary
{
    ProcessorRig rig;
    std::string a = rig.writeInstrument ("lib/a.zub", loopedInstrument ("A"));
    std::string b = rig.writeInstrument ("lib/b.zub", externalInstrument ("B", { rig.folder.file ("gone/b.wav") }));
    std::string c = rig.writeInstrument ("lib/c.zub", loopedInstrument ("C"));
    std::string remembered = rig.makeFolder ("nothing here");
    CKelvo* processor = nullptr;
    bool ready = false;

    MissingSampleLibrary()
    {
        writeSettingsFile (rig.settingsPath, { { "Ostrel DSP:Ostrel_Pellmoor.instruments", rig.folder.file ("lib") },
                                               { "missing folder", remembered } });
        processor = &rig.make();
        ready = rig.waitLoaded (a);
    }
};
} // namespace

TEST (ProcessorMissingSamples, SearchesOldFolderThenRememberedFolderThenAsks)
{
    struct Row
    {
        const char* label;
        const char* sampleAt;            // where the file really is, below the rig's folder ("" = nowhere)
        const char* remembered;          // "missing folder" ("" = none)
        std::optional<std::string> answer;   // the chooser's answer (a folder below the rig's), nullopt = cancel
        const char* found;               // expected result below the rig's folder ("" = not found)
        bool asked;
        const char* storedAfter;         // "missing folder" afterwards
    };
    const Row rows[] = {
        { "subfolder of the old folder", "old/sub/a.wav", "", std::nullopt, "old/sub/a.wav", false, "" },
        { "remembered folder", "kept/deep/a.wav", "kept", std::nullopt, "kept/deep/a.wav", false, "kept" },
        { "chosen folder holds it", "picked/a.wav", "kept", std::string ("picked"), "picked/a.wav", true, "picked" },
        { "chosen folder without it", "", "kept", std::string ("picked"), "", true, "picked" },
        { "cancelled", "", "kept", std::nullopt, "", true, "kept" },
    };
    for (const auto& row : rows)
    {
        ProcessorRig rig;
        ScopedHome home (rig.makeFolder ("home"));
        for (const char* folder : { "old", "kept", "picked" })
            rig.makeFolder (folder);
        if (*row.sampleAt != 0)
            writeSampleWav (rig.folder.file (row.sampleAt));
        if (*row.remembered != 0)
            writeSettingsFile (rig.settingsPath, { { "missing folder", rig.folder.file (row.remembered) } });
        CKelvo& p = rig.make();
        ChooserScript chooser;
        chooser.answers = { row.answer ? std::optional<std::string> (rig.folder.file (*row.answer)) : std::nullopt };
        chooser.attach (p);

        const auto result = p.locateMissingSample (rig.folder.file ("old/a.wav"));
        EXPECT_EQ (result, *row.found != 0 ? juce::String (rig.folder.file (row.found)) : juce::String()) << row.label;
        EXPECT_EQ (chooser.titles.size(), row.asked ? 1u : 0u) << row.label;
        if (row.asked)
        {
            EXPECT_EQ (chooser.titles[0], "Locate Sample Folder for a.wav") << row.label;
            const auto start = *row.remembered != 0 ? rig.folder.file (row.remembered) : rig.folder.file ("home");
            EXPECT_EQ (chooser.startFolders[0], start) << row.label;
        }
        const auto stored = p.settings->getValue ("missing folder");
        EXPECT_EQ (stored, *row.storedAfter != 0 ? juce::String (rig.folder.file (row.storedAfter)) : juce::String()) << row.label;
    }
}

TEST (ProcessorMissingSamples, WithoutARememberedFolderTheHomeFolderIsSearched)
{
    ProcessorRig rig;
    ScopedHome home (rig.makeFolder ("home"));
    writeSampleWav (rig.folder.file ("home/Samples/b.wav"));
    CKelvo& p = rig.make();
    ChooserScript chooser;
    chooser.attach (p);
    // A path of another system: only its name can be searched for.
    EXPECT_EQ (p.locateMissingSample ("C:\\Old Samples\\b.wav"), juce::String (rig.folder.file ("home/Samples/b.wav")));
    EXPECT_EQ (p.locateMissingSample ("/gone/folder/b.wav"), juce::String (rig.folder.file ("home/Samples/b.wav")));
    EXPECT_TRUE (chooser.titles.empty());
}

TEST (ProcessorMissingSamples, FolderListsAreSearchedInOrder)
{
    ProcessorRig rig;
    writeSampleWav (rig.folder.file ("first/x/s.wav"));
    writeSampleWav (rig.folder.file ("second/s.wav"));
    writeSampleWav (rig.folder.file ("third/unrelated.wav"));
    writeSampleWav (rig.folder.file ("third/deep/[odd]*.wav"));
    const auto first = rig.folder.file ("first");
    const auto second = rig.folder.file ("second");
    const auto third = rig.folder.file ("third");
    struct Row
    {
        const char* label;
        juce::String list;
        juce::String fileName;
        juce::String found;
    };
    const Row rows[] = {
        { "first folder first", first + ";" + second, "s.wav", rig.folder.file ("first/x/s.wav") },
        { "second folder first", second + ";" + first, "s.wav", rig.folder.file ("second/s.wav") },
        { "missing folder skipped", rig.folder.file ("none") + ";" + second, "s.wav", rig.folder.file ("second/s.wav") },
        { "quoted, with blanks", " \"" + first + "\" ; ", "s.wav", rig.folder.file ("first/x/s.wav") },
        { "no such file", first + ";" + second, "t.wav", "" },
        { "empty name", first, "", "" },
        { "empty list", "", "s.wav", "" },
        // A walk of every mounted disk, /proc and /sys is no search.
        { "filesystem root", "/", "passwd", "" },
        // The sample's name is a name, not a pattern.
        { "a star", third, "*.wav", "" },
        { "a question mark", third, "u?related.wav", "" },
        { "brackets", third, "[u]nrelated.wav", "" },
        { "a name holding such characters", third, "[odd]*.wav", rig.folder.file ("third/deep/[odd]*.wav") },
    };
    for (const auto& row : rows)
        EXPECT_EQ (CKelvo::findFileInSearchPath (row.list, row.fileName), row.found) << row.label;
}

TEST (ProcessorMissingSamples, AnswersThatDoNotFitTheReadersBufferAreNotFound)
{
    ProcessorRig rig;
    // A folder whose path alone is longer than the 512-byte answer buffer.
    std::string deep = "old";
    while (rig.folder.file (deep).size() < 520)
        deep += "/" + std::string (100, 'd');
    writeSampleWav (rig.folder.file (deep + "/long.wav"));
    writeSampleWav (rig.folder.file ("old/sub/short.wav"));
    ScopedHome home (rig.makeFolder ("home"));
    CKelvo& p = rig.make();
    ChooserScript chooser;
    chooser.attach (p);

    struct Row
    {
        const char* label;
        const char* name;
        bool answered;
    };
    for (const Row row : { Row { "short path", "short.wav", true }, Row { "path of 512 bytes or more", "long.wav", false } })
    {
        char answer[512] = {};
        const auto missing = rig.folder.file (std::string ("old/") + row.name);
        p.locateSample (missing.c_str(), answer, sizeof (answer));
        if (row.answered)
            EXPECT_EQ (std::string (answer), rig.folder.file (std::string ("old/sub/") + row.name)) << row.label;
        else
            EXPECT_EQ (answer[0], 0) << row.label;
        EXPECT_EQ (std::find (answer, answer + sizeof (answer), 0) - answer < 512, true) << row.label;
    }
}

TEST (ProcessorMissingSamples, ALoadFindsItsMovedSamplesWithoutAsking)
{
    ProcessorRig rig;
    ScopedHome home (rig.makeFolder ("home"));
    writeSampleWav (rig.folder.file ("samples/moved/one.wav"));
    writeSampleWav (rig.folder.file ("samples/two.wav"));
    // Stored relative to the instrument; moved into a subfolder of where it was.
    writeSampleWav (rig.folder.file ("lib/near/moved/three.wav"));
    const auto path = rig.writeInstrument ("lib/i.zub", externalInstrument ("I", { rig.folder.file ("samples/one.wav"),
                                                                                    rig.folder.file ("samples/two.wav"),
                                                                                    "near/three.wav" }));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ChooserScript chooser;
    chooser.attach (p);
    ASSERT_TRUE (rig.waitLoaded (path));
    EXPECT_TRUE (p.lastLoadSucceeded.load());
    EXPECT_EQ (p.engine.getGroup (0)->getZoneCount(), 3);
    EXPECT_TRUE (chooser.titles.empty());
}

TEST (ProcessorMissingSamples, TheSearchNeedsNoMessageThreadAndTheChooserRunsOnIt)
{
    ProcessorRig rig;
    ScopedHome home (rig.makeFolder ("home"));
    rig.makeFolder ("old");
    writeSampleWav (rig.folder.file ("old/sub/a.wav"));
    writeSampleWav (rig.folder.file ("old/sub\xff\xfe/c.wav"));
    writeSampleWav (rig.folder.file ("chosen/b.wav"));
    CKelvo& p = rig.make();
    ChooserScript chooser;
    chooser.answers = { rig.folder.file ("chosen") };
    chooser.attach (p);

    // The engine asks on the load thread; a thread of the test stands in for it.
    const auto ask = [&p] (const std::string& missing) {
        return std::async (std::launch::async, [&p, missing] {
            char answer[512] = {};
            p.locateSample (missing.c_str(), answer, sizeof (answer));
            return std::string (answer);
        });
    };
    const auto isReady = [] (std::future<std::string>& answer) {
        return answer.wait_for (std::chrono::seconds (0)) == std::future_status::ready;
    };

    struct Row
    {
        const char* label;
        const char* missing;
        const char* found;
    };
    // Found without asking: meanwhile this thread, the message thread, does not turn.
    for (const Row row : { Row { "old folder", "old/a.wav", "old/sub/a.wav" },
                           Row { "a folder name that is not UTF-8", "old/c.wav", "old/sub\xff\xfe/c.wav" } })
    {
        auto answer = ask (rig.folder.file (row.missing));
        EXPECT_EQ (answer.wait_for (std::chrono::seconds (10)), std::future_status::ready) << row.label;
        ASSERT_TRUE (pumpUntil ([&] { return isReady (answer); })) << row.label;
        EXPECT_EQ (answer.get(), rig.folder.file (row.found)) << row.label;
    }
    EXPECT_TRUE (chooser.titles.empty());

    // Not found: the chooser is asked on the message thread, which turns for it.
    auto chosen = ask (rig.folder.file ("old/b.wav"));
    ASSERT_TRUE (pumpUntil ([&] { return isReady (chosen); }));
    EXPECT_EQ (chosen.get(), rig.folder.file ("chosen/b.wav"));
    EXPECT_EQ (chooser.onMessageThread, (std::vector<bool> { true }));
}

TEST (ProcessorMissingSamples, LinksToTheWholeDiskAndSystemFoldersEndTheSearch)
{
    struct Row
    {
        const char* label;
        std::vector<std::pair<std::string, std::string>> links;   // below the home folder, and their targets
        std::string remembered;                                    // "" = none, so the home folder is searched
        bool present;                                              // the sample lies in home/Samples
    };
    const std::vector<std::pair<std::string, std::string>> wine = { { ".wine/dosdevices/z:", "/" },
                                                                    { ".wine/dosdevices/c:", "../drive_c" },
                                                                    { ".wine/drive_c/proc", "/proc/self" },
                                                                    { "loop", "." },
                                                                    { "up", ".." },
                                                                    { "sys", "/sys" },
                                                                    { "dev", "/dev" } };
    const Row rows[] = {
        { "a Wine prefix and loops, sample absent", wine, "", false },
        { "a Wine prefix and loops, sample present", wine, "", true },
        { "remembered root", {}, "/", false },
        { "remembered system folders", {}, "/proc;/sys;/dev;/proc/self/root", false },
    };
    for (const auto& row : rows)
    {
        ProcessorRig rig;
        const auto homeFolder = rig.makeFolder ("home");
        ScopedHome home (homeFolder);
        rig.makeFolder ("home/.wine/drive_c");
        rig.makeFolder ("home/.wine/dosdevices");
        for (const auto& [link, target] : row.links)
            std::filesystem::create_directory_symlink (target, rig.folder.file ("home/" + link));
        if (row.present)
            writeSampleWav (rig.folder.file ("home/Samples/zz-missing.wav"));
        if (! row.remembered.empty())
            writeSettingsFile (rig.settingsPath, { { "missing folder", row.remembered } });
        CKelvo& p = rig.make();
        ChooserScript chooser;
        chooser.attach (p);

        const auto started = std::chrono::steady_clock::now();
        const auto found = p.locateMissingSample ("/gone/zz-missing.wav");
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ (found, row.present ? juce::String (rig.folder.file ("home/Samples/zz-missing.wav")) : juce::String()) << row.label;
        EXPECT_EQ (chooser.titles.size(), row.present ? 0u : 1u) << row.label;
        // Generous: these searches take milliseconds; one that follows z: walks the disk.
        EXPECT_LT (took, std::chrono::seconds (4)) << row.label;
    }
}

TEST (ProcessorMissingSamples, TheSystemsFolderChooserKeepsTheHostsWorkingDirectory)
{
    OSTREL_REQUIRE_DISPLAY();
    StandInProgram zenity ("zenity");
    ProcessorRig rig;
    CKelvo& p = rig.make();
    const auto samples = rig.makeFolder ("samples");
    zenity.setAnswer (samples + "\n", 0);

    TempFolder hostFolder;
    std::error_code error;
    const auto previous = std::filesystem::current_path (error);
    std::filesystem::current_path (hostFolder.path());

    std::optional<juce::String> answer;
    bool answered = false;
    p.chooseSampleFolder ("Locate Sample Folder for a.wav", juce::File (juce::String (rig.folder.path())),
                          [&] (std::optional<juce::String> folder) { answer = folder; answered = true; });
    EXPECT_EQ (std::filesystem::current_path().string(), hostFolder.path());
    ASSERT_TRUE (pumpUntil ([&] { return answered; }));
    EXPECT_EQ (answer, std::optional<juce::String> (juce::String (samples)));

    const auto runs = zenity.takeRuns();
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_EQ (runs[0].workingDirectory, std::filesystem::canonical (rig.folder.path()).string());
    EXPECT_NE (std::find (runs[0].arguments.begin(), runs[0].arguments.end(), "--directory"), runs[0].arguments.end());
    EXPECT_EQ (std::filesystem::current_path().string(), hostFolder.path());
    std::filesystem::current_path (previous, error);
}

TEST (ProcessorMissingSamples, NoChooserStaysOpenForALoadNobodyWaitsFor)
{
    // B's load asks for its sample's folder; the chooser stays open until the
    // user answers. An export that waits for the load gets no chooser; one
    // that starts while the chooser is open, or a newer load, closes it, and
    // an answer the closed chooser would give later changes nothing.
    enum class Moot
    {
        exportBeforeTheQuestion,
        exportWhileOpen,
        newerLoadWhileOpen
    };
    const std::pair<Moot, const char*> rows[] = { { Moot::exportBeforeTheQuestion, "an export waits before the question" },
                                                  { Moot::exportWhileOpen, "an export starts while the chooser is open" },
                                                  { Moot::newerLoadWhileOpen, "a newer load comes while the chooser is open" } };
    for (const auto& [moot, label] : rows)
    {
        MissingSampleLibrary library;
        ASSERT_TRUE (library.ready) << label;
        CKelvo& p = *library.processor;
        p.prepareToPlay (44100.0, 512);
        const auto chosen = library.rig.makeFolder ("chosen");
        ChooserScript chooser;
        chooser.stayOpen = true;
        chooser.attach (p);
        LoadGate gate;
        gate.attach (p.engine);

        std::future<std::vector<float>> block;
        const auto startExport = [&p, &block] {
            p.setNonRealtime (true);
            block = startBlock (p);
            return pumpUntil ([&p] { return CProcessorSeam::offlineBlockWaits (p); });
        };

        CKelvo::FolderAnswer late;
        if (moot == Moot::exportBeforeTheQuestion)
        {
            gate.holdUntilOpened();
            p.setCurrentProgram (1);
            ASSERT_TRUE (pumpUntil ([&gate] { return gate.isHolding(); })) << label;
            ASSERT_TRUE (startExport()) << label;
            gate.open();
            EXPECT_TRUE (blockReturned (p, block)) << label;
        }
        else
        {
            p.setCurrentProgram (1);
            ASSERT_TRUE (pumpUntil ([&chooser] { return chooser.openAnswer != nullptr; })) << label;
            late = chooser.openAnswer;
            if (moot == Moot::exportWhileOpen)
            {
                ASSERT_TRUE (startExport()) << label;
                EXPECT_TRUE (blockReturned (p, block)) << label;
            }
            else
            {
                p.setCurrentProgram (2);
            }
        }
        ASSERT_TRUE (library.rig.waitLoaded (moot == Moot::newerLoadWhileOpen ? library.c : library.b)) << label;
        ASSERT_TRUE (messagesSettled (p)) << label;   // a chooser opened or closed late has been by now

        const bool asked = moot != Moot::exportBeforeTheQuestion;
        EXPECT_EQ (chooser.titles.size(), asked ? 1u : 0u) << label;
        EXPECT_EQ (chooser.closes, asked ? 1 : 0) << label << ": the chooser left open";
        if (late)
            late (juce::String (chosen));
        EXPECT_EQ (p.settings->getValue ("missing folder"), juce::String (library.remembered)) << label;
    }
}

TEST (ProcessorMissingSamples, ASupersededLoadStopsWaitingForTheMessageThread)
{
    // B's load searches for its missing sample while the message thread is
    // busy (it turns no messages from here on); a newer load comes meanwhile.
    // B stops at once and C loads, with nothing asked of the message thread.
    MissingSampleLibrary library;
    ASSERT_TRUE (library.ready);
    CKelvo& p = *library.processor;
    ChooserScript chooser;
    chooser.attach (p);
    LoadGate gate;
    gate.attach (p.engine);

    {
        // The search reads the remembered folder first: held here, it waits
        // past the load's last look at newer loads before the search.
        const auto& settingsLock = p.settings->getLock();
        const juce::ScopedLock held (settingsLock);
        p.setCurrentProgram (1);
        LockWait wait = LockWait::notWaiting;
        ASSERT_TRUE (pumpUntil ([&] {
            if (gate.progressReports() > 0)
                wait = lockWaitOf (gate.loadThreadId(), &settingsLock);
            return wait != LockWait::notWaiting;
        }));
        if (wait == LockWait::unknown)
            GTEST_SKIP() << "the system does not say where a thread waits";
        p.setCurrentProgram (2);
    }

    const bool loadedWithoutTheMessageThread = waitFor ([&] { return p.isLoadPoolIdle() && p.getCurrentInstrumentPath() == juce::String (library.c); }, 5000);
    EXPECT_TRUE (loadedWithoutTheMessageThread) << "the superseded load waited for the message thread";
    ASSERT_TRUE (library.rig.waitLoaded (library.c));
    EXPECT_TRUE (chooser.titles.empty());
}
