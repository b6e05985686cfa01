// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument-file reader: header, texts and records, embedded and external
// samples, path resolution, missing samples, progress and cancel, group
// activation, and refusal of damaged files.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MInstrumentFile.h"
#include "engine/MSoundFile.h"
#include "engine/MZone.h"
#include "tests/support/EngineFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"
#include "tests/support/ZubWriter.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{
// Sample rate for every generated sine and for the instrument in the sharing test, so a 441 Hz
// sine has exactly 100 frames per cycle and frequency checks such as zeroCrossingFrequency can be
// compared against 441.
constexpr double rate = 44100.0;

/** Records every call; answers locateSample through a callback and cancels
    the load at one progress call. */
struct ScriptedDelegate : ZUBDelegate
{
    // One captured loadProgress call. The group and path are copied into std::string, so each
    // record stays valid after the call has returned.
    struct Progress
    {
        float fraction;
        std::string group;
        std::string path;
    };
    std::vector<Progress> progress;
    // Zero-based index of the progress call that answers false. The index is never negative, so
    // the default -1 never matches and the load is never cancelled.
    int cancelAt = -1;
    // Every path passed to locateSample, in call order. Tests compare it with resolveSamplePath
    // results, so it holds resolved paths rather than stored ones.
    std::vector<std::string> asked;
    // Maps a missing path to a replacement. When unset, the buffer gets an empty string, which the
    // loader takes as nothing found.
    std::function<std::string (const std::string&)> answer;
    int groupsChangedCalls = 0;
    int settingsChangedCalls = 0;

    // Returns true to let the load continue. After the push, size() - 1 is this call's index, so
    // cancelAt 3 makes the fourth call return false.
    bool loadProgress (float fraction, const char* group, const char* path) override
    {
        progress.push_back ({ fraction, group, path });
        return static_cast<int> (progress.size()) - 1 != cancelAt;
    }
    void groupsChanged() override { ++groupsChangedCalls; }
    // The missing path is recorded before answer runs, so an answer that inspects asked.size()
    // sees 1 on the first search, 2 on the second, and so on.
    void locateSample (const char* missing, char* buffer, int size) override
    {
        asked.push_back (missing);
        const std::string found = answer ? answer (missing) : std::string();
        // snprintf writes at most size - 1 characters plus a NUL, so an answer longer than the
        // buffer arrives cut short rather than overrunning it.
        std::snprintf (buffer, static_cast<size_t> (size), "%s", found.c_str());
    }
    void settingsChanged() override { ++settingsChangedCalls; }
};

// Counts the entries of /proc/self/fd. These include "." and "..", plus the descriptor of the open
// directory itself, so only the difference between two counts means anything. If the folder cannot
// be opened the result is 0, and comparisons then pass trivially.
int openDescriptors()
{
    int count = 0;
    if (DIR* dir = opendir ("/proc/self/fd"))
    {
        while (readdir (dir) != nullptr)
            ++count;
        closedir (dir);
    }
    return count;
}

// Writes a 16-bit PCM WAV at the file's rate. For stereo, the same sine parameters are used for
// every channel.
void writeSine (const std::string& path, uint64_t frames, double hz, double amplitude = 0.5, int channels = 1)
{
    simpleWav (wavFormat (static_cast<uint16_t> (channels), 16), sineSamples (frames, channels, hz, rate, amplitude, 16))
        .write (path);
}

/** A zone record whose key range is one note, so a test can tell zones apart. */
ZubRecord keyedZone (uint64_t frames, int key)
{
    // Low key, high key and root key are all set to the same note. zoneKeys can then read keyLow
    // as an identity that shows which zones survived a load and in what order.
    return zoneRecord (frames).i32 (zoneField::keyLow, key).i32 (zoneField::keyHigh, key).i32 (zoneField::rootKey, key);
}

/** One group of external zones a.wav, b.wav, ... each of 1000 frames. */
ZubFile externalFile (const TempFolder& folder, int groups, int zonesPerGroup)
{
    // Builds groups × zonesPerGroup external zones, each with its own 1000-frame WAV next to the
    // instrument. Keys are 40 + g * zonesPerGroup + z, so with 2 groups of 3 the keys run 40 to 45
    // in order, and group 1 zone 0 gets 43 in file s1_0.wav.
    ZubFile file = playableFile();
    for (int g = 0; g < groups; ++g)
    {
        ZubGroup group = playableGroup ("G" + std::to_string (g));
        for (int z = 0; z < zonesPerGroup; ++z)
        {
            const std::string name = "s" + std::to_string (g) + "_" + std::to_string (z) + ".wav";
            writeSine (folder.file (name), 1000, 441.0);
            // Stored paths are bare file names, so they resolve against the folder of an
            // instrument written into the same TempFolder.
            group.zones.push_back (externalZone (name, keyedZone (1000, 40 + g * zonesPerGroup + z)));
        }
        file.groups.push_back (group);
    }
    return file;
}

// Flattens keyLow over every zone, group by group and then zone by zone. With keyedZone records,
// the result lists the surviving zones in load order.
std::vector<int> zoneKeys (const MInstrument& instrument)
{
    std::vector<int> keys;
    for (int g = 0; g < instrument.getGroupCount(); ++g)
        for (int z = 0; z < instrument.getGroup (g)->getZoneCount(); ++z)
            keys.push_back (instrument.getGroup (g)->getZone (z)->settings.keyLow);
    return keys;
}

// Reads only the left channel of the first count frames. The right value is read and discarded.
std::vector<float> zoneFrames (const MZone& zone, uint64_t count)
{
    std::vector<float> values;
    for (uint64_t i = 0; i < count; ++i)
    {
        float l, r;
        zone.getFrame (i, l, r);
        values.push_back (l);
    }
    return values;
}
} // namespace

// ---------------------------------------------------------------------------
// Strings and paths

TEST (InstrumentFile, ReadStringStopsAtNulCapOrEndOfFile)
{
    // positionAfter is the stream offset after the read, which shows whether the terminating NUL
    // was consumed along with the text.
    struct Row
    {
        const char* label;
        std::string stored;
        int32_t cap;
        std::string expected;
        long positionAfter;
    };
    const std::string long1023 (1023, 'x');
    const std::string long1500 (1500, 'y');
    // Traces: "abc\0rest" with cap 1024 gives "abc" at offset 4, so the NUL is consumed. 1500 'y'
    // with no NUL and cap 1024 reads 1024 bytes but keeps 1023. Cap 1 consumes one byte and keeps
    // nothing. Cap 0 reads no bytes at all.
    const std::vector<Row> rows = {
        { "empty", std::string ("\0rest", 5), 1024, "", 1 },
        { "short", std::string ("abc\0rest", 8), 1024, "abc", 4 },
        { "1023 bytes read whole", long1023 + std::string ("\0next", 5), 1024, long1023, 1024 },
        { "no NUL within the cap keeps cap - 1", long1500, 1024, std::string (1023, 'y'), 1024 },
        { "end of file", "abc", 1024, "abc", 3 },
        { "cap 1 keeps nothing", "abc", 1, "", 1 },
        { "cap 0 reads nothing", "abc", 0, "", 0 },
        { "UTF-8 bytes as stored", std::string ("\xc3\xa9t\xc3\xa9\0", 6), 1024, "\xc3\xa9t\xc3\xa9", 6 },
    };
    for (const auto& row : rows)
    {
        // fmemopen takes a non-const buffer, so const_cast is needed. The stream is opened for
        // reading only.
        std::FILE* f = fmemopen (const_cast<char*> (row.stored.data()), row.stored.size(), "rb");
        ASSERT_NE (f, nullptr);
        EXPECT_EQ (readString (f, row.cap), row.expected) << row.label;
        EXPECT_EQ (std::ftell (f), row.positionAfter) << row.label;
        std::fclose (f);
    }
    // A null stream yields an empty string instead of a read.
    EXPECT_EQ (readString (nullptr, 1024), "");
}

TEST (InstrumentFile, ResolveSamplePath)
{
    struct Row
    {
        const char* sample;
        const char* instrument;
        const char* expected;
    };
    // The sample is joined to the instrument's folder, and every separator becomes a backslash. A
    // sample starting with a drive letter, a double backslash or "/" is returned unchanged. An
    // instrument path starting with "." also leaves the sample unchanged. An instrument name with
    // no separator is itself taken as the folder.
    const Row rows[] = {
        { "kick.wav", "D:\\lib\\pianos\\grand.zub", "D:\\lib\\pianos\\kick.wav" },
        { "..\\drums/kick.wav", "D:\\lib\\pianos\\grand.zub", "D:\\lib\\drums\\kick.wav" },
        { "..\\..\\kick.wav", "D:\\lib\\pianos\\grand.zub", "D:\\kick.wav" },
        { "C:\\s\\kick.wav", "D:\\lib\\pianos\\grand.zub", "C:\\s\\kick.wav" },
        { "\\\\server\\s\\kick.wav", "D:\\lib\\pianos\\grand.zub", "\\\\server\\s\\kick.wav" },
        { "kick.wav", ".\\grand.zub", "kick.wav" },
        { "..\\kick.wav", "./lib/grand.zub", "..\\kick.wav" },
        { "", "D:\\lib\\grand.zub", "" },
        // More climbs than folders: the folder stops shrinking at its root.
        { "..\\..\\..\\..\\kick.wav", "D:\\lib\\grand.zub", "D:\\kick.wav" },
        // Climbs anywhere in the path count; only the text after the last one stays.
        { "a\\..\\b\\..\\kick.wav", "D:\\lib\\pianos\\grand.zub", "D:\\kick.wav" },
        { "kick.wav", "grand.zub", "grand.zub\\kick.wav" },
        // Instrument paths of this system's file system use "/".
        { "kick.wav", "/home/u/lib/pianos/grand.zub", "\\home\\u\\lib\\pianos\\kick.wav" },
        { "../drums/kick.wav", "/home/u/lib/pianos/grand.zub", "\\home\\u\\lib\\drums\\kick.wav" },
        { "samples\\soft.wav", "/tmp/x/i.zub", "\\tmp\\x\\samples\\soft.wav" },
        // A stored path that starts with "/" is absolute.
        { "/srv/samples/kick.wav", "/home/u/lib/grand.zub", "/srv/samples/kick.wav" },
    };
    // The row's sample and instrument are printed on failure, because several rows share a sample
    // name.
    for (const auto& row : rows)
        EXPECT_EQ (resolveSamplePath (row.sample, row.instrument), row.expected) << row.sample << " in " << row.instrument;
}

// Resolved paths use backslashes even for an instrument under "/". This checks that
// openFileForReading still finds those files on a file system whose separator is "/".
TEST (InstrumentFile, ResolvedPathsOpenOnThisFileSystem)
{
    TempFolder folder;
    const std::string library = folder.file ("lib");
    ASSERT_EQ (mkdir (library.c_str(), 0755), 0);
    ASSERT_EQ (mkdir ((library + "/pianos").c_str(), 0755), 0);
    ASSERT_EQ (mkdir ((library + "/drums").c_str(), 0755), 0);
    writeSine (library + "/drums/kick.wav", 100, 441.0);
    writeSine (library + "/pianos/a.wav", 100, 441.0);
    writeSine (folder.file ("abs.wav"), 100, 441.0);
    // The instrument file itself is never written; only its folder takes part in resolution.
    const std::string instrument = library + "/pianos/grand.zub";

    // Four stored forms are tried: a relative path with backslashes, the same path with slashes, a
    // bare name in the instrument's folder, and an absolute POSIX path.
    for (const std::string& stored : std::vector<std::string> { "..\\drums\\kick.wav", "../drums/kick.wav", "a.wav", folder.file ("abs.wav") })
    {
        std::FILE* f = openFileForReading (resolveSamplePath (stored, instrument));
        EXPECT_NE (f, nullptr) << stored;
        if (f != nullptr)
            std::fclose (f);
    }
}

// ---------------------------------------------------------------------------
// Header

TEST (InstrumentFile, MagicDifferingInAnyByteIsRefused)
{
    TempFolder folder;
    const std::string path = folder.file ("i.zub");
    // XOR with 0x20 changes exactly one bit of one magic byte per pass, so every byte position is
    // shown to matter on its own.
    for (int byte = 0; byte < 4; ++byte)
    {
        ZubFile file = playableFile();
        file.name = "Name";
        // A non-zero colour and a name are set so that a reader that went past the magic would
        // return something other than 0 and change the text.
        file.settings.u32 (instrumentField::backgroundColour, 0xff102030u);
        file.magic[static_cast<size_t> (byte)] ^= 0x20;
        file.groups.push_back (playableGroup ("G"));
        file.write (path);

        MInstrument instrument;
        EXPECT_FALSE (instrument.loadFromFile (path)) << "byte " << byte;
        // A refused file must leave the default-constructed instrument untouched: its default name
        // and its single group both remain.
        EXPECT_EQ (instrument.name, "Untitled") << "refused before anything is cleared; byte " << byte;
        EXPECT_EQ (instrument.getGroupCount(), 1) << "the fresh instrument's group stays; byte " << byte;

        std::string text = "untouched";
        // readFileHeader returns the background colour and fills the text with the name, or with
        // the vendor when the flag is true. On refusal it returns 0 and leaves the text alone.
        EXPECT_EQ (MInstrument::readFileHeader (path, text, false), 0) << byte;
        EXPECT_EQ (text, "untouched") << byte;
    }
}

TEST (InstrumentFile, VersionBelow200IsRefusedByTheLoaderOnly)
{
    TempFolder folder;
    const std::string path = folder.file ("i.zub");
    struct Row
    {
        int32_t version;
        bool loads;
    };
    // The extremes of int32 are included, so a sign or overflow slip in the version check would
    // show.
    const Row rows[] = { { 199, false }, { 0, false }, { -200, false }, { std::numeric_limits<int32_t>::min(), false },
                         { 200, true }, { 201, true }, { 1000, true }, { std::numeric_limits<int32_t>::max(), true } };
    for (const auto& row : rows)
    {
        ZubFile file = playableFile();
        file.version = row.version;
        file.name = "Grand";
        file.vendor = "Maker";
        file.settings.u32 (instrumentField::backgroundColour, 0x80abcdefu);
        file.groups.push_back (playableGroup ("G"));
        file.write (path);

        MInstrument instrument;
        // Only loadFromFile checks the version. The header reader below returns the colour and
        // texts for every row, even a refused one.
        EXPECT_EQ (instrument.loadFromFile (path), row.loads) << row.version;
        EXPECT_EQ (instrument.name, row.loads ? "Grand" : "Untitled") << row.version;

        std::string name, vendor;
        // Cast to uint32_t because the colour 0x80abcdef has its top bit set, and the reader's
        // return type can hold it as a negative value.
        EXPECT_EQ (static_cast<uint32_t> (MInstrument::readFileHeader (path, name, false)), 0x80abcdefu) << row.version;
        EXPECT_EQ (static_cast<uint32_t> (MInstrument::readFileHeader (path, vendor, true)), 0x80abcdefu) << row.version;
        EXPECT_EQ (name, "Grand") << row.version;
        EXPECT_EQ (vendor, "Maker") << row.version;
    }
}

TEST (InstrumentFile, HeaderOfMissingOrShortFiles)
{
    TempFolder folder;
    std::string text = "untouched";
    EXPECT_EQ (MInstrument::readFileHeader (folder.file ("none.zub"), text, false), 0);
    EXPECT_EQ (text, "untouched");

    // The colour lies in the settings record; a file that ends before it gives 0.
    ZubFile file = playableFile();
    file.name = "Short";
    file.settings.u32 (instrumentField::backgroundColour, 0xff00ff00u);
    const ZubImage image = file.build();
    const std::string path = folder.file ("short.zub");
    writeFile (path, std::vector<uint8_t> (image.bytes.begin(), image.bytes.begin() + static_cast<long> (image.at ("settings") + 100)));
    EXPECT_EQ (MInstrument::readFileHeader (path, text, false), 0);
    // The name precedes the settings record, so it is still read from the file cut at 100 bytes
    // even though the colour is not.
    EXPECT_EQ (text, "Short");
    writeFile (path, std::vector<uint8_t> (image.bytes.begin(), image.bytes.begin() + static_cast<long> (image.at ("settings") + 104)));
    EXPECT_EQ (static_cast<uint32_t> (MInstrument::readFileHeader (path, text, false)), 0xff00ff00u);
}

TEST (InstrumentFile, TextsImageLayoutNamesAndRecordsAreReadInPlace)
{
    TempFolder folder;
    ZubFile file = playableFile();
    file.name = "Grand Piano";
    file.vendor = "Maker";
    file.infoText = "About this instrument";
    // The picture bytes include a 0, which shows the image is copied by its count and never read
    // as a string.
    file.image = { 0x89, 'P', 'N', 'G', 0, 1, 2, 3, 0xff };
    file.layout = "<PlayerLayout width=\"10\"/>";
    file.names = { "one", "", "three" };
    file.settings.f32 (instrumentField::volume, -6.0f)
        .f32 (instrumentField::pan, 0.25f)
        .i32 (instrumentField::velocityCurve, 2)
        .u32 (instrumentField::backgroundColour, 0xff112233u)
        .i32 (instrumentField::fixedVelocity, 99);
    // Reserved bytes hold i * 7 modulo 256, a pattern that is not all zero. The memcmp below
    // therefore proves all 400 bytes were copied in place.
    for (size_t i = 0; i < 400; ++i)
        file.settings.bytes[instrumentField::reserved + i] = static_cast<uint8_t> (i * 7);

    ZubGroup group = playableGroup ("Layer");
    group.settings.i32 (groupField::keyLow, 10)
        .i32 (groupField::keyHigh, 20)
        .i32 (groupField::velocityHigh, 90)
        .i32 (groupField::velocityLow, 30)
        .i32 (groupField::outputPair, 3)
        .f32 (groupField::tune, -1.5f)
        .i32 (groupField::playMode, 1);
    writeSine (folder.file ("a.wav"), 2000, 441.0);
    ZubRecord zone = zoneRecord (2000);
    zone.i32 (zoneField::rootKey, 64)
        .i32 (zoneField::keyLow, 12)
        .i32 (zoneField::keyHigh, 18)
        .i32 (zoneField::velocityHigh, 80)
        .i32 (zoneField::velocityLow, 40)
        .u64 (zoneField::startFrame, 10)
        .u64 (zoneField::endFrame, 1500)
        .f32 (zoneField::levelDb, -3.0f)
        .f32 (zoneField::tuneCents, 12.5f)
        .i32 (zoneField::exclusiveGroup, 4);
    group.zones.push_back (externalZone ("a.wav", zone));
    file.groups.push_back (group);
    const std::string path = folder.file ("i.zub");
    file.write (path);

    MInstrument instrument;
    ScriptedDelegate delegate;
    instrument.setDelegate (&delegate);
    ASSERT_TRUE (instrument.loadFromFile (path));
    EXPECT_EQ (instrument.name, "Grand Piano");
    EXPECT_EQ (instrument.vendor, "Maker");
    EXPECT_EQ (instrument.infoText, "About this instrument");
    ASSERT_EQ (instrument.getBackgroundImageSize(), 9);
    EXPECT_EQ (std::vector<uint8_t> (instrument.getBackgroundImage(), instrument.getBackgroundImage() + 9), file.image);
    EXPECT_EQ (instrument.layoutXml, "<PlayerLayout width=\"10\"/>");
    EXPECT_EQ (instrument.libraryNames, (std::vector<std::string> { "one", "", "three" }));

    const MInstrumentSettings& s = instrument.settings;
    EXPECT_EQ (s.volume, -6.0f);
    EXPECT_EQ (s.pan, 0.25f);
    EXPECT_EQ (s.velocityCurve, 2);
    EXPECT_EQ (s.backgroundColour, 0xff112233u);
    EXPECT_EQ (s.fixedVelocity, 99);
    EXPECT_EQ (std::memcmp (s.reserved192, file.settings.bytes.data() + instrumentField::reserved, 400), 0);
    // Settings reach the render side only through takeRenderSettings, so the gain checks must come
    // after it.
    instrument.takeRenderSettings();   // as the render loop does at its next sample
    // -6 dB as a linear gain: 10^(-6/20) ≈ 0.501187.
    EXPECT_NEAR (instrument.getVolumeTarget(), 0.501187f, 1e-5f) << "settings applied at the end of the load";
    // The check fixes pan 0.25 to a left gain of 0.75.
    EXPECT_FLOAT_EQ (instrument.getPanLeft(), 0.75f);
    EXPECT_GE (delegate.settingsChangedCalls, 1);

    ASSERT_EQ (instrument.getGroupCount(), 1);
    const MGroup* g = instrument.getGroup (0);
    EXPECT_EQ (g->name, "Layer");
    EXPECT_EQ (g->settings.keyLow, 10);
    EXPECT_EQ (g->settings.keyHigh, 20);
    EXPECT_EQ (g->settings.velocityHigh, 90);
    EXPECT_EQ (g->settings.velocityLow, 30);
    EXPECT_EQ (g->settings.outputPair, 3);
    EXPECT_EQ (g->settings.tune, -1.5f);
    EXPECT_EQ (g->settings.playMode, 1);

    ASSERT_EQ (g->getZoneCount(), 1);
    const MZone* z = g->getZone (0);
    EXPECT_EQ (z->settings.rootKey, 64);
    EXPECT_EQ (z->settings.keyLow, 12);
    EXPECT_EQ (z->settings.keyHigh, 18);
    EXPECT_EQ (z->settings.velocityHigh, 80);
    EXPECT_EQ (z->settings.velocityLow, 40);
    EXPECT_EQ (z->settings.startFrame, 10u);
    EXPECT_EQ (z->settings.endFrame, 1500u);
    EXPECT_EQ (z->settings.levelDb, -3.0f);
    EXPECT_EQ (z->settings.tuneCents, 12.5f);
    EXPECT_EQ (z->settings.exclusiveGroup, 4);
    // Every loaded zone is linked back to the group that holds it.
    EXPECT_EQ (z->getGroup(), g);
    // Key 15 lies in the zone's 12 to 18 range and velocity 60 in its 40 to 80 range, so exactly
    // one zone covers that cell. At velocity 85, above the zone's high of 80, none does.
    EXPECT_EQ (g->getCellSize (15, 60), 1);
    EXPECT_EQ (g->getCellSize (15, 85), 0) << "velocity above the zone's high velocity";
}

TEST (InstrumentFile, LongAndUnterminatedStringsKeepTheFieldsAfterThemAligned)
{
    TempFolder folder;
    const std::string path = folder.file ("i.zub");

    // A 1023-byte name is read whole and the vendor after it is right.
    ZubFile file = playableFile();
    // 1023 characters plus the NUL fill exactly the 1024-byte cap, so the NUL is consumed and the
    // vendor starts right after it.
    file.name = std::string (1023, 'n');
    file.vendor = "Maker";
    file.groups.push_back (playableGroup ("G"));
    file.write (path);
    MInstrument instrument;
    ASSERT_TRUE (instrument.loadFromFile (path));
    EXPECT_EQ (instrument.name, std::string (1023, 'n'));
    EXPECT_EQ (instrument.vendor, "Maker");
    ASSERT_EQ (instrument.getGroupCount(), 1);
    EXPECT_EQ (instrument.getGroup (0)->name, "G");

    // 2000 bytes with no NUL: the name takes 1024 of them (keeping 1023), the
    // vendor reads on from there up to its own NUL.
    ZubFile unterminated = playableFile();
    unterminated.name = std::string (2000, 'a');
    unterminated.name.terminated = false;
    unterminated.vendor = "Maker";
    unterminated.groups.push_back (playableGroup ("G"));
    unterminated.write (path);
    ASSERT_TRUE (instrument.loadFromFile (path));
    EXPECT_EQ (instrument.name, std::string (1023, 'a'));
    // 2000 - 1024 = 976 'a' bytes remain after the name's cap. The vendor read continues through
    // them and on to "Maker" and its NUL.
    EXPECT_EQ (instrument.vendor, std::string (976, 'a') + "Maker");
    EXPECT_EQ (instrument.getGroupCount(), 1);

    std::string text;
    // The header reader skips the name in the same way, so it yields the same spilled vendor as
    // the loader.
    MInstrument::readFileHeader (path, text, true);
    EXPECT_EQ (text, std::string (976, 'a') + "Maker");
}

// ---------------------------------------------------------------------------
// Groups and activation

TEST (InstrumentFile, NoGroupsLoadsWithNoActiveAndNoCurrentGroup)
{
    TempFolder folder;
    const std::string path = folder.file ("i.zub");
    // A file with no groups at all is still a valid instrument.
    playableFile().write (path);
    MInstrument instrument;
    ScriptedDelegate delegate;
    instrument.setDelegate (&delegate);
    ASSERT_TRUE (instrument.loadFromFile (path));
    EXPECT_EQ (instrument.getGroupCount(), 0);
    EXPECT_EQ (instrument.getActiveGroupCount(), 0);
    EXPECT_EQ (instrument.getCurrentGroup(), nullptr);
    EXPECT_EQ (instrument.getCurrentGroupIndex(), -1);
    // With no groups there is nothing to activate and no zone to report, so the delegate hears
    // neither groupsChanged nor progress.
    EXPECT_EQ (delegate.groupsChangedCalls, 0);
    EXPECT_TRUE (delegate.progress.empty());

    // Notes find nothing to play.
    instrument.queueMidi (0x90, 0, 60, 100, 0);
    EXPECT_EQ (peak (renderAudio (instrument, 256).left()), 0.0f);
}

TEST (InstrumentFile, StoredActiveGroupsAreActivatedOnceEachAndTheFirstIsCurrent)
{
    TempFolder folder;
    const std::string path = folder.file ("i.zub");
    struct Row
    {
        const char* label;
        std::vector<int32_t> stored;   // each group's stored active field
        std::vector<int> activeOrder;  // indices of the active set after the load
        int notifications;
    };
    // Only the stored value 1 activates a group. Each activation notifies the delegate once. When
    // no group is stored active, the first group is activated instead. Group 0 is the current
    // group in every row, even when it is not active.
    const std::vector<Row> rows = {
        { "none stored: the first group", { 0, 0, 0 }, { 0 }, 1 },
        { "two stored", { 0, 1, 1 }, { 1, 2 }, 2 },
        { "all stored", { 1, 1, 1 }, { 0, 1, 2 }, 3 },
        { "only the value 1 activates", { 2, -1, 1 }, { 2 }, 1 },
        { "a value other than 1 alone: the first group", { 0, 7, 0 }, { 0 }, 1 },
    };
    for (const auto& row : rows)
    {
        ZubFile file = playableFile();
        for (size_t i = 0; i < row.stored.size(); ++i)
        {
            ZubGroup group = playableGroup ("G" + std::to_string (i));
            group.settings.i32 (groupField::active, row.stored[i]);
            file.groups.push_back (group);
        }
        file.write (path);

        MInstrument instrument;
        ScriptedDelegate delegate;
        instrument.setDelegate (&delegate);
        ASSERT_TRUE (instrument.loadFromFile (path)) << row.label;
        EXPECT_EQ (delegate.groupsChangedCalls, row.notifications) << row.label;
        ASSERT_EQ (instrument.getActiveGroupCount(), static_cast<int> (row.activeOrder.size())) << row.label;
        for (size_t i = 0; i < row.activeOrder.size(); ++i)
            EXPECT_EQ (instrument.getActiveGroup (static_cast<int> (i)), instrument.getGroup (row.activeOrder[i])) << row.label;
        // The stored field mirrors membership once the load is done.
        for (int g = 0; g < instrument.getGroupCount(); ++g)
            EXPECT_EQ (instrument.getGroup (g)->settings.active != 0, instrument.isGroupActive (instrument.getGroup (g)))
                << row.label << " group " << g;
        EXPECT_EQ (instrument.getCurrentGroupIndex(), 0) << row.label;
    }
}

// ---------------------------------------------------------------------------
// Samples

TEST (InstrumentFile, EmbeddedZonesShareByStoredPathAndEmptyPathsCarryTheirOwn)
{
    TempFolder folder;
    const std::string path = folder.file ("i.zub");
    // The embedded sample formats tested are 2 bytes per sample and 4 bytes per sample.
    for (const int32_t bytesPerSample : { 2, 4 })
    {
        // The true argument asks for a file whose samples are stored inside it. smallCompleteFile
        // passes its embedded flag here too.
        ZubFile file = playableFile (true);
        ZubGroup group = playableGroup ("G");
        const EmbeddedBlock first = sineBlock (3000, 2, 441.0, rate, 0.5, bytesPerSample);
        const EmbeddedBlock second = sineBlock (2000, 1, 882.0, rate, 0.25, bytesPerSample);
        const EmbeddedBlock third = sineBlock (2500, 1, 300.0, rate, 0.75, bytesPerSample);
        // The first zone stores the block under "piano/a.wav". The sharing zones carry no block
        // and name only that path, so they must reuse the stored sample, including one in a later
        // group.
        group.zones.push_back (embeddedZone ("piano/a.wav", first, keyedZone (3000, 40)));
        group.zones.push_back (sharingZone ("piano/a.wav", keyedZone (3000, 41)));
        // Zones with empty paths each carry their own block and never share it. The 2000-frame and
        // 2500-frame blocks stay distinct.
        group.zones.push_back (embeddedZone ("", second, keyedZone (2000, 42)));
        group.zones.push_back (embeddedZone ("", third, keyedZone (2500, 43)));
        group.zones.push_back (sharingZone ("piano/a.wav", keyedZone (3000, 44)));
        file.groups.push_back (group);
        // A later group reads a sample stored in an earlier one.
        ZubGroup later = playableGroup ("H");
        later.zones.push_back (sharingZone ("piano/a.wav", keyedZone (3000, 45)));
        file.groups.push_back (later);
        file.write (path);

        for (const bool streaming : { false, true })
        {
            MInstrument instrument;
            ZubFile variant = file;
            // instrumentRecord takes streaming, sixteen-bit, polyphony and stream frames in that
            // order. Only streaming varies here, so sharing must hold both when the sample is
            // streamed and when it is held in memory.
            variant.settings = instrumentRecord (streaming, true, 4, 4096);
            variant.write (path);
            ASSERT_TRUE (instrument.loadFromFile (path)) << bytesPerSample;
            EXPECT_EQ (zoneKeys (instrument), (std::vector<int> { 40, 41, 42, 43, 44, 45 })) << bytesPerSample;

            const MGroup* g = instrument.getGroup (0);
            // The owning zone's first 2000 left samples serve as the reference. Every sharer must
            // equal them exactly, not merely approximately.
            const auto reference = zoneFrames (*g->getZone (0), 2000);
            EXPECT_EQ (g->getZone (0)->getNumChannels(), 2);
            // A peak above 0.45 shows that the stereo sine of amplitude 0.5 arrived, rather than
            // silence that all sharers would trivially match.
            EXPECT_GT (*std::max_element (reference.begin(), reference.end()), 0.45f);
            for (const MZone* sharer : { g->getZone (1), g->getZone (4), instrument.getGroup (1)->getZone (0) })
            {
                EXPECT_EQ (sharer->getNumFrames(), 3000u);
                EXPECT_EQ (zoneFrames (*sharer, 2000), reference) << bytesPerSample << " streaming " << streaming;
            }
            EXPECT_EQ (g->getZone (2)->getNumFrames(), 2000u);
            EXPECT_EQ (g->getZone (3)->getNumFrames(), 2500u);
            const auto second = zoneFrames (*g->getZone (2), 1000);
            const auto third = zoneFrames (*g->getZone (3), 1000);
            EXPECT_NEAR (*std::max_element (second.begin(), second.end()), 0.25f, 0.01f);
            EXPECT_NEAR (*std::max_element (third.begin(), third.end()), 0.75f, 0.01f);

            // Both sharers play the same sound.
            instrument.setSampleRate (static_cast<float> (rate));
            // Key 41 is a sharer in the first group. It plays for 1500 frames, is released, and
            // 500 frames pass before key 45, a sharer in the second group, plays for the same
            // length.
            instrument.queueMidi (0x90, 0, 41, 127, 0);
            const auto a = renderAudio (instrument, 1500).left();
            instrument.queueMidi (0x80, 0, 41, 0, 0);
            renderAudio (instrument, 500);
            instrument.queueMidi (0x90, 0, 45, 127, 0);
            const auto b = renderAudio (instrument, 1500).left();
            EXPECT_EQ (a, b) << bytesPerSample << " streaming " << streaming;
            // With 100 frames per cycle, the rendered audio should cross zero at a rate matching
            // 441 Hz, so the sample plays unresampled.
            EXPECT_NEAR (zeroCrossingFrequency (a, rate, 100), 441.0, 1.0);
        }
    }
}

TEST (InstrumentFile, EmbeddedSampleHeadersThatCannotPlayAreSkippedOrRefused)
{
    TempFolder folder;
    const std::string path = folder.file ("i.zub");
    // Builds a block header from the four values. The bytes after a 24-byte header are set to
    // dataBytes bytes of 0x11, so the header can claim a size the data does not match.
    auto header = [] (int32_t bytesPerSample, int32_t rateHz, int32_t channels, int64_t frames, size_t dataBytes) {
        EmbeddedBlock block;
        block.bytesPerSample = bytesPerSample;
        block.sampleRate = rateHz;
        block.numChannels = channels;
        block.numFrames = frames;
        std::vector<uint8_t> bytes = block.bytes();
        bytes.resize (24 + dataBytes, 0x11);
        return bytes;
    };
    struct Row
    {
        const char* label;
        std::vector<uint8_t> block;
        bool loads;
        bool zoneKept;
    };
    // Impossible but well-formed headers, such as 3 bytes per sample, 3 channels, no frames or
    // rate 0, are skipped using their stated data size, and the load goes on. Negative values, a
    // size past the end of the file, or a frames × channels × bytes product beyond int64 refuse
    // the whole load.
    const std::vector<Row> rows = {
        { "valid 16-bit mono", header (2, 44100, 1, 100, 200), true, true },
        { "three bytes per sample: skipped by its size", header (3, 44100, 1, 100, 300), true, false },
        { "three channels: skipped by its size", header (2, 44100, 3, 10, 60), true, false },
        { "no frames", header (2, 44100, 1, 0, 0), true, false },
        { "rate zero", header (2, 0, 1, 100, 200), true, false },
        { "data past the end of the file", header (2, 44100, 1, 1000000, 200), false, false },
        { "frames near 2^63: overflow refused", header (4, 44100, 2, std::numeric_limits<int64_t>::max() / 2, 0), false, false },
        { "negative frames", header (2, 44100, 1, -1, 0), false, false },
        { "negative channels", header (2, 44100, -2, 100, 0), false, false },
        { "negative bytes per sample", header (-2, 44100, 1, 100, 0), false, false },
    };
    for (const auto& row : rows)
    {
        ZubFile file = playableFile (true);
        ZubGroup group = playableGroup ("G");
        // The empty block is a placeholder that is replaced at once by the row's raw bytes. The
        // second zone, key 41, is always valid, so its survival shows that the load went past the
        // first zone.
        ZubZone zone = embeddedZone ("", EmbeddedBlock(), keyedZone (100, 40));
        zone.sampleBlock = row.block;
        group.zones.push_back (zone);
        group.zones.push_back (embeddedZone ("", sineBlock (500, 1, 441.0, rate, 0.5), keyedZone (500, 41)));
        file.groups.push_back (group);
        file.write (path);

        MInstrument instrument;
        ScriptedDelegate delegate;
        instrument.setDelegate (&delegate);
        EXPECT_EQ (instrument.loadFromFile (path), row.loads) << row.label;
        if (row.loads)
        {
            EXPECT_EQ (zoneKeys (instrument), (row.zoneKept ? std::vector<int> { 40, 41 } : std::vector<int> { 41 })) << row.label;
        }
        // A zone with an empty stored path has no name to look for, so the delegate is never asked
        // about it.
        EXPECT_TRUE (delegate.asked.empty()) << row.label << ": a sample without a name is not searched for";
    }
}

TEST (InstrumentFile, MissingSamplesWithoutADelegateAreSkipped)
{
    TempFolder folder;
    ZubFile file = externalFile (folder, 2, 3);
    // Without a delegate, missing zones are simply dropped. Group 0 loses key 41. Group 1 loses 43
    // and, because its stored path is empty, also 45. The keys left are 40, 42 and 44.
    file.groups[0].zones[1].path = "gone.wav";
    file.groups[1].zones[0].path = "also/gone.wav";
    file.groups[1].zones[2].path = "";
    const std::string path = folder.file ("i.zub");
    file.write (path);

    MInstrument instrument;
    ASSERT_TRUE (instrument.loadFromFile (path));
    EXPECT_EQ (zoneKeys (instrument), (std::vector<int> { 40, 42, 44 }));
    EXPECT_EQ (instrument.getGroup (0)->getZoneCount(), 2);
    EXPECT_EQ (instrument.getGroup (1)->getZoneCount(), 1);
}

TEST (InstrumentFile, FailedSearchesAreAskedAtMostThreeTimesPerLoad)
{
    TempFolder folder;
    ZubFile file = externalFile (folder, 1, 6);
    // Keys 40, 41, 43 and 44 point at missing files. The first three searches fail and use up the
    // load's allowance, so the fourth missing zone is dropped without asking, leaving keys 42 and
    // 45.
    for (const size_t z : { 0u, 1u, 3u, 4u })
        file.groups[0].zones[z].path = "missing" + std::to_string (z) + ".wav";
    const std::string path = folder.file ("i.zub");
    file.write (path);

    MInstrument instrument;
    ScriptedDelegate delegate;
    instrument.setDelegate (&delegate);
    ASSERT_TRUE (instrument.loadFromFile (path));
    ASSERT_EQ (delegate.asked.size(), 3u);
    // The delegate receives the path resolved against the instrument, not the stored name.
    EXPECT_EQ (delegate.asked[0], resolveSamplePath ("missing0.wav", path));
    EXPECT_EQ (delegate.asked[2], resolveSamplePath ("missing3.wav", path));
    EXPECT_EQ (zoneKeys (instrument), (std::vector<int> { 42, 45 }));

    // The count starts again with every load.
    ASSERT_TRUE (instrument.loadFromFile (path));
    // A second load asks three more times, so the failure count belongs to one load and is not
    // kept on the instrument.
    EXPECT_EQ (delegate.asked.size(), 6u);
}

TEST (InstrumentFile, AnAnsweredSearchLoadsTheZoneAndIsNotAFailure)
{
    TempFolder folder;
    ZubFile file = externalFile (folder, 1, 6);
    // The first five zones, keys 40 to 44, are missing, and only key 45 exists on disk.
    for (size_t z = 0; z < 5; ++z)
        file.groups[0].zones[z].path = "missing" + std::to_string (z) + ".wav";
    const std::string path = folder.file ("i.zub");
    file.write (path);
    writeSine (folder.file ("found.wav"), 1000, 441.0);
    writeFile (folder.file ("junk.wav"), { 'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v' });

    MInstrument instrument;
    ScriptedDelegate delegate;
    // Answers: found, found, nothing, an unusable file, found: the third and
    // fourth fail, so the fifth is still asked, and after it nothing more.
    delegate.answer = [&] (const std::string&) {
        // asked already holds the current path when answer runs, so case 1 is the first search.
        // Only searches 3 and 4 count as failures; an unusable answer counts as one too. Two
        // failures leave room for search 5.
        switch (delegate.asked.size())
        {
            case 1: case 2: case 5: return folder.file ("found.wav");
            case 4: return folder.file ("junk.wav");
            default: return std::string();
        }
    };
    instrument.setDelegate (&delegate);
    ASSERT_TRUE (instrument.loadFromFile (path));
    EXPECT_EQ (delegate.asked.size(), 5u);
    // Each found zone keeps its own record (key 40 + index).
    EXPECT_EQ (zoneKeys (instrument), (std::vector<int> { 40, 41, 44, 45 }));
    // A zone loaded from an answer keeps the answered file's path, not the stored one.
    EXPECT_EQ (instrument.getGroup (0)->getZone (0)->getSoundFile()->getPath(), folder.file ("found.wav"));
}

TEST (InstrumentFile, SamplesThatExistButCannotPlayAreSearchedForLikeMissingOnes)
{
    TempFolder folder;
    ZubFile file = externalFile (folder, 1, 5);
    // Four files exist but cannot play: a WAV with no frames, plain text, a zero-byte file and a
    // bare RIFF tag. Each is searched for like a missing sample.
    simpleWav (wavFormat (1, 16), {}).write (folder.file ("empty.wav"));
    writeFile (folder.file ("text.wav"), { 'h', 'e', 'l', 'l', 'o' });
    writeFile (folder.file ("zero.wav"), {});
    writeFile (folder.file ("junk.wav"), { 'R', 'I', 'F', 'F' });
    writeSine (folder.file ("found.wav"), 1000, 441.0);
    file.groups[0].zones[0].path = "empty.wav";
    file.groups[0].zones[1].path = "text.wav";
    file.groups[0].zones[2].path = "zero.wav";
    file.groups[0].zones[3].path = "junk.wav";
    const std::string path = folder.file ("i.zub");
    file.write (path);

    MInstrument instrument;
    ScriptedDelegate delegate;
    // The search finds a usable file for the second; the other searches fail,
    // so the fourth unusable sample is past the three failed searches of a load.
    delegate.answer = [&] (const std::string& missing) {
        // Only the search for the resolved text.wav path succeeds. The other three fail, which
        // reaches the limit of three failures.
        return missing == resolveSamplePath ("text.wav", path) ? folder.file ("found.wav") : std::string();
    };
    instrument.setDelegate (&delegate);
    ASSERT_TRUE (instrument.loadFromFile (path));
    EXPECT_EQ (delegate.asked, (std::vector<std::string> { resolveSamplePath ("empty.wav", path), resolveSamplePath ("text.wav", path),
                                                           resolveSamplePath ("zero.wav", path), resolveSamplePath ("junk.wav", path) }));
    // Key 41 takes the found file, and key 44 was never in doubt. Keys 40, 42 and 43 are dropped
    // after their failed searches.
    EXPECT_EQ (zoneKeys (instrument), (std::vector<int> { 41, 44 }));
}

TEST (InstrumentFile, AnEmbeddedSampleThatCannotPlayIsSearchedForByItsName)
{
    TempFolder folder;
    ZubFile file = playableFile (true);
    ZubGroup group = playableGroup ("G");
    EmbeddedBlock threeChannels;
    threeChannels.bytesPerSample = 2;
    threeChannels.sampleRate = 44100;
    threeChannels.numChannels = 3;
    threeChannels.numFrames = 10;
    // An embedded zone named "kick.wav" whose block claims 3 channels. It cannot play, so its name
    // is resolved against the instrument and looked up like an external file.
    ZubZone refused = embeddedZone ("kick.wav", EmbeddedBlock(), keyedZone (100, 40));
    std::vector<uint8_t> block = threeChannels.bytes();
    block.resize (24 + 60, 0x11);
    refused.sampleBlock = block;
    group.zones.push_back (refused);
    group.zones.push_back (embeddedZone ("", sineBlock (500, 1, 441.0, rate, 0.5), keyedZone (500, 41)));
    file.groups.push_back (group);
    const std::string path = folder.file ("i.zub");
    file.write (path);
    ASSERT_EQ (mkdir (folder.file ("elsewhere").c_str(), 0755), 0);
    writeSine (folder.file ("elsewhere/kick.wav"), 800, 441.0);

    MInstrument instrument;
    ScriptedDelegate delegate;
    delegate.answer = [&] (const std::string&) { return folder.file ("elsewhere/kick.wav"); };
    instrument.setDelegate (&delegate);
    ASSERT_TRUE (instrument.loadFromFile (path));
    EXPECT_EQ (delegate.asked, (std::vector<std::string> { resolveSamplePath ("kick.wav", path) }));
    EXPECT_EQ (zoneKeys (instrument), (std::vector<int> { 40, 41 }));
    // The zone now has the 800 frames of the answered file, not the 10 of its stored block.
    EXPECT_EQ (instrument.getGroup (0)->getZone (0)->getNumFrames(), 800u);
}

// ---------------------------------------------------------------------------
// Progress and cancel

TEST (InstrumentFile, ProgressReportsEveryZoneBeforeItIsRead)
{
    TempFolder folder;
    ZubFile file = externalFile (folder, 2, 2);
    const std::string path = folder.file ("i.zub");
    file.write (path);

    MInstrument instrument;
    ScriptedDelegate delegate;
    instrument.setDelegate (&delegate);
    ASSERT_TRUE (instrument.loadFromFile (path));
    // One call per zone, before that zone's sample is read.
    ASSERT_EQ (delegate.progress.size(), 4u);
    // The fraction is zones done over total zones, so four zones report 0, 0.25, 0.5 and 0.75 and
    // never reach 1.
    const float fractions[] = { 0.0f, 0.25f, 0.5f, 0.75f };
    const char* groups[] = { "G0", "G0", "G1", "G1" };
    const char* paths[] = { "s0_0.wav", "s0_1.wav", "s1_0.wav", "s1_1.wav" };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (delegate.progress[i].fraction, fractions[i]) << i;
        EXPECT_EQ (delegate.progress[i].group, groups[i]) << i;
        // The reported path is the stored name, not the resolved one.
        EXPECT_EQ (delegate.progress[i].path, paths[i]) << i;
    }
}

TEST (InstrumentFile, CancelStopsTheLoadAndKeepsWhatWasDone)
{
    TempFolder folder;
    for (const bool embedded : { false, true })
    {
        // Both branches build two groups of two zones with keys 40 to 43, and every group is
        // stored as active.
        ZubFile file;
        if (embedded)
        {
            file = playableFile (true);
            for (int g = 0; g < 2; ++g)
            {
                ZubGroup group = playableGroup ("G" + std::to_string (g));
                group.settings.i32 (groupField::active, 1);
                for (int z = 0; z < 2; ++z)
                    group.zones.push_back (embeddedZone ("", sineBlock (1000, 1, 441.0, rate, 0.5), keyedZone (1000, 40 + 2 * g + z)));
                file.groups.push_back (group);
            }
        }
        else
        {
            file = externalFile (folder, 2, 2);
            for (auto& group : file.groups)
                group.settings.i32 (groupField::active, 1);
        }
        const std::string path = folder.file ("i.zub");
        file.write (path);

        // Measured before the instrument exists, so the final check shows that destroying it
        // releases everything it opened.
        const int before = openDescriptors();
        {
            MInstrument instrument;
            // Taken after construction, so later checks count only what a load leaves open.
            const int withInstrument = openDescriptors();
            ScriptedDelegate delegate;
            // The fourth progress call, made before the zone with key 43, answers false.
            delegate.cancelAt = 3;
            instrument.setDelegate (&delegate);
            EXPECT_FALSE (instrument.loadFromFile (path)) << embedded;
            EXPECT_EQ (delegate.progress.size(), 4u);
            // The first group was completed and keeps its activation; the second
            // holds the zone read before the cancel, but not the cancelled one.
            ASSERT_EQ (instrument.getGroupCount(), 2);
            EXPECT_EQ (zoneKeys (instrument), (std::vector<int> { 40, 41, 42 })) << embedded;
            EXPECT_EQ (instrument.getGroup (1)->getCellSize (42, 100), 1) << "the zone read before the cancel plays";
            EXPECT_TRUE (instrument.isGroupActive (instrument.getGroup (0)));
            // Group 1 was stored active but never completed. Activation happens when a group has
            // been read, so only group 0 is active and the delegate heard one groupsChanged.
            EXPECT_FALSE (instrument.isGroupActive (instrument.getGroup (1)));
            EXPECT_EQ (delegate.groupsChangedCalls, 1);
            // An external file is closed; an embedded one stays with the
            // instrument, whose zones read from it.
            EXPECT_EQ (openDescriptors(), withInstrument + (embedded ? 1 : 0)) << embedded;

            // The next load closes the old stream before it opens its own.
            delegate.cancelAt = -1;
            EXPECT_TRUE (instrument.loadFromFile (path));
            EXPECT_EQ (openDescriptors(), withInstrument + (embedded ? 1 : 0)) << embedded;
            EXPECT_EQ (zoneKeys (instrument), (std::vector<int> { 40, 41, 42, 43 })) << embedded;
        }
        // Destroying the instrument returns the descriptor count to where it began, in both modes.
        EXPECT_EQ (openDescriptors(), before) << embedded;
    }
}

TEST (InstrumentFile, ALargePictureIsReadInPiecesThatACancelStops)
{
    TempFolder folder;
    ZubFile file = playableFile();
    // Three full pieces plus 17 bytes make four reads, which leaves three progress calls between
    // them.
    file.image.assign (3 * mfile::blockReadPieceBytes + 17, 0x5a);
    file.groups.push_back (playableGroup ("G"));
    const std::string path = folder.file ("picture.zub");
    file.write (path);

    struct Row
    {
        const char* label;
        int cancelAt;           // progress call that answers false, -1 none
        bool loads;
        size_t progressCalls;   // the picture's three between its pieces, then none for the empty group
    };
    for (const Row& row : { Row { "not cancelled", -1, true, 3 }, Row { "cancelled in the picture", 1, false, 2 } })
    {
        MInstrument instrument;
        ScriptedDelegate delegate;
        delegate.cancelAt = row.cancelAt;
        instrument.setDelegate (&delegate);
        EXPECT_EQ (instrument.loadFromFile (path), row.loads) << row.label;
        EXPECT_EQ (delegate.progress.size(), row.progressCalls) << row.label;
        for (const auto& call : delegate.progress)
            EXPECT_EQ (call.fraction, 0.0f) << row.label;
        if (row.loads)
        {
            ASSERT_EQ (instrument.getBackgroundImageSize(), static_cast<int32_t> (file.image.size())) << row.label;
            EXPECT_TRUE (std::equal (file.image.begin(), file.image.end(), instrument.getBackgroundImage())) << row.label;
        }
        else
        {
            EXPECT_EQ (instrument.getBackgroundImage(), nullptr) << row.label;
            // The cancel came after the instrument was cleared, so even the default group is gone
            // and no picture is kept.
            EXPECT_EQ (instrument.getGroupCount(), 0) << row.label;
        }
    }
}

// ---------------------------------------------------------------------------
// Damaged files

namespace
{
/** A small file with everything: texts, image, names, two groups with embedded
    zones of both formats and a shared sample. A few KB, so that every
    truncation can be tried. */
ZubFile smallCompleteFile (bool embedded, const TempFolder& folder)
{
    ZubFile file = playableFile (embedded);
    // Streaming, 16-bit, 2 voices and 1024 stream frames are requested.
    file.settings = instrumentRecord (true, true, 2, 1024);
    // Active pool fields unlike the requested ones: a reader must not take them.
    file.settings.i32 (instrumentField::polyphony, 7).i32 (instrumentField::streamFrames, 7);
    file.name = "Small";
    file.vendor = "V";
    file.infoText = "i";
    file.image = { 1, 2, 3, 4, 5 };
    file.layout = "<L/>";
    file.names = { "x", "y" };
    ZubGroup first = playableGroup ("A");
    ZubGroup second = playableGroup ("B");
    second.settings.i32 (groupField::active, 1);
    if (embedded)
    {
        // Key 40 owns a 2-channel 16-bit block stored as "s". Key 41 shares it by name. Key 42
        // carries its own mono 4-byte block in the second group.
        first.zones.push_back (embeddedZone ("s", sineBlock (64, 2, 441.0, rate, 0.5, 2), keyedZone (64, 40)));
        first.zones.push_back (sharingZone ("s", keyedZone (64, 41)));
        second.zones.push_back (embeddedZone ("", sineBlock (50, 1, 441.0, rate, 0.5, 4), keyedZone (50, 42)));
    }
    else
    {
        writeSine (folder.file ("a.wav"), 64, 441.0, 0.5, 2);
        writeSine (folder.file ("b.wav"), 50, 441.0);
        // In the external form, two zones use the same a.wav, mirroring the shared sample of the
        // embedded form.
        first.zones.push_back (externalZone ("a.wav", keyedZone (64, 40)));
        first.zones.push_back (externalZone ("a.wav", keyedZone (64, 41)));
        second.zones.push_back (externalZone ("b.wav", keyedZone (50, 42)));
    }
    file.groups = { first, second };
    return file;
}
} // namespace

TEST (InstrumentFile, EveryTruncationOfAValidFileFails)
{
    TempFolder folder;
    const std::string path = folder.file ("cut.zub");
    for (const bool embedded : { true, false })
    {
        const std::vector<uint8_t> whole = smallCompleteFile (embedded, folder).bytes();
        // Kept small because the loop below reloads the file once for every possible length.
        ASSERT_LT (whole.size(), 8000u);

        // One instrument serves every cut, so each failed load starts from whatever the previous
        // one left.
        MInstrument instrument;
        ScriptedDelegate delegate;
        instrument.setDelegate (&delegate);
        writeFile (path, whole);
        ASSERT_TRUE (instrument.loadFromFile (path)) << embedded;
        ASSERT_EQ (zoneKeys (instrument), (std::vector<int> { 40, 41, 42 })) << embedded;

        const int descriptors = openDescriptors();
        // Every length from 0 up to one byte short of the whole file must fail, whether it cuts a
        // count, a string, a record or sample data.
        for (size_t length = 0; length < whole.size(); ++length)
        {
            writeFile (path, std::vector<uint8_t> (whole.begin(), whole.begin() + static_cast<long> (length)));
            ASSERT_FALSE (instrument.loadFromFile (path)) << "embedded " << embedded << ", length " << length;
            // The pool in force matches the active fields of the record.
            ASSERT_EQ (instrument.getVoiceCount(), instrument.settings.polyphony) << length;
            ASSERT_EQ (instrument.getPoolStreamFrames(), instrument.settings.streamFrames) << length;
            // At most one more descriptor than after the full load, which allows for an embedded
            // stream kept open.
            ASSERT_LE (openDescriptors(), descriptors + 1) << length;
        }
        // A record cut short is never reported as a missing sample, so the delegate is never
        // asked.
        EXPECT_TRUE (delegate.asked.empty()) << "truncated records never ask for samples";
    }
}

TEST (InstrumentFile, AFileCutInsideASamplePathAsksForNothing)
{
    // The zone count fits what remains, but the path runs into the end of the
    // file: that is a truncated file, not a missing sample.
    TempFolder folder;
    ZubFile file = playableFile();
    ZubGroup group = playableGroup ("G");
    // The stored path is 1004 bytes long, and the cut falls 700 bytes into it.
    group.zones.push_back (externalZone (std::string (1000, 'p') + ".wav", zoneRecord (100)));
    file.groups.push_back (group);
    const ZubImage image = file.build();
    const std::string path = folder.file ("cut.zub");
    writeFile (path, std::vector<uint8_t> (image.bytes.begin(), image.bytes.begin() + static_cast<long> (image.at ("group0.zone0.path") + 700)));

    MInstrument instrument;
    ScriptedDelegate delegate;
    instrument.setDelegate (&delegate);
    EXPECT_FALSE (instrument.loadFromFile (path));
    // Reading the path runs into end of file, and the loader treats that as damage rather than a
    // missing sample to search for.
    EXPECT_TRUE (delegate.asked.empty());
    // No progress either, which shows a zone's path is read before its progress call.
    EXPECT_TRUE (delegate.progress.empty());
}

TEST (InstrumentFile, MalformedCountsAndSizesFailCleanly)
{
    TempFolder folder;
    const std::string path = folder.file ("bad.zub");
    const int32_t most = std::numeric_limits<int32_t>::max();
    const int32_t least = std::numeric_limits<int32_t>::min();
    struct Row
    {
        const char* label;
        std::function<void (ZubFile&)> damage;
        bool loads;
        std::function<void (const MInstrument&)> check;
    };
    // A count beyond what remains fails, even when it equals the whole file size. A negative count
    // means none and loads. A group count of 3 with two groups stored fails on the absent third.
    const std::vector<Row> rows = {
        { "image count beyond the file", [&] (ZubFile& f) { f.imageCount = most; }, false, {} },
        { "image count one past the file", [&] (ZubFile& f) { f.imageCount = static_cast<int32_t> (f.bytes().size()); }, false, {} },
        { "negative image count: no image", [&] (ZubFile& f) { f.image.clear(); f.imageCount = -5; }, true,
          [] (const MInstrument& i) { EXPECT_EQ (i.getBackgroundImageSize(), 0); EXPECT_EQ (i.getBackgroundImage(), nullptr); } },
        { "least image count: no image", [&] (ZubFile& f) { f.image.clear(); f.imageCount = least; }, true, {} },
        { "name count 2^31-1", [&] (ZubFile& f) { f.nameCount = most; }, false,
          [] (const MInstrument& i) { EXPECT_TRUE (i.libraryNames.empty()); } },
        { "negative name count: no names", [&] (ZubFile& f) { f.names.clear(); f.nameCount = -1; }, true,
          [] (const MInstrument& i) { EXPECT_TRUE (i.libraryNames.empty()); } },
        { "group count 2^31-1", [&] (ZubFile& f) { f.groupCount = most; }, false,
          [] (const MInstrument& i) { EXPECT_EQ (i.getGroupCount(), 0); } },
        { "group count one more than stored", [&] (ZubFile& f) { f.groupCount = 3; }, false, {} },
        { "negative group count: no groups", [&] (ZubFile& f) { f.groups.clear(); f.groupCount = least; }, true,
          [] (const MInstrument& i) { EXPECT_EQ (i.getGroupCount(), 0); } },
        { "zone count 2^31-1", [&] (ZubFile& f) { f.groups[0].zoneCount = most; }, false,
          [] (const MInstrument& i) { EXPECT_EQ (i.getGroup (0)->getZoneCount(), 0); } },
        { "negative zone count: no zones", [&] (ZubFile& f) { f.groups[0].zones.clear(); f.groups[0].zoneCount = -7; }, true,
          [] (const MInstrument& i) { EXPECT_EQ (zoneKeys (i), (std::vector<int> { 42 })); } },
        { "a layout without NUL swallows the counts after it", [&] (ZubFile& f) {
              // 3000 bytes with no NUL: the layout read consumes 1024 and the following counts are
              // taken from 'L' bytes, so the load fails.
              f.layout = std::string (3000, 'L'); f.layout.terminated = false; f.names.clear();
              f.groups.clear(); }, false, {} },
        // The name takes 1024 bytes, the record starts 76 bytes early and the
        // zone count is read from the record's reserved zeros: a group of no zones.
        { "a group name without NUL runs into its record", [&] (ZubFile& f) {
              // 1100 - 1024 leaves 76 name bytes, which are read as the start of the group's
              // record. The zone count comes from reserved zeros, so group B loads with no zones.
              f.groups[1].name = std::string (1100, 'g'); f.groups[1].name.terminated = false; }, true,
          [] (const MInstrument& i) {
              ASSERT_EQ (i.getGroupCount(), 2);
              EXPECT_EQ (i.getGroup (1)->name, std::string (1023, 'g'));
              EXPECT_EQ (i.getGroup (1)->getZoneCount(), 0);
              // Group A is untouched, so keys 40 and 41 remain.
              EXPECT_EQ (zoneKeys (i), (std::vector<int> { 40, 41 })); } },
    };
    // Every damage row is tried with embedded and with external samples.
    for (const bool embedded : { true, false })
        for (const auto& row : rows)
        {
            ZubFile file = smallCompleteFile (embedded, folder);
            row.damage (file);
            file.write (path);
            MInstrument instrument;
            ScriptedDelegate delegate;
            instrument.setDelegate (&delegate);
            EXPECT_EQ (instrument.loadFromFile (path), row.loads) << row.label << (embedded ? ", embedded" : "");
            if (row.check)
                row.check (instrument);
            // Whatever the outcome, the voice pool in force agrees with the polyphony in the
            // settings.
            EXPECT_EQ (instrument.getVoiceCount(), instrument.settings.polyphony) << row.label;
        }
}

TEST (InstrumentFile, PoolValuesFromTheFileAreClampedBeforeThePoolIsBuilt)
{
    TempFolder folder;
    const std::string path = folder.file ("pool.zub");
    writeSine (folder.file ("a.wav"), 5000, 441.0);
    struct Row
    {
        int32_t polyphony;
        int32_t streamFrames;
        bool streaming;
        bool sixteenBit;
        int voices;
        int frames;
    };
    // Polyphony is clamped to between 1 and 256 voices. Stream frames are clamped to between
    // mlimits::minStreamFrames and mlimits::maxStreamFrames, so 0 and -1 become the minimum.
    const Row rows[] = {
        { 0, 44100, true, true, 1, 44100 },
        { -3, 44100, false, true, 1, 44100 },
        { 100000, 44100, false, false, 256, 44100 },
        { std::numeric_limits<int32_t>::min(), 0, false, true, 1, mlimits::minStreamFrames },
        { 2, -1, true, false, 2, mlimits::minStreamFrames },
        { 2, mlimits::minStreamFrames - 1, true, true, 2, mlimits::minStreamFrames },
        { 1, std::numeric_limits<int32_t>::max(), true, true, 1, mlimits::maxStreamFrames },
        { 3, 5000, true, false, 3, 5000 },
    };
    for (const auto& row : rows)
    {
        ZubFile file = playableFile();
        file.settings = instrumentRecord (row.streaming, row.sixteenBit, row.polyphony, row.streamFrames);
        // The active fields of the stored record are not what the pool takes.
        file.settings.i32 (instrumentField::polyphony, 7).i32 (instrumentField::streamFrames, 7);
        ZubGroup group = playableGroup ("G");
        group.zones.push_back (externalZone ("a.wav", zoneRecord (5000)));
        file.groups.push_back (group);
        file.write (path);

        MInstrument instrument;
        ASSERT_TRUE (instrument.loadFromFile (path)) << row.polyphony;
        EXPECT_EQ (instrument.getVoiceCount(), row.voices) << row.polyphony;
        EXPECT_EQ (instrument.settings.polyphony, row.voices) << row.polyphony;
        EXPECT_EQ (instrument.settings.streamFrames, row.frames) << row.streamFrames;
        EXPECT_EQ (instrument.isPoolStreaming(), row.streaming);
        EXPECT_EQ (instrument.isPoolSixteenBit(), row.sixteenBit);
        const MZone* zone = instrument.getGroup (0)->getZone (0);
        ASSERT_NE (zone, nullptr);
        // Each zone takes its stream length and format from the pool, not from its own record.
        EXPECT_EQ (zone->getStreamFrames(), row.frames) << "zones take the pool's values";
        EXPECT_EQ (zone->isStreaming(), row.streaming);
        EXPECT_EQ (zone->isSixteenBit(), row.sixteenBit);
    }
    // The stream budget bounds the frames of a large pool.
    EXPECT_EQ (mlimits::streamFramesWithinBudget (256, 1048576, false), 131072);
    EXPECT_EQ (mlimits::streamFramesWithinBudget (256, 1048576, true), 262144);
    EXPECT_EQ (mlimits::streamFramesWithinBudget (1, mlimits::maxStreamFrames, false), mlimits::maxStreamFrames);
}

TEST (InstrumentFile, AFileRefusedAtItsHeadLeavesTheInstrumentAsItWas)
{
    TempFolder folder;
    const std::string path = folder.file ("i.zub");
    ZubFile file = externalFile (folder, 1, 2);
    file.name = "Kept";
    file.settings.u32 (instrumentField::backgroundColour, 0xff445566u);
    file.write (path);

    ZubFile other = playableFile();
    other.groups.push_back (playableGroup ("G"));
    const ZubImage image = other.build();
    // Writes the bytes into the temp folder and returns their path, for use in the rows.
    auto written = [&] (const std::string& name, const std::vector<uint8_t>& bytes) {
        writeFile (folder.file (name), bytes);
        return folder.file (name);
    };
    auto withVersion = [&] (int32_t version) {
        ZubFile f = other;
        f.version = version;
        return f.bytes();
    };
    // badMagic is the valid image with its fourth magic byte replaced.
    auto badMagic = image.bytes;
    badMagic[3] = 'X';
    // A folder with an instrument file's name, which must be refused as if absent.
    ASSERT_EQ (mkdir (folder.file ("folder.zub").c_str(), 0755), 0);

    struct Row
    {
        const char* label;
        std::string path;
        MInstrument::LoadResult result;
    };
    // Every failure up to and including the version check is refused and keeps the old instrument.
    // The 9-byte cut gets past the head, clears the instrument and then fails.
    const std::vector<Row> rows = {
        { "no such file", folder.file ("none.zub"), MInstrument::LoadResult::refused },
        { "empty path", std::string(), MInstrument::LoadResult::refused },
        { "path with a NUL", std::string ("a\0b", 3), MInstrument::LoadResult::refused },
        { "a folder", folder.file ("folder.zub"), MInstrument::LoadResult::refused },
        { "empty file", written ("empty.zub", {}), MInstrument::LoadResult::refused },
        { "magic only", written ("magic.zub", { 'Z', 'U', 'B', ' ', 1 }), MInstrument::LoadResult::refused },
        { "wrong magic", written ("magic2.zub", badMagic), MInstrument::LoadResult::refused },
        { "version 199", written ("old.zub", withVersion (199)), MInstrument::LoadResult::refused },
        // Past its head a file that ends early has already replaced the instrument.
        { "cut after the head", written ("cut.zub", std::vector<uint8_t> (image.bytes.begin(), image.bytes.begin() + 9)),
          MInstrument::LoadResult::failed },
    };
    for (const auto& row : rows)
    {
        MInstrument instrument;
        // Each row starts from a freshly loaded instrument named "Kept" with keys 40 and 41.
        ASSERT_TRUE (instrument.loadFromFile (path));
        // loadInstrumentFile reports refused and failed as separate results, where loadFromFile
        // returns only a bool.
        EXPECT_EQ (instrument.loadInstrumentFile (row.path), row.result) << row.label;
        const bool kept = row.result == MInstrument::LoadResult::refused;
        EXPECT_EQ (instrument.name == "Kept", kept) << row.label;
        EXPECT_EQ (zoneKeys (instrument), (kept ? std::vector<int> { 40, 41 } : std::vector<int> {})) << row.label;
        // probeFile accepts exactly the files that get past the head, which are the rows whose
        // load replaces the instrument.
        EXPECT_EQ (MInstrument::probeFile (row.path).accepted, ! kept) << row.label;
    }
    // probeFile also returns the colour stored in a valid file's settings.
    EXPECT_EQ (MInstrument::probeFile (path).colour, 0xff445566u);
}
