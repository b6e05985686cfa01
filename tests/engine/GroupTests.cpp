// SPDX-License-Identifier: GPL-3.0-or-later
// Groups: the note and velocity table, the play modes, voice allocation in the
// three voice modes, stealing, exclusive groups and what a note-off releases.
// Notes go through the MIDI queue and the render loop, as a host's would.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "tests/support/EnginePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{
// Returns a settings editor for constantZone. It can also be applied inside another editor, as in
// keys (60, 60) (s).
auto keys (int low, int high)
{
    return [=] (MZoneSettings& s) { s.keyLow = low; s.keyHigh = high; };
}

// Like keys, but sets the zone's velocity range.
auto velocities (int low, int high)
{
    return [=] (MZoneSettings& s) { s.velocityLow = low; s.velocityHigh = high; };
}

// Renders one sample: the queued events are all dispatched by it.
void dispatch (PlayRig& rig) { rig.play (1, 1); }

// Returns the zone's position in the list the test built, or -1 for a zone not in it, so a voice's
// zone reads as a layer or play-order number.
int indexOf (const std::vector<MZone*>& zones, const MZone* zone)
{
    auto found = std::find (zones.begin(), zones.end(), zone);
    return found == zones.end() ? -1 : static_cast<int> (found - zones.begin());
}
} // namespace

TEST (Group, ZoneTableListsEachZoneInEveryCellItCoversAndNothingOutsideTheTable)
{
    struct Probe { int note, velocity; bool listed; };
    struct Row { const char* label; int keyLow, keyHigh, velocityLow, velocityHigh; std::vector<Probe> probes; };
    // The table covers notes and velocities 0..127. Ranges reaching past either end are cut to it.
    // Ranges wholly outside it, or inverted ranges such as keys 70..60, list the zone in no cell.
    // INT_MIN..INT_MAX covers every cell without overflowing.
    const std::vector<Row> rows = {
        { "whole table", 0, 127, 0, 127, { { 0, 0, true }, { 127, 127, true }, { 64, 3, true } } },
        { "inner cell", 60, 64, 10, 20,
          { { 60, 10, true }, { 64, 20, true }, { 59, 10, false }, { 65, 15, false }, { 62, 9, false }, { 62, 21, false } } },
        { "ranges above the table", 100, 300, 120, 1000, { { 127, 127, true }, { 100, 120, true }, { 99, 127, false }, { 110, 119, false } } },
        { "ranges below the table", -50, 5, -1, 3, { { 0, 0, true }, { 5, 3, true }, { 6, 3, false }, { 0, 4, false } } },
        { "keys wholly above", 200, 300, 0, 127, { { 127, 64, false }, { 0, 0, false } } },
        { "velocities wholly below", 0, 127, -20, -1, { { 60, 0, false } } },
        { "inverted keys", 70, 60, 0, 127, { { 65, 64, false }, { 60, 64, false }, { 70, 64, false } } },
        { "extreme ints", INT_MIN, INT_MAX, INT_MIN, INT_MAX, { { 0, 0, true }, { 127, 127, true } } },
    };

    PlayRig rig;
    MGroup& group = *rig.group();
    for (const auto& row : rows)
    {
        // Cleared for each row, so a listed cell holds exactly this row's zone and the expected
        // size is 1 or 0.
        group.deleteZones();
        MZone* zone = rig.constantZone (&group, [&] (MZoneSettings& s) {
            s.keyLow = row.keyLow;
            s.keyHigh = row.keyHigh;
            s.velocityLow = row.velocityLow;
            s.velocityHigh = row.velocityHigh;
        });
        ASSERT_NE (zone, nullptr) << row.label;
        for (const auto& probe : row.probes)
        {
            // Every probe value lies in 0..127, so the uint8_t casts keep it unchanged.
            const auto n = static_cast<uint8_t> (probe.note), v = static_cast<uint8_t> (probe.velocity);
            EXPECT_EQ (group.getCellSize (n, v), probe.listed ? 1 : 0) << row.label << " at " << probe.note << "/" << probe.velocity;
            EXPECT_EQ (group.getCellZone (n, v, 0), probe.listed ? zone : nullptr) << row.label;
        }
    }

    // Several zones share a cell in the order they were added.
    group.deleteZones();
    // Zones are added in the order a, b, c. At note 60 all three cover the cell, and they are
    // listed in that order; the slot past the end gives nullptr. At note 40 only a covers the
    // cell, because b is key 60 only and c spans 50..70.
    MZone* a = rig.constantZone (&group, keys (0, 127));
    MZone* b = rig.constantZone (&group, keys (60, 60));
    MZone* c = rig.constantZone (&group, keys (50, 70));
    ASSERT_EQ (group.getCellSize (60, 100), 3);
    EXPECT_EQ (group.getCellZone (60, 100, 0), a);
    EXPECT_EQ (group.getCellZone (60, 100, 1), b);
    EXPECT_EQ (group.getCellZone (60, 100, 2), c);
    EXPECT_EQ (group.getCellZone (60, 100, 3), nullptr);
    EXPECT_EQ (group.getCellSize (40, 100), 1);
    // A null zone is refused and not counted, so the count stays at 3.
    EXPECT_FALSE (group.addZone (nullptr));
    EXPECT_EQ (group.getZoneCount(), 3);

    group.deleteZones();
    EXPECT_EQ (group.getZoneCount(), 0);
    EXPECT_EQ (group.getCellSize (60, 100), 0);
}

TEST (Group, PlayModesPickTheCellsZonesInTheirOrder)
{
    struct Row
    {
        const char* label;
        int playMode;
        int zones;
        int notes;
        std::vector<int> expected;   // zone indexes, when the order is fixed
        int repeats;                 // -1: either; 0: never the same zone twice in a row; 1: at least once
        int distinct;                // zones heard
    };
    // Modes 1, 2 and 3 are RoundRobin, RandomRobin and TotalRandom. RoundRobin's first note hears
    // zone 1, not 0, so the cursor moves before it picks. RandomRobin never repeats the previous
    // zone unless it has only one. TotalRandom may repeat, and with the fixed seed it does at
    // least once in 60 notes.
    const std::vector<Row> rows = {
        { "RoundRobin", 1, 3, 4, { 1, 2, 0, 1 }, 0, 3 },
        { "below 0 acts as RoundRobin", -7, 3, 4, { 1, 2, 0, 1 }, 0, 3 },
        { "RandomRobin, two zones", 2, 2, 40, {}, 0, 2 },
        { "RandomRobin, three zones", 2, 3, 60, {}, 0, 3 },
        { "RandomRobin, one zone", 2, 1, 10, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 1, 1 },
        { "TotalRandom", 3, 2, 60, {}, 1, 2 },
        { "above 3 acts as TotalRandom", 11, 2, 60, {}, 1, 2 },
    };

    for (const auto& row : rows)
    {
        PlayRig rig (4);
        // Reseeding after the rig is built replaces the engine's own seed, so the random rows give
        // the same sequence on every run.
        platform::seedRandom (20240611u);   // after the engine seeded it from the calendar
        MGroup& group = *rig.group();
        group.settings.playMode = row.playMode;
        std::vector<MZone*> zones;
        for (int z = 0; z < row.zones; ++z)
            zones.push_back (rig.constantZone (&group));

        std::vector<int> heard;
        for (int n = 0; n < row.notes; ++n)
        {
            rig.note (60);
            dispatch (rig);
            const auto sounding = rig.activeVoices();
            ASSERT_EQ (sounding.size(), 1u) << row.label << ", note " << n;
            heard.push_back (indexOf (zones, sounding[0]->getZone()));
            // Freeing every voice before the next note keeps exactly one voice sounding, so
            // sounding[0] is this note's zone.
            rig.instrument.stopAllVoices();
        }

        if (! row.expected.empty())
        {
            EXPECT_EQ (heard, row.expected) << row.label;
        }
        bool repeated = false;
        for (size_t i = 1; i < heard.size(); ++i)
            repeated = repeated || heard[i] == heard[i - 1];
        if (row.repeats >= 0)
        {
            EXPECT_EQ (repeated, row.repeats == 1) << row.label;
        }
        // Every zone must be heard; for example, RandomRobin over three zones must reach all three
        // in 60 notes.
        EXPECT_EQ (static_cast<int> (std::set<int> (heard.begin(), heard.end()).size()), row.distinct) << row.label;
    }
}

TEST (Group, StackSoundsEveryZoneOfTheCellOncePerNote)
{
    PlayRig rig (16);
    MGroup& group = *rig.group();
    // Mode 0 stacks: one note sounds every zone listed in its cell.
    group.settings.playMode = 0;
    // The group's key limit applies on top of the zones' own ranges, so note 100 sounds nothing
    // even though the wide zone covers it.
    group.settings.keyHigh = 90;
    MZone* wide = rig.constantZone (&group);
    MZone* middle = rig.constantZone (&group, keys (50, 70));
    MZone* narrow = rig.constantZone (&group, keys (60, 60));

    struct Row { uint8_t note; std::vector<MZone*> expected; };
    const std::vector<Row> rows = {
        { 60, { wide, middle, narrow } },
        { 60, { wide, middle, narrow } },   // the walk starts again at the cell's first zone
        { 55, { wide, middle } },
        { 30, { wide } },
        { 100, {} },                        // outside the group's keys
    };
    // Each earlier row's dispatch rendered one sample, so row k's note starts at sample k, which
    // is k × 1000 / rate milliseconds.
    int rendered = 0;   // samples before the note's
    for (const auto& row : rows)
    {
        rig.note (row.note);
        dispatch (rig);
        std::vector<MZone*> heard;
        for (auto* voice : rig.activeVoices())
        {
            heard.push_back (voice->getZone());
            EXPECT_DOUBLE_EQ (voice->getStartTime(), rendered * 1000.0 / rig.rate) << int (row.note);
            EXPECT_EQ (voice->getNote(), row.note);
        }
        EXPECT_EQ (heard, row.expected) << "note " << int (row.note);
        // The stack cursor is back at 0 after each note, which is why the repeated note 60 again
        // sounds all three layers from the first.
        EXPECT_EQ (group.getStackCursor(), 0) << "note " << int (row.note);
        rig.instrument.stopAllVoices();
        ++rendered;
    }
}

TEST (Group, FixedVelocityChoosesZonesByTheNotesVelocityAndPlaysAtTheFixedOne)
{
    struct Row { int fixedVelocity; uint8_t incoming; bool highZone; uint8_t heardAs; };
    // The low zone covers velocities 0..63 and the high zone 64..127. The incoming velocity always
    // picks the zone. A fixed velocity of 1..127 sets the loudness. 0, 128 and -3 leave the
    // incoming velocity as it is; for example, fixed 128 with velocity 20 is heard as 20.
    const std::vector<Row> rows = {
        { 100, 20, false, 100 }, { 0, 20, false, 20 },   { 128, 20, false, 20 }, { -3, 90, true, 90 },
        { 127, 90, true, 127 },  { 1, 90, true, 1 },     { 100, 100, true, 100 },
    };

    PlayRig rig (4);
    MZone* low = rig.constantZone (nullptr, velocities (0, 63));
    MZone* high = rig.constantZone (nullptr, velocities (64, 127));

    // Plays one note with the given fixed velocity, reports its zone, and returns its velocity
    // gain. It returns -1 if no voice sounded, so the comparison then fails. Stopping the voices
    // afterwards leaves the pool empty for the next call.
    auto gainOf = [&] (int fixedVelocity, uint8_t velocity, MZone*& zone) {
        rig.instrument.settings.fixedVelocity = fixedVelocity;
        rig.note (60, velocity);
        dispatch (rig);
        const auto sounding = rig.activeVoices();
        EXPECT_EQ (sounding.size(), 1u);
        zone = sounding.empty() ? nullptr : sounding[0]->getZone();
        const float gain = sounding.empty() ? -1.0f : sounding[0]->getVelocityGain();
        rig.instrument.stopAllVoices();
        return gain;
    };

    for (const auto& row : rows)
    {
        MZone* zone = nullptr;
        MZone* unused = nullptr;
        const float gain = gainOf (row.fixedVelocity, row.incoming, zone);
        EXPECT_EQ (zone, row.highZone ? high : low) << "fixed " << row.fixedVelocity << ", velocity " << int (row.incoming);
        // The loudness of a note played plainly at the expected velocity.
        const float reference = gainOf (0, row.heardAs, unused);
        EXPECT_EQ (gain, reference) << "fixed " << row.fixedVelocity << ", velocity " << int (row.incoming);
    }
    // The velocities really differ in loudness, so the comparison above can fail.
    MZone* unused = nullptr;
    // Without a real difference in gain between velocities, the equality checks above would pass
    // whatever velocity was used.
    EXPECT_LT (gainOf (0, 20, unused), gainOf (0, 100, unused));
}

TEST (Group, AFullPoolStealsTheOldestVoiceWhichFadesBeforeTheNewNote)
{
    // A voice's age is the audio rendered since its note started, whatever the
    // wall clock does: here it stands still, as in a render faster than real time.
    struct Row
    {
        const char* label;
        std::function<void (PlayRig&)> play;   // leaves both voices sounding
        int rendered;                          // samples before the stealing note
        int stolen;
        uint8_t kept;
    };
    // Row 2 runs as follows. Note 59 takes voice 0 and note 61 takes voice 1. 59 is released, and
    // note 60 at sample 192 reuses voice 0. Voice 1 is now the oldest and is stolen at sample 256.
    // In row 3 both notes start at sample 0, so voice 0 is the one stolen.
    const std::vector<Row> rows = {
        { "oldest first", [] (PlayRig& rig) { rig.note (60); rig.play (64); rig.note (61); rig.play (64); }, 128, 0, 61 },
        { "oldest second: the voice freed first was taken last",
          [] (PlayRig& rig) {
              rig.note (59);
              rig.play (64);
              rig.note (61);
              rig.play (64);
              rig.release (59);
              rig.play (64);
              rig.note (60);   // on the first voice again
              rig.play (64);
          },
          256, 1, 60 },
        { "a tie goes to the lower index", [] (PlayRig& rig) { rig.note (60); rig.note (61); rig.play (64); }, 64, 0, 61 },
    };
    for (const auto& row : rows)
    {
        // The test clock stands still for the whole row, so only rendered samples can make one
        // voice older than another.
        platform::ScopedTestClock clock (100);
        PlayRig rig (2);
        rig.constantZone();
        row.play (rig);
        ASSERT_EQ (rig.activeVoices().size(), 2u) << row.label;
        // Checks the setup: the voice that should survive holds the expected note.
        ASSERT_EQ (rig.instrument.getVoice (1 - row.stolen)->getNote(), row.kept) << row.label;

        rig.note (72);
        dispatch (rig);
        MVoice* stolen = rig.instrument.getVoice (row.stolen);
        MVoice* kept = rig.instrument.getVoice (1 - row.stolen);
        EXPECT_TRUE (stolen->isPending()) << row.label;
        EXPECT_TRUE (stolen->isReleasing()) << row.label;
        // The stolen voice already carries the new note's start time, which is the number of
        // samples rendered before it, in milliseconds.
        EXPECT_DOUBLE_EQ (stolen->getStartTime(), row.rendered * 1000.0 / rig.rate) << row.label;
        EXPECT_FALSE (kept->isReleasing()) << row.label;
        EXPECT_EQ (kept->getNote(), row.kept) << row.label;

        // The old note fades out on its own before the new one starts on the voice.
        int faded = 1;
        float previous = stolen->getEnvelope();
        while (stolen->isPending() && faded < 1000)
        {
            dispatch (rig);
            if (stolen->isPending())
            {
                // The level must fall on every sample of the fade. A flat or rising step would
                // mean the old note was not cut short.
                EXPECT_LT (stolen->getEnvelope(), previous) << row.label << " sample " << faded;
            }
            previous = stolen->getEnvelope();
            ++faded;
        }
        EXPECT_GE (faded, 40) << row.label;
        EXPECT_LE (faded, 48) << row.label;
        EXPECT_TRUE (stolen->isActive()) << row.label;
        EXPECT_EQ (stolen->getNote(), 72) << row.label;
        EXPECT_FALSE (stolen->isReleasing()) << row.label;
    }
}

TEST (Group, VoiceModesAllocateTheSecondNote)
{
    struct Row { const char* label; int voiceMode; size_t sounding; bool sameVoice; bool firstReleasing; };
    // Modes 0, 1 and 2 are Poly, Mono and Legato, and any other value allocates like Poly. Mono
    // keeps the first voice active during its fast release, so two voices sound right after the
    // second note. Legato moves the first voice to the new note.
    const std::vector<Row> rows = {
        { "Poly", 0, 2, false, false },
        { "Mono kills the first", 1, 2, false, true },
        { "Legato re-pitches the first", 2, 1, true, false },
        { "unknown modes allocate like Poly", 7, 2, false, false },
        { "negative modes allocate like Poly", -1, 2, false, false },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.instrument.settings.voiceMode = row.voiceMode;
        rig.constantZone();
        rig.note (60);
        rig.play (256);
        ASSERT_EQ (rig.activeVoices().size(), 1u) << row.label;
        MVoice* first = rig.activeVoices()[0];

        rig.note (67);
        dispatch (rig);
        EXPECT_EQ (rig.activeVoices().size(), row.sounding) << row.label;
        EXPECT_EQ (first->isReleasing(), row.firstReleasing) << row.label;
        EXPECT_EQ (first->isFastRelease(), row.firstReleasing) << row.label;
        MVoice* second = nullptr;
        for (auto* voice : rig.activeVoices())
            if (voice->getNote() == 67)
                second = voice;
        ASSERT_NE (second, nullptr) << row.label;
        EXPECT_EQ (second == first, row.sameVoice) << row.label;
        EXPECT_FALSE (second->isReleasing()) << row.label;
        EXPECT_FALSE (second->isPending()) << row.label;

        // Mono's killed voice is gone after its fast release; the others sound on.
        rig.play (128);
        // 128 samples outlast Mono's fast release of about 44 samples, so only the new voice is
        // left. The other modes keep both voices.
        EXPECT_EQ (rig.activeVoices().size(), row.voiceMode == 1 ? 1u : row.sounding) << row.label;
    }
}

TEST (Group, LegatoMovesTheSoundingNoteWithoutANewAttack)
{
    PlayRig rig (4);
    rig.instrument.settings.voiceMode = 2;
    MZone* zone = rig.constantZone (nullptr, [] (MZoneSettings& s) { s.attackMs = 50.0f; });
    rig.note (60);
    // 8820 samples is 200 ms at 44100 Hz, four times the 50 ms attack, so the level has settled.
    auto audio = rig.play (44100 / 5);   // well past the attack
    const float held = audio.left().back();
    ASSERT_GT (held, 0.3f);

    MVoice* voice = rig.voicesOf (zone).at (0);
    const double before = voice->getIncrement();
    rig.note (72);
    rig.playMore (audio, 512);
    ASSERT_EQ (rig.activeVoices().size(), 1u);
    EXPECT_EQ (voice->getNote(), 72);
    // Key 72 is an octave above 60, so the playback increment doubles.
    EXPECT_NEAR (voice->getIncrement() / before, 2.0, 1e-3);
    // A new attack from silence would drop the level toward 0 for about 50 ms.
    const size_t switchedAt = audio.left().size() - 512;
    // Every sample after the switch stays above 90% of the held level, which a new attack from
    // silence would not do.
    EXPECT_GT (*std::min_element (audio.left().begin() + static_cast<long> (switchedAt), audio.left().end()), 0.9f * held);

    // A released note is still the one that legato takes over.
    rig.release (72);
    dispatch (rig);
    ASSERT_TRUE (voice->isReleasing());
    rig.note (64);
    dispatch (rig);
    EXPECT_EQ (rig.activeVoices().size(), 1u);
    // Legato takes over even a releasing voice and ends its release.
    EXPECT_FALSE (voice->isReleasing());
    EXPECT_EQ (voice->getNote(), 64);
}

TEST (Group, MonoWithOneVoiceStealsItAndStartsAfterTheFade)
{
    PlayRig rig (1);
    rig.instrument.settings.voiceMode = 1;
    rig.constantZone();
    rig.note (60);
    rig.play (64);
    rig.note (62);
    dispatch (rig);
    MVoice* voice = rig.instrument.getVoice (0);
    // The single voice is stolen, so the new note waits for the old one's fade.
    EXPECT_TRUE (voice->isPending());
    // 64 samples outlast the steal's fade, so the voice then plays note 62.
    rig.play (64);
    EXPECT_TRUE (voice->isActive());
    EXPECT_FALSE (voice->isPending());
    EXPECT_EQ (voice->getNote(), 62);
}

TEST (Group, MonoCutsTheNoteBeforeButNotTheLayersOfTheNewNote)
{
    struct Row { const char* label; int stacked; bool secondGroup; };
    const std::vector<Row> rows = {
        { "one zone", 1, false }, { "three stacked zones", 3, false }, { "two groups", 1, true }, { "stacked in two groups", 2, true },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (16);
        rig.instrument.settings.voiceMode = 1;
        for (int z = 0; z < row.stacked; ++z)
            rig.constantZone();
        if (row.secondGroup)
        {
            MGroup* other = rig.addGroup ("layer");
            rig.instrument.activateGroup (other);
            for (int z = 0; z < row.stacked; ++z)
                rig.constantZone (other);
        }
        // Every zone of every group that covers the key is one layer of the note, and Mono must
        // start all of them.
        const size_t layers = static_cast<size_t> (row.stacked * (row.secondGroup ? 2 : 1));

        for (uint8_t key : { 60, 64 })
        {
            rig.note (key);
            dispatch (rig);
            size_t sounding = 0;
            for (auto* voice : rig.activeVoices())
            {
                if (voice->getNote() == key)
                {
                    ++sounding;
                    EXPECT_FALSE (voice->isReleasing()) << row.label << ", note " << int (key);
                }
                else
                {
                    // Every voice of the earlier key is cut with a fast release, never with its
                    // own slow release.
                    EXPECT_TRUE (voice->isFastRelease()) << row.label << ", note " << int (voice->getNote()) << " cut by " << int (key);
                }
            }
            EXPECT_EQ (sounding, layers) << row.label << ", note " << int (key);
        }
    }
}

TEST (Group, ExclusiveGroupsChokeEarlierVoices)
{
    struct Row { const char* label; int groupA, groupB; uint8_t secondNote; bool releaseFirst; bool choked; };
    // Exclusive group 0 means none, so those voices never choke. A zone choking its own earlier
    // note is tested by playing key 60 twice. A voice already in its 500 ms release is choked as
    // well, and its slow release becomes a fast one.
    const std::vector<Row> rows = {
        { "same exclusive group", 1, 1, 62, false, true },
        { "different exclusive groups", 1, 2, 62, false, false },
        { "no exclusive group", 0, 0, 62, false, false },
        { "a zone chokes its own earlier note", 3, 3, 60, false, true },
        { "a releasing voice is choked too", 1, 1, 62, true, true },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        MZone* a = rig.constantZone (nullptr, [&] (MZoneSettings& s) { keys (60, 60) (s); s.exclusiveGroup = row.groupA; s.releaseMs = 500.0f; });
        rig.constantZone (nullptr, [&] (MZoneSettings& s) { keys (62, 62) (s); s.exclusiveGroup = row.groupB; });
        rig.note (60);
        rig.play (64);
        MVoice* first = rig.voicesOf (a).at (0);
        if (row.releaseFirst)
        {
            rig.release (60);
            rig.play (64);
            ASSERT_TRUE (first->isActive() && first->isReleasing() && ! first->isFastRelease()) << row.label;
        }
        rig.note (row.secondNote);
        dispatch (rig);
        EXPECT_EQ (first->isFastRelease(), row.choked) << row.label;
        EXPECT_EQ (first->isReleasing(), row.choked || row.releaseFirst) << row.label;
        // The choked voice still counts as active during its fade.
        EXPECT_EQ (rig.activeVoices().size(), 2u) << row.label;
        // 128 samples outlast the fast release, so only a choked voice is gone afterwards.
        rig.play (128);
        EXPECT_EQ (first->isActive(), ! row.choked) << row.label;
    }
}

TEST (Group, StackedLayersOfOneExclusiveGroupSoundTogetherAndChokeTheNextNote)
{
    for (int voiceMode : { 0, 1 })
    {
        PlayRig rig (8);
        rig.instrument.settings.voiceMode = voiceMode;
        for (int z = 0; z < 3; ++z)
            rig.constantZone (nullptr, [] (MZoneSettings& s) { s.exclusiveGroup = 4; });
        rig.note (60);
        dispatch (rig);
        const auto first = rig.activeVoices();
        ASSERT_EQ (first.size(), 3u) << "mode " << voiceMode;
        for (auto* voice : first)
            EXPECT_FALSE (voice->isReleasing()) << "mode " << voiceMode;

        rig.note (62);
        dispatch (rig);
        // The first note's three layers are still fading, so six voices are active.
        EXPECT_EQ (rig.activeVoices().size(), 6u) << "mode " << voiceMode;
        for (auto* voice : rig.activeVoices())
            EXPECT_EQ (voice->isFastRelease(), voice->getNote() == 60) << "mode " << voiceMode;
    }
}

TEST (Group, SustainPedalHoldsReleasedNotesUntilLifted)
{
    struct Row { const char* label; std::vector<uint8_t> pedal; bool releasedAtEnd; };
    // A pedal value of 64 or more holds and anything below 64 lifts, so 127 followed by 64 keeps
    // holding.
    const std::vector<Row> rows = {
        { "64 holds, 63 lifts", { 64, 63 }, true },
        { "127 holds, 64 still holds", { 127, 64 }, false },
        { "0 lifts", { 100, 0 }, true },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        MZone* zone = rig.constantZone (nullptr, [] (MZoneSettings& s) { s.releaseMs = 200.0f; });
        // The pedal goes down before the notes, so the release of 60 is held instead of starting.
        rig.cc (64, row.pedal[0]);
        rig.note (60);
        rig.note (62);
        rig.play (64);
        ASSERT_TRUE (rig.instrument.isSustainDown()) << row.label;
        rig.release (60);
        rig.play (64);
        ASSERT_EQ (rig.voicesOf (zone).size(), 2u) << row.label;
        MVoice* released = rig.voicesOf (zone)[0];
        MVoice* down = rig.voicesOf (zone)[1];
        ASSERT_EQ (released->getNote(), 60);
        EXPECT_TRUE (released->isHeld()) << row.label;
        EXPECT_FALSE (released->isReleasing()) << row.label;
        // Key 62 is still down, so its voice is not held by the pedal; it simply keeps sounding.
        EXPECT_FALSE (down->isHeld()) << row.label;

        for (size_t p = 1; p < row.pedal.size(); ++p)
            rig.cc (64, row.pedal[p]);
        rig.play (64);
        EXPECT_EQ (released->isReleasing(), row.releasedAtEnd) << row.label;
        EXPECT_FALSE (down->isReleasing()) << row.label << ": a key still down keeps sounding";
    }
}

TEST (Group, NoteOffReleasesOnlyTheVoicesItMatches)
{
    struct Row
    {
        const char* label;
        std::function<void (PlayRig&)> setUp;   // adds the zone (and group) to play
        uint8_t onChannel;
        uint8_t offNote;
        uint8_t offChannel;
        bool released;
    };
    auto plain = [] (PlayRig& rig) { rig.constantZone(); };
    auto channelGroup = [] (PlayRig& rig) {
        // A group with trigger 1 and channel 3 plays and answers only on channel 3.
        MGroup* g = rig.addGroup ("ch3", [] (MGroupSettings& s) { s.trigger = 1; s.channel = 3; });
        rig.constantZone (g);
    };
    // A channel-0 voice is released by a note-off of the same key on any channel. A one-shot zone
    // (loop mode 1) ignores note-offs and plays to its end.
    const std::vector<Row> rows = {
        { "same note and channel", plain, 0, 60, 0, true },
        { "another note", plain, 0, 61, 0, false },
        { "a voice of channel 0 answers every channel", plain, 0, 60, 9, true },
        { "one-shot zones play to their end", [] (PlayRig& rig) { rig.constantZone (nullptr, [] (MZoneSettings& s) { s.loopMode = 1; }); }, 0, 60, 0, false },
        { "a channel group's voice on its channel", channelGroup, 3, 60, 3, true },
        { "a channel group's voice on another channel", channelGroup, 3, 60, 5, false },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        row.setUp (rig);
        rig.note (60, 100, row.onChannel);
        rig.play (64);
        ASSERT_EQ (rig.activeVoices().size(), 1u) << row.label;
        MVoice* voice = rig.activeVoices()[0];
        rig.release (row.offNote, row.offChannel);
        dispatch (rig);
        EXPECT_EQ (voice->isReleasing(), row.released) << row.label;
    }
}

TEST (Group, ReleaseTriggeredVoicesIgnoreLaterNoteOffs)
{
    PlayRig rig (4);
    // This group starts its voice at note-off instead of note-on, as the first check below shows.
    rig.group()->settings.releaseTrigger = 1;
    rig.constantZone();
    rig.note (60);
    rig.play (64);
    EXPECT_TRUE (rig.activeVoices().empty()) << "a release-trigger group plays at note-off";
    rig.release (60);
    rig.play (64);
    ASSERT_EQ (rig.activeVoices().size(), 1u);
    MVoice* voice = rig.activeVoices()[0];
    // A second note-off for the same key must not release the voice that the first one started.
    rig.release (60);
    rig.play (64);
    EXPECT_TRUE (voice->isActive());
    EXPECT_FALSE (voice->isReleasing());
}

TEST (Group, ANoteReleasedWhileItWaitsForAStolenVoiceStillSounds)
{
    // One voice: key 60 sounds (0.5), key 62 steals it and its note-off comes
    // ten samples later, while the stolen voice still fades. The fade is a
    // steal's (about 44 samples), and then key 62 (0.25) sounds as it would
    // have on a free voice: ten samples and its release, a one-shot to its
    // end, a note the pedal holds until the pedal comes up; a note-off of
    // another key leaves it sounding.
    struct Row { const char* label; int loopMode; bool pedal; uint8_t offKey; bool soundsAfter; };
    const Row rows[] = {
        { "released ten samples in", MZoneLoopMode::None, false, 62, false },
        { "a one-shot", MZoneLoopMode::OneShot, false, 62, true },
        { "held by the pedal", MZoneLoopMode::None, true, 62, true },
        { "another key's note-off", MZoneLoopMode::None, false, 61, true },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (1);
        // Key 60 plays a level of 0.5 and key 62 a level of 0.25, so a sample at 0.25 can only be
        // key 62 sounding at full level.
        rig.constantZone (nullptr, [] (MZoneSettings& s) { s.keyHigh = 61; s.releaseMs = 50.0f; }, 0.5);
        rig.constantZone (nullptr, [&] (MZoneSettings& s) { s.keyLow = 62; s.loopMode = row.loopMode; s.releaseMs = 20.0f; }, 0.25);
        if (row.pedal)
            rig.cc (64, 127);
        rig.note (60, 127);
        rig.play (256);
        rig.note (62, 127);
        // The note-off arrives ten samples into the block, while key 62 is still waiting for the
        // stolen voice to fade.
        rig.release (row.offKey, 0, 10);
        const auto audio = rig.play (4096);
        const auto& out = audio.left();

        // Key 62 at full level (the main pair's effects may leave a trace of key 60).
        const auto atFull = [] (float v) { return std::abs (v - 0.25f) < 1e-4f; };
        const auto sounds = std::find_if (out.begin(), out.end(), atFull);
        ASSERT_NE (sounds, out.end()) << row.label << ": the waiting note never sounded";
        // The fade takes 38 to 50 samples, the length of a steal's fade, even though key 60's own
        // release is 50 ms.
        EXPECT_LE (sounds - out.begin(), 50) << row.label << ": the stolen voice faded for longer than a steal";
        EXPECT_GE (sounds - out.begin(), 38) << row.label;
        if (row.soundsAfter)
            EXPECT_TRUE (atFull (out.back())) << row.label;
        else
        {
            // The waiting note keeps the ten samples it was held for, then its 20 ms release takes
            // it to 0.
            EXPECT_EQ (std::count_if (out.begin(), out.end(), atFull), 10) << row.label << ": it sounds as long as it was held";
            EXPECT_EQ (out.back(), 0.0f) << row.label;
            EXPECT_TRUE (rig.activeVoices().empty()) << row.label;
        }

        if (row.pedal)
        {
            rig.cc (64, 0);
            const auto after = rig.play (4096);
            EXPECT_EQ (after.left().back(), 0.0f) << row.label << ": the pedal let go of it";
        }
    }
}

TEST (Group, EveryVoiceEndsAtAPanicANoteWaitingForAStolenVoiceToo)
{
    // One voice: key 60 sounds, key 62 steals it and waits for its fade. Ten
    // samples in, everything is told to stop: by all sound off or all notes
    // off in the block, or from another thread (the window's panic, the host's
    // reset), served at the next block's start. The waiting note stops with
    // the rest: a kill drops it before it starts, a reset lets it go as its
    // note-off would.
    enum class Ender { allSoundOff, allNotesOff, windowPanic, hostReset };
    // mostSamplesAtFull is the most samples of key 62 at full level that each way of stopping
    // allows. A kill allows none. A reset lets the note start and then release, as its note-off
    // would.
    struct Row { const char* label; Ender ender; int mostSamplesAtFull; };
    const Row rows[] = {
        { "all sound off", Ender::allSoundOff, 0 },
        { "all notes off", Ender::allNotesOff, 0 },
        { "the window's panic", Ender::windowPanic, 0 },
        { "the host's reset", Ender::hostReset, 64 },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (1);
        rig.constantZone (nullptr, [] (MZoneSettings& s) { s.keyHigh = 61; s.releaseMs = 50.0f; }, 0.5);
        rig.constantZone (nullptr, [] (MZoneSettings& s) { s.keyLow = 62; s.releaseMs = 20.0f; }, 0.25);
        rig.note (60, 127);
        rig.play (256);
        rig.note (62, 127);
        switch (row.ender)
        {
            case Ender::allSoundOff: rig.cc (120, 0, 10); break;
            case Ender::allNotesOff: rig.cc (123, 0, 10); break;
            case Ender::windowPanic:
            case Ender::hostReset:
            {
                // Renders the first ten samples, so the other thread's request is served at the
                // start of the next block.
                rig.play (10, 10);
                // The request comes from another thread and is joined before the next render, so
                // the audio thread sees it only at a block boundary.
                std::thread other ([&] { rig.instrument.releaseVoices (false, row.ender == Ender::windowPanic); });
                other.join();
                break;
            }
        }
        const auto audio = rig.play (8192);
        const auto& out = audio.left();
        const auto atFull = [] (float v) { return std::abs (v - 0.25f) < 1e-4f; };
        EXPECT_LE (std::count_if (out.begin(), out.end(), atFull), row.mostSamplesAtFull) << row.label;
        EXPECT_EQ (out.back(), 0.0f) << row.label << ": the waiting note still sounds";
        EXPECT_TRUE (rig.activeVoices().empty()) << row.label;
    }
}

TEST (Group, EveryKillStealAndChokeFadesOverTheSameShortTime)
{
    // A sounding note of each kind of zone, cut by an exclusive group's next
    // note, by a steal (a pool of one) or by all-sound-off: it fades over about
    // 44 samples, whatever its own release, a drum's release of 0 included.
    struct Kind { const char* label; int loopMode; float releaseMs; };
    // Three kinds of zone, each with one of three cuts, make nine cases. A release of 0 must still
    // fade over about 44 samples instead of stopping at once.
    const Kind kinds[] = { { "one-shot, release 0", MZoneLoopMode::OneShot, 0.0f },
                           { "looped, release 0", MZoneLoopMode::Loop, 0.0f },
                           { "release 500 ms", MZoneLoopMode::None, 500.0f } };
    enum class Cut { choke, steal, allSoundOff };
    struct Action { const char* label; Cut cut; };
    const Action actions[] = { { "choke", Cut::choke }, { "steal", Cut::steal }, { "all sound off", Cut::allSoundOff } };
    for (const auto& kind : kinds)
        for (const auto& action : actions)
        {
            const std::string label = std::string (kind.label) + ", " + action.label;
            // A pool of one makes the second note steal. Four voices leave room, so only the choke
            // or all-sound-off cuts.
            PlayRig rig (action.cut == Cut::steal ? 1 : 4);
            const int exclusive = action.cut == Cut::choke ? 1 : 0;
            rig.constantZone (nullptr, [&] (MZoneSettings& s) {
                s.keyHigh = 61;
                s.loopMode = kind.loopMode;
                s.releaseMs = kind.releaseMs;
                s.exclusiveGroup = exclusive;
            });
            // The note that chokes or steals plays silence.
            rig.constantZone (nullptr, [&] (MZoneSettings& s) { s.keyLow = 62; s.exclusiveGroup = exclusive; }, 0.0);
            rig.note (60);
            rig.play (256);
            if (action.cut == Cut::allSoundOff)
                rig.cc (120, 0);
            else
                rig.note (62);
            const auto audio = rig.play (256);
            const auto& out = audio.left();
            const auto fade = std::find (out.begin(), out.end(), 0.0f) - out.begin();
            EXPECT_NEAR (static_cast<double> (fade), 44.0, 4.0) << label;
        }
}

TEST (Group, LegatoKeepsTheZonesReleaseWithAnExclusiveGroup)
{
    // Legato re-pitches the sounding voice; an exclusive group kills it first
    // and the re-pitch takes it back. Either way the note's release is the
    // zone's 100 ms (about 4410 samples to silence), not a cut.
    for (int exclusive : { 0, 1 })
    {
        PlayRig rig (4);
        rig.instrument.settings.voiceMode = MVoiceMode::Legato;
        rig.constantZone (nullptr, [&] (MZoneSettings& s) { s.releaseMs = 100.0f; s.exclusiveGroup = exclusive; });
        rig.note (60);
        rig.play (256);
        rig.note (62);
        rig.play (256);
        ASSERT_EQ (rig.activeVoices().size(), 1u) << "exclusive group " << exclusive;
        rig.release (60);
        rig.release (62);
        // Both keys are released before rendering. A release of 100 ms at 44100 Hz is about 4410
        // samples to silence; a fast cut would reach zero near 44.
        const auto audio = rig.play (8192);
        const auto& out = audio.left();
        const auto silent = std::find (out.begin(), out.end(), 0.0f) - out.begin();
        EXPECT_NEAR (static_cast<double> (silent), 4410.0, 60.0) << "exclusive group " << exclusive;
    }
}

TEST (Group, NotesStartedAtOneSampleStealAsIfTheyCameOneAfterAnother)
{
    // A chord larger than the pool, every note at the same sample: the newest
    // notes sound, each with all its stacked layers, as when the notes come
    // one sample apart.
    struct Row { int pool; int layers; int notes; };
    const Row rows[] = { { 4, 1, 6 }, { 4, 1, 8 }, { 2, 1, 5 }, { 1, 1, 3 }, { 4, 2, 3 }, { 6, 2, 5 }, { 6, 3, 4 } };
    for (bool apart : { false, true })
        for (const auto& row : rows)
        {
            const std::string label = "pool " + std::to_string (row.pool) + ", layers " + std::to_string (row.layers) + ", notes "
                                    + std::to_string (row.notes) + (apart ? ", one sample apart" : ", at one sample");
            PlayRig rig (row.pool);
            rig.group()->settings.playMode = MGroupMode::Stack;
            std::vector<MZone*> layers;
            for (int l = 0; l < row.layers; ++l)
                layers.push_back (rig.constantZone());
            for (int n = 0; n < row.notes; ++n)
                rig.note (static_cast<uint8_t> (60 + n), 100, 0, apart ? n : 0);
            rig.play (512);

            std::multiset<std::pair<int, int>> sounding, expected;
            for (auto* voice : rig.activeVoices())
                sounding.insert ({ voice->getNote(), indexOf (layers, voice->getZone()) });
            // Only whole notes fit in the pool. For example, pool 6 with 2 layers and 5 notes
            // keeps 3 notes, 62..64, each with both layers. Pool 4 with 1 layer and 6 notes keeps
            // 62..65.
            const int kept = row.pool / row.layers;
            for (int n = row.notes - kept; n < row.notes; ++n)
                for (int l = 0; l < row.layers; ++l)
                    expected.insert ({ 60 + n, l });
            EXPECT_EQ (sounding, expected) << label;
        }
}

TEST (Group, GroupRangesFromFilesDecideWhoAnswers)
{
    struct Row { int keyLow, keyHigh, velocityLow, velocityHigh; uint8_t note, velocity; bool plays; };
    // Group ranges past the table are cut to it, so -5..1000 still answers notes 0 and 127.
    // Inverted keys 61..59 answer nothing, and velocity 100 falls outside 101..127. Each row is
    // checked in Stack and in RoundRobin.
    const std::vector<Row> rows = {
        { 0, 127, 0, 127, 60, 100, true },
        { 200, 300, 0, 127, 127, 100, false },
        { -5, 1000, -5, 1000, 127, 127, true },
        { -5, 1000, -5, 1000, 0, 1, true },
        { 61, 59, 0, 127, 60, 100, false },
        { 0, 127, 101, 127, 60, 100, false },
        { 0, 127, INT_MIN, INT_MAX, 60, 1, true },
    };
    for (int playMode : { 0, 1 })
        for (const auto& row : rows)
        {
            PlayRig rig (4);
            auto& g = rig.group()->settings;
            g.playMode = playMode;
            g.keyLow = row.keyLow;
            g.keyHigh = row.keyHigh;
            g.velocityLow = row.velocityLow;
            g.velocityHigh = row.velocityHigh;
            rig.constantZone();
            rig.note (row.note, row.velocity);
            dispatch (rig);
            EXPECT_EQ (rig.activeVoices().size(), row.plays ? 1u : 0u)
                << "mode " << playMode << ", keys " << row.keyLow << ".." << row.keyHigh << ", note " << int (row.note);
        }
}

TEST (Group, OneNoteStartsNoMoreZonesThanThePoolHasVoices)
{
    // Hundreds of stacked zones in one cell (a malformed or careless file):
    // one note starts as many as the pool holds, and the next note starts again
    // from the cell's first zone.
    PlayRig rig (8);
    MGroup* group = rig.group();
    group->settings.playMode = MGroupMode::Stack;
    // All 300 zones share exclusive group 3 and cover every cell, so note 60 lists all of them in
    // one cell.
    for (int z = 0; z < 300; ++z)
        ASSERT_NE (rig.constantZone (group, [] (MZoneSettings& s) { s.exclusiveGroup = 3; }, 0.001, 0.05), nullptr);

    rig.note (60);
    rig.play (64);
    int sounding = 0;
    for (int v = 0; v < rig.instrument.getVoiceCount(); ++v)
        sounding += rig.instrument.getVoice (v)->isActive() ? 1 : 0;
    // Eight voices sound: the note started only as many zones as the pool holds.
    EXPECT_EQ (sounding, 8);
    EXPECT_EQ (group->getStackCursor(), 0);
    // Voice 0 plays the group's first zone, so the walk through the cell began at its start.
    EXPECT_EQ (rig.instrument.getVoice (0)->getZone(), group->getZone (0));
}
