// SPDX-License-Identifier: GPL-3.0-or-later
// The state chunk a host keeps in its project: its bytes, what a restore brings
// back, and chunks that are short, corrupt or lie about their counts.
#include "tests/processor/ProcessorRig.h"

#include "engine/MGroup.h"
#include "processor/PluginStateChunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <limits>

using namespace testsupport;

namespace
{
// The chunk's layout, written out here: path and NUL, then at n the 592-byte
// settings record, at n + 592 the group count, at n + 596 the current group,
// at n + 600 the 580-byte group records.
constexpr size_t settingsSize = 592, groupSize = 580;
// These offsets are relative to n, the first byte after the path's NUL. countAt equals
// settingsSize, and groupsAt adds the two 4-byte counts. For a 20-byte path, n is 21: the group
// count sits at 613, the current group at 617, and group j at 621 + 580·j.
constexpr size_t countAt = 592, currentAt = 596, groupsAt = 600;

// memcpy copies 4 bytes in the machine's byte order with no alignment needs. The caller must keep
// at + 4 within the vector.
void putI32 (std::vector<uint8_t>& bytes, size_t at, int32_t value) { std::memcpy (bytes.data() + at, &value, 4); }
void putF32 (std::vector<uint8_t>& bytes, size_t at, float value) { std::memcpy (bytes.data() + at, &value, 4); }
int32_t getI32 (const std::vector<uint8_t>& bytes, size_t at)
{
    int32_t value;
    std::memcpy (&value, bytes.data() + at, 4);
    return value;
}
// Reads within a raw record. The vector overload above is chosen for chunks held as vectors, and
// this one for pointers into them.
float getF32 (const void* record, size_t at)
{
    float value;
    std::memcpy (&value, static_cast<const uint8_t*> (record) + at, 4);
    return value;
}
int32_t getI32 (const void* record, size_t at)
{
    int32_t value;
    std::memcpy (&value, static_cast<const uint8_t*> (record) + at, 4);
    return value;
}

// The names come back in the engine's active-group order, so comparisons with a vector check order
// as well as membership.
std::vector<std::string> activeGroupNames (const MInstrument& engine)
{
    std::vector<std::string> names;
    for (int i = 0; i < engine.getActiveGroupCount(); ++i)
        names.push_back (engine.getActiveGroup (i)->name);
    return names;
}

/** A processor with a three-group instrument loaded: groups 1 and 3 active. */
struct ThreeGroups
{
    ProcessorRig rig;
    std::string path;
    CKelvo* processor = nullptr;
    bool loaded = false;

    ThreeGroups()
    {
        // Group index 1 is inactive, and 0 and 2 are active. With the one-based group names, the
        // active set reads "Group 1", "Group 3".
        path = rig.writeInstrument ("lib/three.zub", embeddedInstrument ("Three", 3, [] (int index, ZubRecord& group) {
            group.i32 (groupField::active, index != 1 ? 1 : 0);
        }));
        // The library is stored before make() so that the constructor's scan loads three.zub.
        // loaded is false if that takes longer than the wait's limit, and each test asserts on it.
        rig.storeInstrumentsFolder (rig.folder.file ("lib"));
        processor = &rig.make();
        loaded = rig.waitLoaded (path);
    }
};
} // namespace

TEST (ProcessorState, ChunkBytesFollowTheLayout)
{
    ThreeGroups fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    p.engine.setCurrentGroup (1);
    p.engine.settings.volume = -7.5f;

    const auto chunk = stateOf (p);
    const size_t n = fixture.path.size() + 1;
    // For three groups the chunk is n + 600 + 1740, that is n + 2340 bytes.
    ASSERT_EQ (chunk.size(), n + groupsAt + 3 * groupSize);
    // The path is stored as its bytes only; its NUL is the single byte at n − 1.
    EXPECT_EQ (std::string (chunk.begin(), chunk.begin() + static_cast<long> (n - 1)), fixture.path);
    EXPECT_EQ (chunk[n - 1], 0);
    // The settings record is the engine's settings object byte for byte, including padding and
    // reserved words.
    EXPECT_EQ (std::memcmp (chunk.data() + n, &p.engine.settings, settingsSize), 0);
    EXPECT_EQ (getF32 (chunk.data() + n, instrumentField::volume), -7.5f);
    EXPECT_EQ (getI32 (chunk, n + countAt), 3);
    EXPECT_EQ (getI32 (chunk, n + currentAt), 1);
    for (int j = 0; j < 3; ++j)
    {
        const auto* record = chunk.data() + n + groupsAt + static_cast<size_t> (j) * groupSize;
        EXPECT_EQ (std::memcmp (record, &p.engine.getGroup (j)->settings, groupSize), 0) << "group " << j;
        EXPECT_EQ (getI32 (record, groupField::active), j != 1 ? 1 : 0) << "group " << j;
    }
}

TEST (ProcessorState, WithoutAnInstrumentTheChunkNamesNoneAndRestoresNothing)
{
    ProcessorRig rig;
    CKelvo& p = rig.make();
    const auto chunk = stateOf (p);
    const auto groups = static_cast<size_t> (p.engine.getGroupCount());
    // With no instrument the path is empty, so the chunk begins with its NUL and n is 1.
    EXPECT_EQ (chunk.size(), 1 + groupsAt + groupSize * groups);
    EXPECT_EQ (chunk[0], 0);

    const auto before = std::vector<uint8_t> (reinterpret_cast<const uint8_t*> (&p.engine.settings),
                                              reinterpret_cast<const uint8_t*> (&p.engine.settings) + settingsSize);
    auto changed = chunk;
    // The volume sits at offset 1 + its field offset because n is 1 here.
    putF32 (changed, 1 + instrumentField::volume, -30.0f);
    restore (p, changed);
    EXPECT_TRUE (p.isLoadPoolIdle());
    // An empty path queues no load or restore, so the changed volume never reaches the engine.
    EXPECT_TRUE (p.getPendingInstrumentPath().isEmpty());
    EXPECT_EQ (std::memcmp (before.data(), &p.engine.settings, settingsSize), 0);
}

TEST (ProcessorState, RestoreBringsBackGroupsActiveSetAndCurrentGroup)
{
    ThreeGroups fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    p.engine.setCurrentGroup (1);
    p.engine.getGroup (2)->settings.level = -9.0f;
    const auto saved = stateOf (p);
    ASSERT_EQ (activeGroupNames (p.engine), (std::vector<std::string> { "Group 1", "Group 3" }));

    // The user changes things, then the host restores its project.
    p.engine.clearActiveGroups();
    // Of the three groups, only the one at index 1 stays active, the reverse of what was saved.
    p.engine.activateGroup (p.engine.getGroup (1));
    p.engine.setCurrentGroup (0);
    p.engine.getGroup (2)->settings.level = 0.0f;

    restore (p, saved);
    ASSERT_TRUE (fixture.rig.waitIdle());
    EXPECT_EQ (p.engine.getCurrentGroupIndex(), 1);
    EXPECT_EQ (activeGroupNames (p.engine), (std::vector<std::string> { "Group 1", "Group 3" }));
    // Group 1 (index 1) is active again as its record says, and that record's active flag is 0
    // once more.
    EXPECT_EQ (p.engine.getGroup (1)->settings.active, 0);
    EXPECT_EQ (p.engine.getGroup (2)->settings.level, -9.0f);
    // The chunk taken after the restore matches the saved one byte for byte, records and current
    // group included.
    EXPECT_EQ (stateOf (p), saved);
}

TEST (ProcessorState, RestoreLeavesPoolColourClipAndReverbSendToTheFile)
{
    ThreeGroups fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    const auto saved = stateOf (p);
    const size_t n = fixture.path.size() + 1;
    // Polyphony is among the fields left to the file, so the voice count before the restore must
    // still hold afterwards.
    const int voices = p.engine.getVoiceCount();

    struct Field
    {
        const char* name;
        size_t offset;
        bool isFloat;
        bool restored;
    };
    namespace f = instrumentField;
    // Each row gives a field of the settings record, whether it is a float, and whether a restore
    // takes the chunk's value (true) or keeps the file's (false). The reserved words at 88, 192
    // and 588 are kept.
    const Field fields[] = {
        { "streamFrames", f::streamFrames, false, false }, { "requestedStreamFrames", f::requestedStreamFrames, false, false },
        { "sixteenBit", f::sixteenBit, false, false }, { "requestedSixteenBit", f::requestedSixteenBit, false, false },
        { "diskStreaming", f::diskStreaming, false, false }, { "requestedDiskStreaming", f::requestedDiskStreaming, false, false },
        { "polyphony", f::polyphony, false, false }, { "requestedPolyphony", f::requestedPolyphony, false, false },
        { "interpolation", f::interpolation, false, true }, { "velocityCurve", f::velocityCurve, false, true },
        { "voiceMode", f::voiceMode, false, true }, { "glideTime", f::glideTime, true, true },
        { "volume", f::volume, true, true }, { "pan", f::pan, true, true },
        { "lfoShape", f::lfoShape, false, true }, { "lfoTarget", f::lfoTarget, false, true },
        { "modSource", f::modSource, false, true }, { "lfoRate", f::lfoRate, true, true },
        { "lfoDepth", f::lfoDepth, true, true }, { "reverbSend", f::reverbSend, true, false },
        { "velocityMinDb", f::velocityMinDb, false, true }, { "velocityOffsetDb", f::velocityOffsetDb, false, true },
        { "reserved 88", 88, false, false }, { "filterMode", f::filterMode, false, true },
        { "filterCutoff", f::filterCutoff, true, true }, { "backgroundColour", f::backgroundColour, false, false },
        { "clipOutput", f::clipOutput, false, false }, { "distortionEnable", f::distortionEnable, false, true },
        { "distortionDrive", f::distortionDrive, true, true }, { "distortionGain", f::distortionGain, true, true },
        { "distortionMix", f::distortionMix, true, true }, { "fixedVelocity", f::fixedVelocity, false, true },
        { "cabinetEnable", f::cabinetEnable, false, true }, { "delayDivisionRight", f::delayDivisionRight, false, true },
        { "delayEnable", f::delayEnable, false, true }, { "delayTime", f::delayTime, true, true },
        { "delayDivisionLeft", f::delayDivisionLeft, false, true }, { "delayFeedback", f::delayFeedback, true, true },
        { "delayMix", f::delayMix, true, true }, { "chorusEnable", f::chorusEnable, false, true },
        { "chorusFrequency", f::chorusFrequency, true, true }, { "chorusMod", f::chorusMod, true, true },
        { "chorusMix", f::chorusMix, true, true }, { "reverbEnable", f::reverbEnable, false, true },
        { "reverbSize", f::reverbSize, true, true }, { "reverbDamping", f::reverbDamping, true, true },
        { "reverbWidth", f::reverbWidth, true, true }, { "reverbMix", f::reverbMix, true, true },
        { "reserved 192", 192, false, false }, { "reserved 588", 588, false, false },
    };

    auto changed = saved;
    for (const auto& field : fields)
    {
        // Every field gets a value different from the saved one (floats +0.25, integers +1), so a
        // field taken from the chunk cannot look unchanged.
        if (field.isFloat)
            putF32 (changed, n + field.offset, getF32 (saved.data() + n, field.offset) + 0.25f);
        else
            putI32 (changed, n + field.offset, getI32 (saved.data() + n, field.offset) + 1);
    }
    restore (p, changed);
    ASSERT_TRUE (fixture.rig.waitIdle());

    for (const auto& field : fields)
    {
        // The 4 bytes at the field's offset are compared with the saved ones: unchanged means the
        // restore kept the file's value.
        const bool same = std::memcmp (reinterpret_cast<const uint8_t*> (&p.engine.settings) + field.offset,
                                       saved.data() + n + field.offset, 4) == 0;
        EXPECT_EQ (same, ! field.restored) << field.name;
    }
    EXPECT_EQ (p.engine.getVoiceCount(), voices);
}

TEST (ProcessorState, MalformedChunksRestoreOnlyWhatIsWhole)
{
    struct Row
    {
        const char* label;
        std::function<void (std::vector<uint8_t>& chunk, size_t n)> damage;
        bool loads;
        bool settings;
        bool groups;
        // −1 is expected when the saved current group lies outside the loaded groups.
        int currentGroup;   // expected afterwards
    };
    // The saved chunk asks for volume -6 dB, group 1 at -3 dB and group 2 current;
    // the file has 0 dB, 0 dB and group 1 current.
    const Row rows[] = {
        { "intact", [] (auto&, size_t) {}, true, true, true, 1 },
        { "path only", [] (auto& c, size_t n) { c.resize (n); }, true, false, false, 0 },
        { "short settings", [] (auto& c, size_t n) { c.resize (n + 100); }, true, false, false, 0 },
        { "settings without counts", [] (auto& c, size_t n) { c.resize (n + settingsSize + 6); }, true, true, false, 0 },
        { "negative group count", [] (auto& c, size_t n) { putI32 (c, n + countAt, -1); }, true, true, false, 0 },
        { "count beyond the bytes", [] (auto& c, size_t n) { putI32 (c, n + countAt, 0x7fffffff); }, true, true, false, 0 },
        { "last record cut", [] (auto& c, size_t) { c.resize (c.size() - 1); }, true, true, false, 0 },
        { "other group count", [] (auto& c, size_t n) { putI32 (c, n + countAt, 2); }, true, true, false, 0 },
        { "current group too large", [] (auto& c, size_t n) { putI32 (c, n + currentAt, 3); }, true, true, true, -1 },
        { "current group negative", [] (auto& c, size_t n) { putI32 (c, n + currentAt, -7); }, true, true, true, -1 },
        { "no NUL at all", [] (auto& c, size_t n) { c.resize (n - 1); }, false, false, false, 0 },
        { "empty path", [] (auto& c, size_t n) { c.erase (c.begin(), c.begin() + static_cast<long> (n - 1)); }, false, false, false, 0 },
        { "path not UTF-8", [] (auto& c, size_t) { c[1] = 0xff; }, false, false, false, 0 },
    };

    // Each row builds its own source and target, so no row sees another's loads, settings or
    // queued work.
    for (const auto& row : rows)
    {
        // The chunk is saved by one processor and restored into a fresh one.
        ThreeGroups source;
        ASSERT_TRUE (source.loaded) << row.label;
        source.processor->engine.settings.volume = -6.0f;
        source.processor->engine.getGroup (0)->settings.level = -3.0f;
        // Index 1 is the second group, so an intact restore expects current group 1.
        source.processor->engine.setCurrentGroup (1);
        auto chunk = stateOf (*source.processor);
        // The source processor is destroyed before the damage, leaving only the target to restore.
        source.rig.processor.reset();
        // n points just past the path's NUL. For example, "settings without counts" keeps 6 bytes
        // after the record, which is the whole group count but only half the current group, so the
        // settings apply and the groups do not.
        row.damage (chunk, source.path.size() + 1);

        // The target knows a different library, so a restore must load by path.
        ProcessorRig target;
        CKelvo& p = target.make();
        restore (p, chunk);
        ASSERT_TRUE (target.waitIdle()) << row.label;
        EXPECT_EQ (p.getCurrentInstrumentPath() == juce::String (source.path), row.loads) << row.label;
        if (! row.loads)
            continue;
        // The target was made with no stored library, so a loaded path is found in none and its
        // index is −1.
        EXPECT_EQ (p.getCurrentInstrumentIndex(), -1) << row.label;   // not in this library
        EXPECT_EQ (p.engine.settings.volume == -6.0f, row.settings) << row.label;
        EXPECT_EQ (p.engine.getGroup (0)->settings.level == -3.0f, row.groups) << row.label;
        EXPECT_EQ (p.engine.getCurrentGroupIndex(), row.currentGroup) << row.label;
        // However the chunk was damaged, the loaded file's three groups are all there.
        EXPECT_EQ (p.engine.getGroupCount(), 3) << row.label;
    }
}

TEST (ProcessorState, LongPathsAreCutAtAWholeCharacter)
{
    struct Row
    {
        const char* label;
        std::string character;
        size_t count;
        // The stored path is at most 4095 bytes. For three-byte characters, the 4094 bytes after
        // "/" hold 1364 whole characters (4092 bytes), giving 4093; ASCII simply stops at 4095.
        size_t storedBytes;   // "/" and the whole characters that fit 4095 bytes
    };
    const Row rows[] = {
        { "ASCII", "a", 5000, 4095 },
        { "two-byte", "\xc3\xa9", 2500, 1 + 2 * 2047 },
        { "three-byte", "\xe2\x82\xac", 1400, 1 + 3 * 1364 },
        { "four-byte", "\xf0\x9f\x8e\xb9", 1100, 1 + 4 * 1023 },
        { "short enough", "\xc3\xa9", 10, 21 },
    };
    for (const auto& row : rows)
    {
        std::string path = "/";
        for (size_t i = 0; i < row.count; ++i)
            path += row.character;
        // There are no group records and the current group is −1, so the chunk is the path, its
        // NUL and the 600 bytes of settings and counts.
        const auto chunk = PluginStateChunk::write (path, MInstrumentSettings {}, {}, -1);
        // The first NUL ends the stored path; the settings after it may contain more zeros.
        const auto nul = std::find (chunk.begin(), chunk.end(), uint8_t { 0 });
        ASSERT_NE (nul, chunk.end()) << row.label;
        const std::string stored (chunk.begin(), nul);
        EXPECT_EQ (stored.size(), row.storedBytes) << row.label;
        EXPECT_TRUE (isValidUtf8 (stored.data(), stored.size())) << row.label;
        // The stored bytes must be a prefix of the path, and whole characters only, since the line
        // before checks the UTF-8.
        EXPECT_EQ (stored, path.substr (0, stored.size())) << row.label;
        EXPECT_EQ (chunk.size(), stored.size() + 1 + groupsAt) << row.label;
    }
}

TEST (ProcessorState, HostGetsTheRequestedStateWhileItIsOnItsWay)
{
    ThreeGroups fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    auto chunk = stateOf (p);
    putF32 (chunk, fixture.path.size() + 1 + instrumentField::volume, -11.0f);

    restore (p, chunk);
    // A save taken before the queued restore has run still gives back the requested chunk, not the
    // engine's current records.
    EXPECT_EQ (stateOf (p), chunk);   // queued, perhaps not applied yet
    ASSERT_TRUE (fixture.rig.waitIdle());
    EXPECT_EQ (stateOf (p), chunk);
    EXPECT_EQ (p.engine.settings.volume, -11.0f);
}

namespace
{
/** The chunk of one processor's three-group instrument with volume -6 dB,
    group 1 at -9 dB and group 2 current, saved for the path given: what a
    host's project holds. */
std::vector<uint8_t> projectChunk (const std::string& path)
{
    ThreeGroups source;
    EXPECT_TRUE (source.loaded);
    source.processor->engine.settings.volume = -6.0f;
    source.processor->engine.getGroup (0)->settings.level = -9.0f;
    source.processor->engine.setCurrentGroup (1);
    const auto saved = stateOf (*source.processor);
    // The source chunk's bytes from its path's end onward, its NUL included, follow the new path.
    // The result names path but carries the source's records.
    std::vector<uint8_t> chunk (path.begin(), path.end());
    chunk.insert (chunk.end(), saved.begin() + static_cast<long> (source.path.size()), saved.end());
    return chunk;
}

/** Ways the project's instrument cannot be loaded, made at path. */
struct Unloadable
{
    const char* label;
    std::function<void (const std::string& path)> make;
};
// Three failures: no file at all, an eight-byte file refused at its head, and a three-group file
// cut off at the offset of group 1's name.
const Unloadable unloadable[] = {
    { "file gone", [] (const std::string&) {} },
    { "file refused at its head", [] (const std::string& path) { writeFile (path, { 'R', 'I', 'F', 'F', 0, 0, 0, 0 }); } },
    { "file that ends inside its groups",
      [] (const std::string& path) {
          const auto image = embeddedInstrument ("Cut", 3).build();
          writeFile (path, std::vector<uint8_t> (image.bytes.begin(), image.bytes.begin() + static_cast<long> (image.at ("group1.name"))));
      } },
};
} // namespace

TEST (ProcessorState, AProjectWhoseInstrumentCannotLoadIsGivenBackAsItCame)
{
    for (const auto& row : unloadable)
    {
        ProcessorRig rig;
        const auto a = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A", 3));
        rig.storeInstrumentsFolder (rig.folder.file ("lib"));
        const auto moved = rig.folder.file ("moved/three.zub");
        rig.makeFolder ("moved");
        // The folder exists, but what sits at the path depends on the row.
        row.make (moved);
        const auto project = projectChunk (moved);

        CKelvo& p = rig.make();
        // The constructor's scan loads a.zub first, so a failed restore has a loaded instrument to
        // leave behind.
        ASSERT_TRUE (rig.waitLoaded (a)) << row.label;
        restore (p, project);
        EXPECT_EQ (stateOf (p), project) << row.label;
        ASSERT_TRUE (rig.waitIdle()) << row.label;
        // This gives posted failure work, such as telling the user, its turn on the message
        // thread.
        pumpFor (20);
        // Saved again, the project loses nothing; and the user is told.
        EXPECT_EQ (stateOf (p), project) << row.label;
        EXPECT_FALSE (p.lastLoadSucceeded.load()) << row.label;
        // The failure text names the project's path exactly as it was given.
        EXPECT_EQ (p.getLastLoadFailure(), "Unable to load this instrument: " + juce::String (moved)) << row.label;
        restore (p, project);   // hosts may send a project's state twice
        ASSERT_TRUE (rig.waitIdle()) << row.label;
        EXPECT_EQ (stateOf (p), project) << row.label;

        // Once the instrument is there again, choosing it loads it with the
        // project's settings; choosing another gives the host that one.
        ThreeGroups restored;
        ASSERT_TRUE (restored.loaded) << row.label;
        std::filesystem::copy_file (restored.path, moved, std::filesystem::copy_options::overwrite_existing);
        // Index −1 loads by path, outside the library. The project's pending settings are then
        // applied to this load.
        p.loadInstrument (-1, moved, {}, false);   // the window's file chooser
        ASSERT_TRUE (rig.waitLoaded (moved)) << row.label;
        EXPECT_TRUE (p.lastLoadSucceeded.load()) << row.label;
        EXPECT_EQ (p.engine.getGroupCount(), 3) << row.label;
        EXPECT_EQ (p.engine.settings.volume, -6.0f) << row.label;
        EXPECT_EQ (p.engine.getGroup (0)->settings.level, -9.0f) << row.label;
        // Once loaded, the instrument gives back the project's chunk unchanged, since the copied
        // file is the very instrument the records were taken from.
        EXPECT_EQ (stateOf (p), project) << row.label;
        // Program 0 is a.zub, the library's only entry. After the switch, the chunk starts with
        // a's path instead of the project's.
        p.setCurrentProgram (0);
        ASSERT_TRUE (rig.waitLoaded (a)) << row.label;
        const auto chunk = stateOf (p);
        EXPECT_EQ (std::string (chunk.begin(), chunk.begin() + static_cast<long> (a.size())), a) << row.label;
    }
}

TEST (ProcessorState, ARestoreAppliesOnlyToTheInstrumentItNames)
{
    for (const auto& row : unloadable)
    {
        ProcessorRig rig;
        const auto a = rig.writeInstrument ("lib/a.zub", embeddedInstrument ("A", 3));
        rig.storeInstrumentsFolder (rig.folder.file ("lib"));
        const auto missing = rig.folder.file ("elsewhere/three.zub");
        rig.makeFolder ("elsewhere");
        row.make (missing);
        const auto project = projectChunk (missing);

        CKelvo& p = rig.make();
        ASSERT_TRUE (rig.waitLoaded (a)) << row.label;
        const auto before = std::vector<uint8_t> (reinterpret_cast<const uint8_t*> (&p.engine.getGroup (0)->settings),
                                                  reinterpret_cast<const uint8_t*> (&p.engine.getGroup (0)->settings) + groupSize);
        // The second send finds the path pending: a state alone, for an
        // instrument that is not the one loaded.
        restore (p, project);
        // The first restore has already made the missing path pending. The second must not apply
        // the state to the instrument that is still loaded.
        restore (p, project);
        ASSERT_TRUE (rig.waitIdle()) << row.label;
        // Only the cut file passes its head check and fails while its groups are read; the other
        // rows fail before anything is cleared.
        const bool refusedAtOnce = std::string (row.label) != "file that ends inside its groups";
        if (refusedAtOnce)
        {
            // Nothing was cleared: the instrument that played is untouched.
            EXPECT_EQ (p.engine.name, "A") << row.label;
            EXPECT_EQ (std::memcmp (before.data(), &p.engine.getGroup (0)->settings, groupSize), 0) << row.label;
            // 0 dB is a.zub's own volume, not the project's −6.
            EXPECT_EQ (p.engine.settings.volume, 0.0f) << row.label;
        }
        else
        {
            // The cut file's load has already cleared the engine, so no groups remain.
            EXPECT_EQ (p.engine.getGroupCount(), 0) << row.label;   // nothing of it plays
        }
    }
}

TEST (ProcessorState, RestoredFloatsThatAreNotNumbersKeepTheirValues)
{
    ThreeGroups fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;
    p.engine.settings.pan = 0.25f;
    p.engine.getGroup (1)->settings.tune = 3.0f;
    auto chunk = stateOf (p);
    const size_t n = fixture.path.size() + 1;
    // Non-numbers are refused field by field. Finite values in the same record, such as reverbMix
    // and group pan, are still restored.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    putF32 (chunk, n + instrumentField::volume, nan);
    putF32 (chunk, n + instrumentField::pan, inf);
    putF32 (chunk, n + instrumentField::delayTime, -inf);
    putF32 (chunk, n + instrumentField::reverbMix, 0.5f);   // a number: restored
    const size_t group1 = n + groupsAt + groupSize;
    putF32 (chunk, group1 + groupField::level, nan);
    putF32 (chunk, group1 + groupField::tune, inf);
    putF32 (chunk, group1 + groupField::pan, -0.5f);

    // These values are set after the chunk is taken, so a kept value is told apart from the
    // chunk's. The engine's volume stays −3, not what was saved.
    p.engine.settings.volume = -3.0f;
    p.engine.settings.delayTime = 0.75f;
    p.engine.getGroup (1)->settings.level = -4.0f;
    restore (p, chunk);
    ASSERT_TRUE (fixture.rig.waitIdle());

    EXPECT_EQ (p.engine.settings.volume, -3.0f);
    EXPECT_EQ (p.engine.settings.pan, 0.25f);
    EXPECT_EQ (p.engine.settings.delayTime, 0.75f);
    EXPECT_EQ (p.engine.settings.reverbMix, 0.5f);
    EXPECT_EQ (p.engine.getGroup (1)->settings.level, -4.0f);
    EXPECT_EQ (p.engine.getGroup (1)->settings.tune, 3.0f);
    EXPECT_EQ (p.engine.getGroup (1)->settings.pan, -0.5f);
}

TEST (ProcessorState, APathThatIsNotUtf8RoundTripsThroughTheChunk)
{
    ProcessorRig rig;
    rig.writeInstrument ("lib/a.zub", embeddedInstrument ("Plain"));
    // The file name contains bytes that are not valid UTF-8; writeInstrument returns the full path
    // in those bytes.
    const std::string odd = rig.writeInstrument ("lib/caf\xe9 \xff\xc3.zub", embeddedInstrument ("Odd", 2));
    rig.storeInstrumentsFolder (rig.folder.file ("lib"));
    CKelvo& p = rig.make();
    // The test expects the scan to put this file at program 1; the wait below checks that.
    p.setCurrentProgram (1);
    ASSERT_TRUE (pumpUntil ([&] { return p.isLoadPoolIdle() && p.getCurrentProgram() == 1; }));
    p.engine.settings.volume = -7.0f;
    const auto chunk = stateOf (p);
    // The file system's bytes, exactly.
    ASSERT_GT (chunk.size(), odd.size());
    EXPECT_EQ (std::string (chunk.begin(), chunk.begin() + static_cast<long> (odd.size())), odd);
    EXPECT_EQ (chunk[odd.size()], 0);

    // The project opens again in a new session, which starts on program 0.
    rig.processor.reset();
    // A new processor reads the same settings, scans the same library and starts on program 0.
    CKelvo& q = rig.make();
    ASSERT_TRUE (rig.waitIdle());
    restore (q, chunk);
    // The restore finds the file by its exact bytes and turns that into program 1.
    ASSERT_TRUE (pumpUntil ([&] { return q.isLoadPoolIdle() && q.getCurrentProgram() == 1; }));
    EXPECT_EQ (q.engine.name, "Odd");
    EXPECT_EQ (q.engine.settings.volume, -7.0f);
    EXPECT_EQ (stateOf (q), chunk);
}

TEST (ProcessorState, ASaveWhileTheWindowHoldsTheInstrumentReturnsItsRecords)
{
    ThreeGroups fixture;
    ASSERT_TRUE (fixture.loaded);
    CKelvo& p = *fixture.processor;

    // The window edits the volume and goes on holding the instrument (building
    // its player, say) while the host saves from another thread.
    std::promise<void> inside;
    std::promise<void> letGo;
    // editInstrument runs on another thread and holds the instrument until letGo is set, while the
    // main thread saves.
    auto window = std::async (std::launch::async, [&] {
        return p.editInstrument ([&] (MInstrument& engine) {
            mrecord::store (engine.settings.volume, -12.0f);
            inside.set_value();
            // The wait is bounded, so the thread ends even if the main thread's assertion fails
            // and letGo is never set.
            letGo.get_future().wait_for (std::chrono::seconds (10));
        });
    });
    ASSERT_EQ (inside.get_future().wait_for (std::chrono::seconds (10)), std::future_status::ready);
    // This save runs while the other thread still holds the instrument. It must return and include
    // the volume already stored.
    const auto chunk = stateOf (p);
    letGo.set_value();
    // editInstrument reports success once the hold has ended.
    EXPECT_TRUE (window.get());

    const size_t n = fixture.path.size() + 1;
    ASSERT_EQ (chunk.size(), n + groupsAt + 3 * groupSize);
    EXPECT_EQ (getF32 (chunk.data() + n, instrumentField::volume), -12.0f);
    EXPECT_EQ (getI32 (chunk, n + countAt), 3);
}
