// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument library: the folder scan, its order and names, the stored
// folder list, the host's programs and the list rows.
#include "tests/processor/ProcessorRig.h"

#include "processor/CPathBytes.h"
#include "tests/support/SlowMount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using namespace testsupport;

namespace
{
// Gives the bare file names of instrumentFiles in the order the processor keeps them, so the tests
// that use it check the library's order as well as its contents.
std::vector<std::string> libraryNames (CKelvo& p)
{
    std::vector<std::string> names;
    for (const auto& file : p.instrumentFiles)
        names.push_back (file.getFileName().toStdString());
    return names;
}

// Builds a fresh PropertiesFile from the settings path, so what it returns is what was written to
// disk, not a value the processor holds only in memory; the checks on whether a scan saved its
// list rely on this.
juce::String storedFolderOnDisk (const ProcessorRig& rig)
{
    juce::PropertiesFile onDisk (juce::File (rig.settingsPath), CKelvo::settingsOptions());
    return onDisk.getValue ("Ostrel DSP:Ostrel_Pellmoor.instruments");
}
} // namespace

// Expected order a1, A2, a10: a natural comparison puts 2 before 10, and with case ignored A2
// falls between a1 and a10 instead of sorting apart from them.
TEST (ProcessorLibrary, OrdersNamesNaturallyWithoutRegardToCase)
{
    ProcessorRig rig;
    for (const char* name : { "a10.zub", "A2.zub", "a1.zub" })
        rig.writeInstrument (std::string ("lib/") + name, embeddedInstrument (name));
    // The text file holds real instrument bytes yet is left out of the three rows, so the name,
    // not the contents, decides what is listed.
    rig.writeInstrument ("lib/notes.txt", embeddedInstrument ("not an instrument"));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    EXPECT_EQ (libraryNames (p), (std::vector<std::string> { "a1.zub", "A2.zub", "a10.zub" }));
    EXPECT_EQ (p.getNumRows(), 3);
}

TEST (ProcessorLibrary, FolderListsMergeRepeatAndSkipBlanks)
{
    struct Row
    {
        const char* label;
        std::string list;   // "{one}" and "{two}" stand for the two folders
        std::vector<std::string> files;
    };
    // The "same folder twice" row expects every file twice, so repeated entries are not merged;
    // quotes, blanks and empty entries are trimmed away; a missing folder or an empty list yields
    // no files.
    const Row rows[] = {
        { "two folders", "{one};{two}", { "b.zub", "c.zub", "d.zub", "e.zub" } },
        { "same folder twice", "{one};{one}", { "b.zub", "b.zub", "d.zub", "d.zub" } },
        { "quotes, blanks and empty entries", " \"{one}\" ; ;{two} ", { "b.zub", "c.zub", "d.zub", "e.zub" } },
        { "missing folder", "{one}/gone", {} },
        { "empty list", "", {} },
    };
    for (const auto& row : rows)
    {
        ProcessorRig rig;
        const auto one = rig.makeFolder ("one");
        const auto two = rig.makeFolder ("two");
        rig.writeInstrument ("one/b.zub", embeddedInstrument ("B"));
        // d.zub lies one level below "one", so every row that lists it shows the scan descends
        // into subfolders.
        rig.writeInstrument ("one/deeper/d.zub", embeddedInstrument ("D"));
        rig.writeInstrument ("two/c.zub", embeddedInstrument ("C"));
        rig.writeInstrument ("two/e.zub", embeddedInstrument ("E"));
        CKelvo& p = rig.make();

        auto list = juce::String (row.list).replace ("{one}", one).replace ("{two}", two);
        p.scanInstruments (list);
        // Sorted by full path: one/b, one/deeper/d, two/c, two/e; the names say which.
        std::vector<std::string> names;
        for (const auto& file : p.instrumentFiles)
            names.push_back (file.getFileName().toStdString());
        // Names are sorted before comparing so duplicates can be counted here, while the loop
        // below checks the processor's own order by natural comparison of full paths.
        std::sort (names.begin(), names.end());
        EXPECT_EQ (names, row.files) << row.label;
        EXPECT_EQ (p.instrumentsFolder, list) << row.label;
        for (int i = 1; i < p.instrumentFiles.size(); ++i)
            EXPECT_LE (p.instrumentFiles[i - 1].getFullPathName().compareNatural (p.instrumentFiles[i].getFullPathName()), 0)
                << row.label;
        // Each row waits for the load its scan requested to finish before its rig goes out of
        // scope.
        ASSERT_TRUE (rig.waitIdle()) << row.label;
    }
}

TEST (ProcessorLibrary, ScanStoresTheListOnlyWhenItFindsInstruments)
{
    ProcessorRig rig;
    const auto library = rig.makeFolder ("lib");
    const auto first = rig.writeInstrument ("lib/first.zub", embeddedInstrument ("First"));
    rig.writeInstrument ("lib/second.zub", embeddedInstrument ("Second"));
    rig.storeInstrumentsFolder (library);
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));   // a scan that finds instruments loads the first

    // A scan that finds nothing empties the program list and sets the index to -1, but the stored
    // list on disk still names the library.
    p.scanInstruments (rig.makeFolder ("empty"));
    EXPECT_EQ (p.getNumPrograms(), 0);
    EXPECT_EQ (p.getCurrentInstrumentIndex(), -1);
    EXPECT_EQ (storedFolderOnDisk (rig), juce::String (library));
    EXPECT_EQ (p.getCurrentInstrumentPath(), juce::String (first));   // a scan keeps the loaded instrument

    const auto other = rig.makeFolder ("other");
    rig.writeInstrument ("other/x.zub", embeddedInstrument ("X"));
    // A scan that does find an instrument replaces the stored list and loads its first file.
    p.scanInstruments (other);
    EXPECT_EQ (storedFolderOnDisk (rig), juce::String (other));   // saved at once
    ASSERT_TRUE (rig.waitLoaded (rig.folder.file ("other/x.zub")));
}

TEST (ProcessorLibrary, ProgramNamesComeFromTheHeaders)
{
    ProcessorRig rig;
    rig.writeInstrument ("lib/1.zub", embeddedInstrument ("Grand Piano"));
    rig.writeInstrument ("lib/2.zub", embeddedInstrument ("Caf\xc3\xa9 Strings"));
    auto latin1 = embeddedInstrument ("x");
    latin1.name = std::string ("Caf\xe9");   // an 8-bit name from an old file
    rig.writeInstrument ("lib/3.zub", latin1);
    testsupport::writeFile (rig.folder.file ("lib/4.zub"), { 'n', 'o', 'p', 'e' });
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitIdle());

    ASSERT_EQ (p.getNumPrograms(), 4);
    EXPECT_EQ (p.getProgramName (0), "Grand Piano");
    EXPECT_EQ (p.getProgramName (1), juce::String::fromUTF8 ("Caf\xc3\xa9 Strings"));
    EXPECT_EQ (p.getProgramName (2), juce::String::fromUTF8 ("Caf\xc3\xa9"));
    EXPECT_EQ (p.getProgramName (3), "");   // unreadable header: listed, unnamed
    // Indexes before, at and far beyond the end of four programs all give an empty name.
    for (int index : { -1, 4, 1000 })
        EXPECT_EQ (p.getProgramName (index), "") << index;
}

TEST (ProcessorLibrary, CurrentProgramFollowsThePathThroughRescans)
{
    ProcessorRig rig;
    const auto c = rig.writeInstrument ("lib/c.zub", embeddedInstrument ("C"));
    rig.writeInstrument ("lib/d.zub", embeddedInstrument ("D"));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (c));
    EXPECT_EQ (p.getCurrentProgram(), 0);

    // A broken file that sorts first is requested (and fails), so the rescan's
    // request for the first file is the pending one and changes nothing.
    const auto broken = rig.folder.file ("lib/a0.zub");
    testsupport::writeFile (broken, { 'Z', 'U', 'B', ' ' });
    p.loadInstrument (-1, broken, {}, false);
    ASSERT_TRUE (rig.waitIdle());
    // The broken file's load must fail so c.zub stays the loaded instrument through the rescan.
    ASSERT_FALSE (p.lastLoadSucceeded.load());
    for (const char* name : { "a1", "a2", "a3", "b1" })
        rig.writeInstrument (std::string ("lib/") + name + ".zub", embeddedInstrument (name));
    // After the rescan the natural order is a0, a1, a2, a3, b1, c, d, so c.zub, still loaded, is
    // program 5.
    p.scanInstruments (rig.folder.file ("lib"));
    ASSERT_TRUE (rig.waitIdle());
    EXPECT_EQ (p.getCurrentInstrumentPath(), juce::String (c));
    EXPECT_EQ (p.getCurrentProgram(), 5);

    const auto outside = rig.writeInstrument ("elsewhere/z.zub", embeddedInstrument ("Z"));
    // Loaded from outside the library, the instrument reports program 0 to the host while its
    // library index is -1; the index is what tells the two cases apart.
    p.loadInstrument (-1, outside, {}, false);
    ASSERT_TRUE (rig.waitLoaded (outside));
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getCurrentInstrumentIndex(), -1);
}

TEST (ProcessorLibrary, ProgramIndexesOutsideTheLibraryRequestNothing)
{
    ProcessorRig rig;
    const auto first = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    rig.writeInstrument ("lib/b.zub", embeddedInstrument ("B"));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));

    // With two files, 2 is one past the end; none of these indexes starts a load, and the pending
    // path stays the first file.
    for (int index : { -1, 2, 57, std::numeric_limits<int>::min() })
    {
        p.setCurrentProgram (index);
        EXPECT_TRUE (p.isLoadPoolIdle()) << index;
        EXPECT_EQ (p.getPendingInstrumentPath(), juce::String (first)) << index;
    }
    // A path the library lacks, with an index beyond it, names no program.
    const auto outside = rig.writeInstrument ("elsewhere/c.zub", embeddedInstrument ("C"));
    // The index 57 is not taken as the program when the path is not in the library.
    p.loadInstrument (57, outside, {}, false);
    ASSERT_TRUE (rig.waitLoaded (outside));
    EXPECT_EQ (p.getCurrentInstrumentIndex(), -1);
}

TEST (ProcessorLibrary, RowsArePaintedInTheListColours)
{
    ProcessorRig rig;
    // Four rows so both row parities are painted unselected; a name of wide letters gives the text
    // search below plenty of drawn pixels.
    for (const char* name : { "a", "b", "c", "d" })
        rig.writeInstrument (std::string ("lib/") + name + ".zub", embeddedInstrument ("WWWWWWWW"));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();

    struct Row
    {
        int row;
        bool selected;
        juce::uint32 fill;
        juce::uint32 text;
    };
    // Unselected rows 3 and 2 expect different fills, so unselected rows alternate by index;
    // selected rows 1 and 2 expect one shared fill and text colour whatever their index.
    const Row rows[] = { { 3, false, 0xffedf3fe, 0xff000000 }, { 2, false, 0xffffffff, 0xff000000 },
                         { 1, true, 0xff3875d7, 0xffffffff }, { 2, true, 0xff3875d7, 0xffffffff } };
    for (const auto& row : rows)
    {
        // Cleared to transparent, so a pixel the row leaves unpainted cannot match the expected
        // fill.
        juce::Image image (juce::Image::ARGB, 200, 20, true);
        {
            // The Graphics object lives in its own scope so it is gone before the image's pixels
            // are read.
            juce::Graphics g (image);
            p.paintListBoxItem (row.row, g, 200, 20, row.selected);
        }
        const auto label = "row " + std::to_string (row.row) + (row.selected ? " selected" : "");
        EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), row.fill) << label;     // left of the text inset
        EXPECT_EQ (image.getPixelAt (199, 19).getARGB(), row.fill) << label;  // beyond the name
        // The name is drawn in the text colour: some pixel of it comes close.
        bool sawText = false;
        const auto textColour = juce::Colour (row.text);
        // Searches x from 2 to 119 over the full height for any pixel within 0.15 brightness of
        // the text colour.
        for (int x = 2; x < 120 && ! sawText; ++x)
            for (int y = 0; y < 20 && ! sawText; ++y)
                sawText = std::abs (image.getPixelAt (x, y).getBrightness() - textColour.getBrightness()) < 0.15f;
        EXPECT_TRUE (sawText) << label;
    }
}

TEST (ProcessorLibrary, DoubleClickOnARowRequestsThatProgram)
{
    ProcessorRig rig;
    for (const char* name : { "a", "b", "c" })
        rig.writeInstrument (std::string ("lib/") + name + ".zub", embeddedInstrument (name));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    // The event's click count is 2; row 2 is c.zub in the order a, b, c, and the pending path is
    // set at once, before the load finishes.
    p.listBoxItemDoubleClicked (2, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                                     0.0f, nullptr, nullptr, juce::Time(), {}, juce::Time(), 2, false));
    EXPECT_EQ (p.getPendingInstrumentPath(), juce::String (rig.folder.file ("lib/c.zub")));
    ASSERT_TRUE (rig.waitLoaded (rig.folder.file ("lib/c.zub")));
    EXPECT_EQ (p.getCurrentProgram(), 2);
    EXPECT_EQ (p.getCurrentInstrumentIndex(), 2);
}

TEST (ProcessorLibrary, LinksBackUpTheTreeDoNotLoopTheScan)
{
    ProcessorRig rig;
    rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
    rig.writeInstrument ("lib/sub/b.zub", embeddedInstrument ("B"));
    // lib/sub/loop points back at lib, so a walk that follows links could reach a and sub/b again
    // and again.
    std::filesystem::create_directory_symlink (rig.folder.file ("lib"), rig.folder.file ("lib/sub/loop"));
    CKelvo& p = rig.make();
    p.scanInstruments (rig.folder.file ("lib"));
    // Two is a and sub/b; four would be those plus one pass through the link.
    EXPECT_GE (p.getNumPrograms(), 2);
    EXPECT_LE (p.getNumPrograms(), 4);   // through the link once at most, never round and round
    ASSERT_TRUE (rig.waitIdle());
}

TEST (ProcessorLibrary, LinksAndSystemFoldersEndTheScanWithEachInstrumentOnce)
{
    struct Row
    {
        const char* label;
        std::vector<std::pair<std::string, std::string>> links;   // link below the rig's folder, its target
        std::string storedList;                                    // "{lib}" stands for the library folder
    };
    // Every row expects exactly a then b: links to folders already walked add no duplicates, and
    // stored or linked system folders add nothing and must not hold the scan up.
    const Row rows[] = {
        { "link to its own folder", { { "lib/l", "." } }, "{lib}" },
        { "links to a link to its own folder", { { "lib/l", "." }, { "lib/x0", "l" }, { "lib/x1", "l" } }, "{lib}" },
        { "link to the folder above", { { "lib/sub/up", "../.." } }, "{lib}" },
        { "link to the root", { { "lib/root", "/" } }, "{lib}" },
        { "link to /proc/self", { { "lib/self", "/proc/self" } }, "{lib}" },
        { "link to /sys and /dev", { { "lib/sys", "/sys" }, { "lib/sub/dev", "/dev" } }, "{lib}" },
        { "stored /proc", {}, "{lib};/proc" },
        { "stored /sys", {}, "{lib};/sys" },
        { "stored /dev", {}, "{lib};/dev" },
        { "stored /proc/self/root", {}, "/proc/self/root;{lib}" },
        { "stored root", {}, "/;{lib}" },
    };
    for (const auto& row : rows)
    {
        ProcessorRig rig;
        const auto a = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A"));
        const auto b = rig.writeInstrument ("lib/sub/b.zub", embeddedInstrument ("B"));
        for (const auto& [link, target] : row.links)
            std::filesystem::create_directory_symlink (target, rig.folder.file (link));
        rig.storeInstrumentsFolder (juce::String (row.storedList).replace ("{lib}", rig.folder.file ("lib")).toStdString());

        // The scan runs in the constructor, on the host's thread.
        const auto started = std::chrono::steady_clock::now();
        CKelvo& p = rig.make();
        const auto took = std::chrono::steady_clock::now() - started;

        std::vector<std::string> listed;
        for (const auto& file : p.instrumentFiles)
            listed.push_back (file.getFullPathName().toStdString());
        EXPECT_EQ (listed, (std::vector<std::string> { a, b })) << row.label;
        // Generous: a scan of this library takes milliseconds; one that walks a
        // system folder takes minutes or never ends.
        EXPECT_LT (took, std::chrono::seconds (5)) << row.label;
        ASSERT_TRUE (rig.waitIdle()) << row.label;
    }
}

TEST (ProcessorLibrary, AStoredListCountsWhenAnyOfItsFoldersExists)
{
    struct Row
    {
        const char* label;
        std::string storedList;   // "{one}", "{two}" and "{gone}" stand for folders
        std::vector<std::string> files;
    };
    const Row rows[] = {
        { "two folders", "{one};{two}", { "b.zub", "c.zub" } },
        { "a missing folder first", "{gone};{two}", { "c.zub" } },
        { "quoted, with blanks", " \"{one}\" ; {gone} ", { "b.zub" } },
        { "no folder exists", "{gone};{gone}/x", {} },
    };
    for (const auto& row : rows)
    {
        ProcessorRig rig;
        rig.writeInstrument ("one/b.zub", embeddedInstrument ("B"));
        rig.writeInstrument ("two/c.zub", embeddedInstrument ("C"));
        const auto list = juce::String (row.storedList)
                              .replace ("{one}", rig.folder.file ("one"))
                              .replace ("{two}", rig.folder.file ("two"))
                              .replace ("{gone}", rig.folder.file ("gone"));
        rig.storeInstrumentsFolder (list.toStdString());
        CKelvo& p = rig.make();
        // A missing folder first does not stop "two" from counting; when no folder exists the
        // module's own folder is scanned, and these rows expect it to hold no instruments.
        EXPECT_EQ (libraryNames (p), row.files) << row.label;
        // A list that counts is the one scanned; otherwise the folder beside the module is.
        EXPECT_EQ (p.instrumentsFolder == list, ! row.files.empty()) << row.label;
        ASSERT_TRUE (rig.waitIdle()) << row.label;
    }
}

TEST (ProcessorLibrary, FileNamesThatAreNotUtf8AreProgramsAndLoad)
{
    ProcessorRig rig;
    rig.writeInstrument ("lib/a.zub", embeddedInstrument ("Plain"));
    // The \xe9 and \xff\xfe bytes are not valid UTF-8, so these paths test file names that cannot
    // be held as UTF-8 text.
    const std::string latin1 = rig.folder.file ("lib/caf\xe9.zub");
    const std::string deeper = rig.folder.file ("lib/d\xff\xfe/b.zub");
    rig.writeInstrument ("lib/caf\xe9.zub", embeddedInstrument ("Caf\xc3\xa9"));
    rig.writeInstrument ("lib/d\xff\xfe/b.zub", embeddedInstrument ("Deeper"));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();

    ASSERT_EQ (p.getNumPrograms(), 3);
    std::vector<std::string> names, paths;
    for (int i = 0; i < 3; ++i)
    {
        names.push_back (p.getProgramName (i).toStdString());
        // bytesOfPath turns the stored path back into bytes, so the comparison below shows the
        // file names came through the scan byte for byte.
        paths.push_back (bytesOfPath (p.instrumentFiles[i].getFullPathName()));
    }
    // Program names come from the headers, UTF-8 whatever the file name; the order is a.zub, then
    // the café file, then the file in the deeper folder.
    EXPECT_EQ (names, (std::vector<std::string> { "Plain", "Caf\xc3\xa9", "Deeper" }));
    EXPECT_EQ (paths, (std::vector<std::string> { rig.folder.file ("lib/a.zub"), latin1, deeper }));

    for (int program : { 1, 2 })
    {
        // Selecting by index must reach a file whose name is not UTF-8 and load it; the engine's
        // name confirms which one.
        p.setCurrentProgram (program);
        ASSERT_TRUE (pumpUntil ([&] { return p.isLoadPoolIdle() && p.getCurrentProgram() == program; })) << program;
        EXPECT_TRUE (p.lastLoadSucceeded.load()) << program;
        EXPECT_EQ (p.engine.name, program == 1 ? "Caf\xc3\xa9" : "Deeper") << program;
    }
}

TEST (ProcessorLibrary, AScanOfASlowMountEndsAtItsTimeBoundsWithWhatItFound)
{
    if (! slowMountAvailable())
        GTEST_SKIP() << "nothing can be slowed in sanitizer builds (their runtimes intercept opendir and fopen)";
    struct Row
    {
        const char* label;
        const char* pathFormat;   // of instrument i
        std::chrono::milliseconds perFolder, perFile;
        bool walkCut;             // else every instrument is listed, the last ones unnamed
    };
    // 300 folders or files at 30 ms each would take 9 s; each bound is 5 s.
    constexpr int instruments = 300;
    // With slow folders the walk's time bound cuts it, so fewer than 300 are listed, all named;
    // with slow files the walk lists all 300, but reading headers runs out of time, so the last
    // ones stay unnamed.
    const Row rows[] = {
        { "folders open slowly", "slow/%03d/i.zub", std::chrono::milliseconds (30), std::chrono::milliseconds (0), true },
        { "files open slowly", "slow/%03d.zub", std::chrono::milliseconds (0), std::chrono::milliseconds (30), false },
    };
    for (const auto& row : rows)
    {
        ProcessorRig rig;
        CKelvo& p = rig.make();
        std::vector<std::string> paths;
        for (int i = 0; i < instruments; ++i)
        {
            char name[32];
            std::snprintf (name, sizeof (name), row.pathFormat, i);
            paths.push_back (rig.writeInstrument (name, embeddedInstrument ("Slow " + std::to_string (i))));
        }
        const auto library = rig.folder.file ("slow");
        {
            // The slowdown lasts only for the scan; once it is gone the first instrument's load
            // below can finish.
            const SlowMount slow (library, row.perFolder, row.perFile);
            p.scanInstruments (library);
        }

        // What the walk found is listed in order, named as far as the names were
        // read in time, and the first one loads.
        const int listed = p.getNumPrograms();
        ASSERT_GT (listed, 0) << row.label;
        EXPECT_EQ (listed < instruments, row.walkCut) << row.label << ": " << listed;
        // A name only counts while no unnamed program came before it, so the named ones must be an
        // unbroken run from the start.
        int named = 0;
        for (int i = 0; i < listed; ++i)
        {
            if (p.getProgramName (i).isEmpty())
                continue;
            EXPECT_EQ (named, i) << row.label << ": a name after an unnamed one";
            EXPECT_EQ (p.getProgramName (i), "Slow " + juce::String (i)) << row.label;
            ++named;
        }
        EXPECT_GT (named, 0) << row.label;
        // The slow-folder row lists fewer than 300 and names them all; the slow-file row lists all
        // 300 and cannot name them all, since 300 headers at 30 ms take 9 s against the 5 s bound.
        EXPECT_EQ (named == listed, row.walkCut) << row.label << ": " << named << " of " << listed << " named";
        EXPECT_TRUE (rig.waitLoaded (paths.front())) << row.label;
    }
}
