// SPDX-License-Identifier: GPL-3.0-or-later
// What every widget of the player is bound to, on a loaded instrument whose
// layout names one of every control kind: the field a change writes, the
// position a stored value shows, the double-click default, what follows a
// write; group masks, controllers, the bend, meters, combo boxes, buttons and
// labels. Widgets are changed as a user changes them (with notification).
#include "engine/MGroup.h"
#include "engine/MRecordAccess.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "tests/window/editor/EditorRig.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace
{
using namespace editortest;
using namespace testsupport;

// The bound instrument's group count. In GroupMasksTable a mask is a bit set over these groups:
// "7" names all three. "8" names only a fourth group that does not exist, so it falls back to the
// current group.
constexpr int numGroups = 3;

/** A loaded instrument of three groups ("Group 1".."Group 3") with every kind of
    control, its window open (counting its refreshes), group 0 current. */
class EditorBindings : public ::testing::Test
{
protected:
    // The order matters. Both instruments are added before the processor is made, so the library
    // scan sees two neighbours; the step-button test relies on "second" being index 1. Then the
    // load is awaited and the window opened. Finally group 0 is made current and shown, so every
    // test starts from the same group.
    void SetUp() override
    {
        // Three groups with one widget of every kind, each found later by its tag.
        const auto path = rig.addInstrument ("bound.zub", instrumentWithLayout ("Bound", numGroups, everyControlLayout()));
        // A one-group neighbour; its path is kept so
        // InstrumentStepButtonsLoadNeighboursWithoutWrapping can wait for its load.
        second = rig.addInstrument ("second.zub", instrumentWithLayout ("Second", 1, everyControlLayout()));
        // The rig owns the processor; only this raw pointer is kept, so it is valid for as long as
        // the rig lives.
        processor = &rig.makeAs<CountingProcessor>();
        ASSERT_TRUE (rig.waitLoaded (path));
        renderPeak (*processor, 1);   // the controller resets the load queued
        rig.open();
        // Null unless the opened editor is a CountingEditor; refreshesAfter needs its asyncUpdates
        // count.
        editor = dynamic_cast<CountingEditor*> (&rig.editor());
        ASSERT_NE (editor, nullptr);
        engine().setCurrentGroup (0);
        // A synchronous refresh, so the widgets show group 0's record before any test reads them.
        editor->refreshAllWidgets();
        // Lets the queued work from loading and opening run now, so none of it is counted as a
        // refresh caused by a test.
        rig.settle();
    }

    MInstrument& engine() { return processor->engine; }
    CPlayerGUI& player() { return rig.player(); }
    // getGroup's result is dereferenced unchecked, so index must lie in 0..numGroups-1.
    MGroupSettings& group (int index) { return engine().getGroup (index)->settings; }

    /** Changes a knob as the user does and lets the window's refresh follow. */
    void turn (const std::string& tag, double value)
    {
        auto* knob = tagged (player().knobs, tag);
        ASSERT_NE (knob, nullptr);
        // Notifying synchronously runs the editor's slider handler inside this call, as a user's
        // drag would.
        knob->setValue (value, juce::sendNotificationSync);
        rig.settle();
    }

    // Counts the window's asynchronous refreshes caused by change alone. Settling first keeps
    // refreshes queued by earlier steps out of the difference, and settling after lets the refresh
    // the change asked for run. A change that applies nothing returns 0.
    int refreshesAfter (const std::function<void()>& change)
    {
        rig.settle();
        const int before = editor->asyncUpdates;
        change();
        rig.settle();
        return editor->asyncUpdates - before;
    }

    EditorRig rig;
    std::string second;
    // The rig's processor, created as a CountingProcessor.
    CKelvo* processor = nullptr;
    CountingEditor* editor = nullptr;
};

//==============================================================================
// Instrument and effect settings

struct SettingsRow
{
    // The knob's tag is "k" followed by this number. Exactly one of the two field pointers is set
    // per row, and read and write choose by whether floatField is null.
    int function;
    float MInstrumentSettings::*floatField;
    int32_t MInstrumentSettings::*intField;
    double turnedTo;        // a knob position
    double written;         // the field's value it writes
    double stored;          // a field value
    double shown;           // the position that value shows
    double doubleClick;     // -1: none
    bool applies;           // the settings are applied (and the window refreshed) after the write
};

// Widens either field kind to double, so every row compares with the same tolerance.
double read (const MInstrumentSettings& settings, const SettingsRow& row)
{
    return row.floatField != nullptr ? static_cast<double> (mrecord::load (settings.*row.floatField))
                                     : static_cast<double> (mrecord::load (settings.*row.intField));
}

// Narrows to the field's own type; an integer field takes the value truncated toward zero.
void write (MInstrumentSettings& settings, const SettingsRow& row, double value)
{
    if (row.floatField != nullptr)
        mrecord::store (settings.*row.floatField, static_cast<float> (value));
    else
        mrecord::store (settings.*row.intField, static_cast<int32_t> (value));
}

// Each row gives both directions of one knob's mapping. For example, volume spans -30..+6 dB over
// the knob's travel: position 0 writes -30, position 1 writes 6, and a stored 0 dB shows at 1 -
// 6/36 ≈ 0.833, which is also its double-click value. Pan is 2p - 1, so 0.25 writes -0.5 and a
// stored 0.5 shows 0.75.
const SettingsRow settingsRows[] = {
    { 1, &MInstrumentSettings::glideTime, nullptr, 0.5, 500.0, 250.0, 0.25, 0.5, false },
    { 2, &MInstrumentSettings::volume, nullptr, 0.0, -30.0, 0.0, 1.0 - 6.0 / 36.0, 1.0 - 6.0 / 36.0, true },
    { 2, &MInstrumentSettings::volume, nullptr, 1.0, 6.0, -30.0, 0.0, 1.0 - 6.0 / 36.0, true },
    { 3, &MInstrumentSettings::pan, nullptr, 0.25, -0.5, 0.5, 0.75, 0.5, true },
    { 4, &MInstrumentSettings::lfoRate, nullptr, 0.5, 10.02, 5.0, 0.25, 0.0, true },
    { 5, &MInstrumentSettings::lfoDepth, nullptr, 0.3, 0.3, 0.6, 0.6, 0.0, false },
    { 6, &MInstrumentSettings::reverbSend, nullptr, 0.4, 0.4, 0.2, 0.2, 0.0, true },
    { 7, nullptr, &MInstrumentSettings::velocityMinDb, 0.51, -29.0, -29.0, 1.0 - 29.0 / 60.0, 0.0, true },
    { 8, nullptr, &MInstrumentSettings::velocityOffsetDb, 0.5, -15.0, -6.0, 0.8, 1.0, true },
    { 10, &MInstrumentSettings::filterCutoff, nullptr, 0.7, 0.7, 0.4, 0.4, 1.0, true },
    { 11, nullptr, &MInstrumentSettings::fixedVelocity, 0.5, 63.0, 63.0, 63.0 / 127.0, -1.0, false },
    { 400, &MInstrumentSettings::distortionDrive, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 401, &MInstrumentSettings::distortionGain, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 402, &MInstrumentSettings::distortionMix, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 405, &MInstrumentSettings::delayTime, nullptr, 0.2, 0.2, 0.7, 0.7, 0.25, true },
    { 406, &MInstrumentSettings::delayFeedback, nullptr, 0.2, 0.2, 0.7, 0.7, 0.3, true },
    { 407, &MInstrumentSettings::delayMix, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 408, &MInstrumentSettings::chorusFrequency, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 409, &MInstrumentSettings::chorusMod, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 410, &MInstrumentSettings::chorusMix, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 411, &MInstrumentSettings::reverbSize, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 412, &MInstrumentSettings::reverbDamping, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 413, &MInstrumentSettings::reverbWidth, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
    { 414, &MInstrumentSettings::reverbMix, nullptr, 0.2, 0.2, 0.7, 0.7, 0.5, true },
};

// Walks every settings row through three checks in turn: a stored value is shown, a turn writes
// the field, and the double-click default is set.
TEST_F (EditorBindings, EverySettingsKnobWritesShowsAndResets)
{
    // With the reverb off, a reverb send rewrites the reverb's own settings.
    mrecord::store (engine().settings.reverbEnable, 1);
    for (const auto& row : settingsRows)
    {
        // For example, "k405" for the delay time.
        const auto tag = "k" + std::to_string (row.function);
        auto* knob = tagged (player().knobs, tag);
        ASSERT_NE (knob, nullptr) << tag;

        // Shown: a stored value, after a refresh.
        write (engine().settings, row, row.stored);
        // Refreshed directly, so the knob shows the stored value without waiting for the message
        // loop.
        editor->refreshAllWidgets();
        EXPECT_NEAR (knob->getValue(), row.shown, 1e-6) << tag;

        // Written: the user turns the knob.
        const int refreshes = refreshesAfter ([&] { knob->setValue (row.turnedTo, juce::sendNotificationSync); });
        // 1e-4 rather than an exact comparison, since float fields hold the written value only
        // approximately.
        EXPECT_NEAR (read (engine().settings, row), row.written, 1e-4) << tag;
        // Only rows marked applies may cause an asynchronous refresh; any refresh in a row marked
        // false fails, as does none in a row marked true.
        EXPECT_EQ (refreshes > 0, row.applies) << tag << ": applied (the window refreshes after the engine applies)";

        // A doubleClick of -1 in the table means the knob must have no double-click return at all.
        EXPECT_EQ (knob->isDoubleClickReturnEnabled(), row.doubleClick >= 0.0) << tag;
        if (row.doubleClick >= 0.0)
        {
            EXPECT_NEAR (knob->getDoubleClickReturnValue(), row.doubleClick, 1e-6) << tag;
        }
    }
}

// The minimum-velocity field holds whole decibels over a -60..0 dB travel. Position 0.51 means -(1
// - 0.51) × 60 = -29.4 dB, which is stored as -29. The refresh that follows the apply moves the
// knob to 1 - 29/60 ≈ 0.517, not back to 0.51.
TEST_F (EditorBindings, TheVelocityKnobsSettleOnTheStoredWholeDecibels)
{
    auto* knob = tagged (player().knobs, "k7");
    ASSERT_NE (knob, nullptr);
    knob->setValue (0.51, juce::sendNotificationSync);
    rig.settle();   // the asynchronous refresh the engine's apply asked for
    EXPECT_EQ (mrecord::load (engine().settings.velocityMinDb), -29);
    EXPECT_NEAR (knob->getValue(), 1.0 - 29.0 / 60.0, 1e-6);
}

// A skew of 0.2 on a 0..1 range maps proportion x to x^(1/0.2) = x^5. So the middle of the knob's
// travel lands at 1/32, leaving most of the travel for small glide times and cutoffs.
TEST_F (EditorBindings, GlideAndCutoffKnobsAreSkewed)
{
    for (const char* tag : { "k1", "k10" })
    {
        auto* knob = tagged (player().knobs, tag);
        ASSERT_NE (knob, nullptr);
        EXPECT_DOUBLE_EQ (knob->getSkewFactor(), 0.2) << tag;
        EXPECT_NEAR (knob->proportionOfLengthToValue (0.5), std::pow (0.5, 5.0), 1e-9) << tag;
    }
    // The volume knob stays linear, so the skew is tied to functions 1 and 10 only.
    EXPECT_DOUBLE_EQ (tagged (player().knobs, "k2")->getSkewFactor(), 1.0);
}

// The bend is 2p - 1 for knob position p: 0.75 gives 0.5, 0.5 gives 0 and 0.25 gives -0.5. The
// refresh must read the knob back from the engine's bend, since the bend has no settings field.
TEST_F (EditorBindings, TheBendKnobMovesTheEnginesBend)
{
    auto* knob = tagged (player().knobs, "k9");
    ASSERT_NE (knob, nullptr);
    knob->setValue (0.75, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine().getPitchBend(), 0.5f);
    editor->refreshAllWidgets();
    EXPECT_NEAR (knob->getValue(), 0.75, 1e-6);
    EXPECT_TRUE (knob->isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (knob->getDoubleClickReturnValue(), 0.5);

    // A double click returns it to the centre, as a turn does.
    knob->setValue (knob->getDoubleClickReturnValue(), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (engine().getPitchBend(), 0.0f);
}

// The tags cover numbers inside the effect range (403, 404), a number past it (500) and a tag that
// is no number. A byte copy of the settings, taken before and after, proves that none of the turns
// wrote anything.
TEST_F (EditorBindings, UnboundFunctionsShowZeroAndWriteNothing)
{
    const auto before = mrecord::copy (engine().settings);
    for (const char* tag : { "k403", "k404", "k500", "kweb" })
    {
        auto* knob = tagged (player().knobs, tag);
        ASSERT_NE (knob, nullptr);
        knob->setValue (0.9, juce::sendNotificationSync);
        rig.settle();
        editor->refreshAllWidgets();
        // The knob was turned to 0.9, so reading 0.0 proves the refresh overwrote the position
        // with the unbound value.
        EXPECT_EQ (knob->getValue(), 0.0) << tag;
        EXPECT_FALSE (knob->isDoubleClickReturnEnabled()) << tag;
    }
    const auto after = mrecord::copy (engine().settings);
    EXPECT_EQ (std::memcmp (&before, &after, sizeof (before)), 0);
}

// NaN and infinity in the volume, the LFO rate and group 0's level must not reach the widgets.
// Knob k100 and fader f2 read 0 instead of a position derived from them.
TEST_F (EditorBindings, StoredValuesThatAreNoNumbersShowAsZero)
{
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    mrecord::store (engine().settings.volume, notANumber);
    mrecord::store (engine().settings.lfoRate, std::numeric_limits<float>::infinity());
    mrecord::store (group (0).level, notANumber);
    editor->refreshAllWidgets();
    for (const char* tag : { "k2", "k4", "k100" })
        EXPECT_EQ (tagged (player().knobs, tag)->getValue(), 0.0) << tag;
    EXPECT_EQ (tagged (player().faders, "f2")->value, 0.0f);
}

//==============================================================================
// Group settings

struct GroupRow
{
    // The same layout as SettingsRow, for float fields of a group's record; every group knob has a
    // double-click default.
    int function;
    float MGroupSettings::*field;
    double turnedTo, written, stored, shown, doubleClick;
};

// Examples: the level uses the volume's -30..+6 dB mapping. The envelope scales are 2p, so a
// stored 1.5 decay shows at 0.75. Tune spans -12..+12, so 0.75 writes 6 and a stored -6 shows at
// 0.25. The release-trigger decay is 1000p: 0.2 writes 200, and a stored 500 shows at 0.5.
const GroupRow groupRows[] = {
    { 100, &MGroupSettings::level, 0.0, -30.0, 0.0, 1.0 - 6.0 / 36.0, 1.0 - 6.0 / 36.0 },
    { 101, &MGroupSettings::attackScale, 0.25, 0.5, 1.0, 0.5, 0.5 },
    { 102, &MGroupSettings::decayScale, 0.25, 0.5, 1.5, 0.75, 0.5 },
    { 103, &MGroupSettings::sustainScale, 0.25, 0.5, 0.5, 0.25, 0.5 },
    { 104, &MGroupSettings::releaseScale, 0.25, 0.5, 2.0, 1.0, 0.5 },
    { 105, &MGroupSettings::releaseTriggerDecay, 0.2, 200.0, 500.0, 0.5, 0.0 },
    { 106, &MGroupSettings::pan, 0.25, -0.5, 0.0, 0.5, 0.5 },
    { 107, &MGroupSettings::tune, 0.75, 6.0, -6.0, 0.25, 0.5 },
};

// Group 1 is made current, while group 0 holds the sentinel 123, so a knob that read or wrote
// group 0 instead would show up.
TEST_F (EditorBindings, EveryGroupKnobActsOnTheCurrentGroup)
{
    engine().setCurrentGroup (1);
    for (const auto& row : groupRows)
    {
        const auto tag = "k" + std::to_string (row.function);
        auto* knob = tagged (player().knobs, tag);
        ASSERT_NE (knob, nullptr) << tag;

        // The current group gets the row's value to show; group 0 gets a value no row expects.
        mrecord::store (group (1).*row.field, static_cast<float> (row.stored));
        mrecord::store (group (0).*row.field, 123.0f);
        editor->refreshAllWidgets();
        EXPECT_NEAR (knob->getValue(), row.shown, 1e-6) << tag;

        knob->setValue (row.turnedTo, juce::sendNotificationSync);
        EXPECT_NEAR (mrecord::load (group (1).*row.field), row.written, 1e-4) << tag;
        // Only the current group is written; the sentinel must survive the turn.
        EXPECT_EQ (mrecord::load (group (0).*row.field), 123.0f) << tag << ": other groups keep theirs";

        EXPECT_TRUE (knob->isDoubleClickReturnEnabled()) << tag;
        EXPECT_NEAR (knob->getDoubleClickReturnValue(), row.doubleClick, 1e-6) << tag;
    }
}

TEST_F (EditorBindings, GroupKnobsReachTheZonesThatPlay)
{
    // Voices play from the zones' gains and envelope coefficients, which follow
    // the group's record only when the zones are worked out again.
    engine().setCurrentGroup (1);
    const MZone* zone = engine().getGroup (1)->getZone (0);
    ASSERT_NE (zone, nullptr);
    tagged (player().knobs, "k100")->setValue (1.0 - 6.0 / 36.0, juce::sendNotificationSync);   // 0 dB
    tagged (player().knobs, "k104")->setValue (0.25, juce::sendNotificationSync);
    // The baseline is taken once the zone has worked out a gain for 0 dB; pumpUntil waits at most
    // 5000 for that.
    ASSERT_TRUE (pumpUntil ([&] { return mrecord::load (zone->gain) > 0.0f; }, 5000));
    const float gain = mrecord::load (zone->gain);
    const float release = mrecord::load (zone->releaseCoefficient);

    // Position 0.5 is -30 + 36 × 0.5 = -12 dB, hence the gain ratio 10^(-12/20) ≈ 0.2512 checked
    // next, within one part in a thousand.
    tagged (player().knobs, "k100")->setValue (0.5, juce::sendNotificationSync);   // -12 dB
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (mrecord::load (zone->gain) - gain * 0.2511886f) < 1e-3f * gain; }, 5000))
        << "the level reaches the zone: " << mrecord::load (zone->gain) << " of " << gain;
    // The release scale goes from 0.5 (position 0.25) to 2.0, so the zone's release coefficient
    // has to change.
    tagged (player().knobs, "k104")->setValue (1.0, juce::sendNotificationSync);
    EXPECT_TRUE (pumpUntil ([&] { return mrecord::load (zone->releaseCoefficient) != release; }, 5000))
        << "the release scale reaches the zone";
}

TEST_F (EditorBindings, AMaskNamesItsGroupsAndTheFirstIsShown)
{
    // The text after the dot is the group mask, which is bit set 5.
    auto* knob = tagged (player().knobs, "k100.5");   // groups 0 and 2
    ASSERT_NE (knob, nullptr);
    mrecord::store (group (0).level, -12.0f);
    mrecord::store (group (2).level, 0.0f);
    editor->refreshAllWidgets();
    // The first group of the mask, group 0, holds -12 dB, which shows at (-12 + 30) / 36 = 0.5.
    EXPECT_NEAR (knob->getValue(), (-12.0 - 6.0) / 36.0 + 1.0, 1e-6) << "shown from group 0";

    mrecord::store (group (1).level, 3.0f);
    // Position 0 writes -30 dB to every group of the mask; group 1, outside the mask, keeps its 3
    // dB.
    knob->setValue (0.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (mrecord::load (group (0).level), -30.0f);
    EXPECT_FLOAT_EQ (mrecord::load (group (2).level), -30.0f);
    EXPECT_FLOAT_EQ (mrecord::load (group (1).level), 3.0f);
}

// Decimal masks are read as bit sets over the groups. "6" (binary 110) names groups 1 and 2. A
// zero, empty, out-of-range or non-numeric mask falls back to the current group.
TEST_F (EditorBindings, GroupMasksTable)
{
    struct Row
    {
        const char* mask;
        std::vector<int> groups;   // -1: the current group
    };
    const Row rows[] = { { "1", { 0 } }, { "6", { 1, 2 } }, { "5", { 0, 2 } }, { "7", { 0, 1, 2 } },
                         { "0", { -1 } }, { "", { -1 } }, { "8", { -1 } }, { "junk", { -1 } } };
    engine().setCurrentGroup (1);
    for (const auto& row : rows)
    {
        juce::Array<MGroup*> found;
        // The lookup runs inside editInstrument, which must report success for the row to count.
        ASSERT_TRUE (processor->editInstrument ([&] (MInstrument&) { found = editor->getGroupsForWidget (row.mask); }));
        juce::Array<MGroup*> expected;
        for (int index : row.groups)
            expected.add (index < 0 ? engine().getCurrentGroup() : engine().getGroup (index));
        EXPECT_EQ (found, expected) << "mask \"" << row.mask << "\"";
    }

    // Without a current group, a mask that names nothing names nothing.
    engine().setCurrentGroup (-1);
    // Seeded with one entry, so an empty result proves the lookup replaced it.
    juce::Array<MGroup*> found { nullptr };
    ASSERT_TRUE (processor->editInstrument ([&] (MInstrument&) { found = editor->getGroupsForWidget ("0"); }));
    EXPECT_TRUE (found.isEmpty());
    tagged (player().knobs, "k100")->setValue (0.9, juce::sendNotificationSync);   // writes nowhere, fails nothing
}

//==============================================================================
// Controllers

TEST_F (EditorBindings, ControllerKnobsQueueAControllerAndShowItsValue)
{
    struct Row
    {
        const char* tag;
        int controller;
    };
    // A controller knob's function is 200 plus the controller number, so 200..327 covers
    // controllers 0..127.
    for (const Row row : { Row { "k200", 0 }, Row { "k207", 7 }, Row { "k327", 127 } })
    {
        auto* knob = tagged (player().knobs, row.tag);
        ASSERT_NE (knob, nullptr);
        knob->setValue (0.5, juce::sendNotificationSync);
        // The change is only queued; the controller's value changes when the next block is
        // rendered.
        EXPECT_EQ (engine().getQueuedEventCount(), 1) << row.tag;
        renderPeak (*processor, 1);
        // 0.5 × 127 = 63.5, stored as 64.
        EXPECT_EQ (engine().getControllerValue (row.controller), 64) << row.tag << ": 0.5 of 127, rounded half away";
        // Moved away silently, so the refresh has to restore 64/127 from the engine's controller
        // value rather than keep the knob's own position.
        knob->setValue (0.0, juce::dontSendNotification);
        editor->refreshAllWidgets();
        EXPECT_NEAR (knob->getValue(), 64.0 / 127.0, 1e-9) << row.tag;
        EXPECT_FALSE (knob->isDoubleClickReturnEnabled()) << row.tag;
    }
}

// 328 is one past controller 127; these numbers neither queue an event nor show a value, on a knob
// or on a fader.
TEST_F (EditorBindings, FunctionsPastTheLastControllerAreUnbound)
{
    for (const char* tag : { "k328", "k399" })
    {
        auto* knob = tagged (player().knobs, tag);
        ASSERT_NE (knob, nullptr);
        knob->setValue (0.8, juce::sendNotificationSync);
        EXPECT_EQ (engine().getQueuedEventCount(), 0) << tag << ": nothing is queued";
        editor->refreshAllWidgets();
        EXPECT_EQ (knob->getValue(), 0.0) << tag;
    }
    auto* fader = tagged (player().faders, "f328");
    ASSERT_NE (fader, nullptr);
    fader->setValue (0.8f, true, true);
    EXPECT_EQ (engine().getQueuedEventCount(), 0);
    editor->refreshAllWidgets();
    EXPECT_EQ (fader->value, 0.0f);
}

//==============================================================================
// Faders

TEST_F (EditorBindings, FadersWriteOnEveryChangeAndShowTheirBinding)
{
    auto* volume = tagged (player().faders, "f2");
    auto* level = tagged (player().faders, "f100");
    auto* bend = tagged (player().faders, "f9");
    auto* controller = tagged (player().faders, "f220");
    ASSERT_TRUE (volume != nullptr && level != nullptr && bend != nullptr && controller != nullptr);

    // The volume fader uses the knob's mapping: -30 + 36 × 0.25 = -21 dB.
    volume->setValue (0.25f, false, true);   // a change in the middle of a drag
    EXPECT_FLOAT_EQ (mrecord::load (engine().settings.volume), -21.0f);
    level->setValue (0.0f, true, true);
    EXPECT_FLOAT_EQ (mrecord::load (group (0).level), -30.0f);
    // As with the bend knob, 2 × 0.25 - 1 = -0.5.
    bend->setValue (0.25f, true, true);
    EXPECT_FLOAT_EQ (engine().getPitchBend(), -0.5f);
    // The controller's value reaches the engine only through the queue, hence the render before
    // the check.
    controller->setValue (1.0f, true, true);
    renderPeak (*processor, 1);
    EXPECT_EQ (engine().getControllerValue (20), 127);

    // New values are stored behind the widgets' backs, and controller 20 gets 32 through a MIDI
    // control change on channel 0, so the refresh has to read every binding back.
    mrecord::store (engine().settings.volume, 0.0f);
    mrecord::store (group (0).level, 6.0f);
    renderPeak (*processor, 1);
    engine().queueMidi (0xB0, 0, 20, 32, -1);
    renderPeak (*processor, 1);
    editor->refreshAllWidgets();
    EXPECT_NEAR (volume->value, 1.0f - 6.0f / 36.0f, 1e-6f);
    // +6 dB is the top of the -30..+6 travel, position 1.
    EXPECT_FLOAT_EQ (level->value, 1.0f);
    // Still 0.25: the engine's bend of -0.5 maps back to the same position.
    EXPECT_FLOAT_EQ (bend->value, 0.25f);
    EXPECT_NEAR (controller->value, 32.0f / 127.0f, 1e-6f) << "a fader bound to a controller shows its value";
    // Faders keep their own double-click value of 1.0, and the binding does not change it.
    EXPECT_FLOAT_EQ (volume->doubleClickValue, 1.0f) << "faders keep their own double-click value";
}

//==============================================================================
// Meters

TEST_F (EditorBindings, MetersTakeTheirChannelsPeakAndEveryPeakIsCleared)
{
    // A meter's tag is "m" with a channel number. Channels 1..32 read entry channel - 1, while 33
    // and 34 read the left and right sums.
    struct Row
    {
        const char* tag;
        int entry;       // of the processor's peaks, -1: none
        float peak;
        float expectedDb;
    };
    const Row rows[] = {
        { "m1", 0, 1.0f, 0.0f },            // output channel 1
        { "m33", 32, 0.5f, 20.0f * std::log10 (0.5f) },   // all left channels
        { "m34", 33, 1e-6f, -100.0f },      // all right channels; quieter than -100 dB reads -100
        { "m0", -1, 0.0f, -100.0f },        // channels outside 1..34 never rise
        { "m35", -1, 0.0f, -100.0f },
    };
    // Every entry reads full scale, so a meter bound to 0 or 35 that read any entry would rise.
    for (auto& level : processor->meterLevels)
        level = 1.0f;   // a meter bound to 0 or 35 must not see any of these
    for (const auto& row : rows)
        if (row.entry >= 0)
            processor->meterLevels[static_cast<size_t> (row.entry)] = row.peak;
    // Every meter starts at silence, so each level checked comes from this single update.
    for (auto* meter : player().meters)
        meter->level = RLevelMeter::silenceDb;

    // Peaks become decibels as 20 × log10(peak), floored at -100 dB. For example, 0.5 gives about
    // -6.02 dB, and 1e-6 would be -120 dB, so it reads -100.
    editor->updateMeters();
    for (const auto& row : rows)
    {
        auto* meter = tagged (player().meters, row.tag);
        ASSERT_NE (meter, nullptr);
        EXPECT_NEAR (meter->level, row.expectedDb, 1e-4f) << row.tag;
    }
    // The update zeroes every entry, including those no meter reads, so each peak is reported
    // once.
    for (size_t i = 0; i < processor->meterLevels.size(); ++i)
        EXPECT_EQ (processor->meterLevels[i].load(), 0.0f) << "entry " << i;

    // A peak of exactly -100 dB shows as -100 dB too.
    processor->meterLevels[0] = 1e-5f;
    tagged (player().meters, "m1")->level = RLevelMeter::silenceDb;
    editor->updateMeters();
    EXPECT_NEAR (tagged (player().meters, "m1")->level, -100.0f, 1e-3f);
}

//==============================================================================
// Combo boxes

struct ComboRow
{
    // The tag is "c" followed by this number. Exactly one of field and groupField is set, and the
    // group field is read from group 0, the current group.
    int function;
    int32_t MInstrumentSettings::*field;    // or a group field
    int32_t MGroupSettings::*groupField;
    int chosen;       // item index the user picks
    int32_t written;
    bool applies;
};

// In every row the chosen item index equals the value written, so a combo box's item index is the
// stored value itself.
const ComboRow comboRows[] = {
    { 1, &MInstrumentSettings::interpolation, nullptr, 2, 2, false },
    { 2, &MInstrumentSettings::velocityCurve, nullptr, 1, 1, false },
    { 3, &MInstrumentSettings::voiceMode, nullptr, 2, 2, false },
    { 4, &MInstrumentSettings::lfoShape, nullptr, 4, 4, true },
    { 5, &MInstrumentSettings::lfoTarget, nullptr, 3, 3, false },
    { 6, &MInstrumentSettings::modSource, nullptr, 2, 2, false },
    { 7, &MInstrumentSettings::filterMode, nullptr, 1, 1, true },
    { 100, nullptr, &MGroupSettings::trigger, 5, 5, false },
    { 101, nullptr, &MGroupSettings::playMode, 3, 3, false },
    { 102, nullptr, &MGroupSettings::outputPair, 15, 15, false },   // "16"
    { 102, nullptr, &MGroupSettings::outputPair, 0, 0, false },     // main pair only
    { 200, &MInstrumentSettings::delayDivisionLeft, nullptr, 0, 0, true },   // "Use time"
    { 200, &MInstrumentSettings::delayDivisionLeft, nullptr, 13, 13, true },
    { 201, &MInstrumentSettings::delayDivisionRight, nullptr, 4, 4, true },
};

TEST_F (EditorBindings, EveryComboBoxWritesItsChoiceAndShowsTheStoredValue)
{
    for (const auto& row : comboRows)
    {
        const auto tag = "c" + std::to_string (row.function);
        auto* combo = tagged (player().comboBoxes, tag);
        ASSERT_NE (combo, nullptr) << tag;
        // A reference to the live field, so the seeding store and the later check hit the same
        // record.
        auto& target = row.field != nullptr ? engine().settings.*row.field : group (0).*row.groupField;

        // The seed always differs from the value the row writes (2 when it writes 1, 1 otherwise),
        // so the pick is a real change and the shown index is checked against a known value.
        mrecord::store (target, row.written == 1 ? 2 : 1);
        editor->refreshAllWidgets();
        EXPECT_EQ (combo->getSelectedItemIndex(), row.written == 1 ? 2 : 1) << tag;

        // The refresh count again separates choices the engine applies from those it only stores.
        const int refreshes = refreshesAfter ([&] { combo->setSelectedItemIndex (row.chosen, juce::sendNotificationSync); });
        EXPECT_EQ (mrecord::load (target), row.written) << tag << " item " << row.chosen;
        EXPECT_EQ (refreshes > 0, row.applies) << tag;
    }
}

// Each of these stored values has no matching item in the filter box. A selected id of 0 means
// nothing is selected, so the box shows no choice rather than a wrong one.
TEST_F (EditorBindings, AStoredValueWithoutAnItemShowsNoSelection)
{
    auto* filter = tagged (player().comboBoxes, "c7");
    ASSERT_NE (filter, nullptr);
    for (int32_t stored : { 5, -1, 3 })
    {
        mrecord::store (engine().settings.filterMode, stored);
        editor->refreshAllWidgets();
        EXPECT_EQ (filter->getSelectedId(), 0) << stored;
    }
}

TEST_F (EditorBindings, GroupComboBoxesWriteEveryGroupOfTheirList)
{
    // The combo boxes of the layout name the current group: make it group 2.
    engine().setCurrentGroup (2);
    auto* playMode = tagged (player().comboBoxes, "c101");
    ASSERT_NE (playMode, nullptr);
    playMode->setSelectedItemIndex (2, juce::sendNotificationSync);
    // Only the current group is written; group 0 keeps its 0.
    EXPECT_EQ (mrecord::load (group (2).playMode), 2);
    EXPECT_EQ (mrecord::load (group (0).playMode), 0);
}

//==============================================================================
// Buttons

TEST_F (EditorBindings, EffectSwitchesActOnlyWhenTheyToggle)
{
    struct Row
    {
        const char* tag;
        int32_t MInstrumentSettings::*field;
    };
    // Tags 200..204 switch one effect each.
    const Row rows[] = { { "t200", &MInstrumentSettings::distortionEnable }, { "t201", &MInstrumentSettings::delayEnable },
                         { "t202", &MInstrumentSettings::chorusEnable }, { "t203", &MInstrumentSettings::reverbEnable },
                         { "t204", &MInstrumentSettings::cabinetEnable } };
    for (const auto& row : rows)
    {
        auto* button = tagged (player().buttons, row.tag);
        ASSERT_NE (button, nullptr);
        mrecord::store (engine().settings.*row.field, 0);
        // Stored off and refreshed, so the first click must turn the effect on.
        editor->refreshAllWidgets();
        EXPECT_FALSE (button->getToggleState()) << row.tag;

        // A click reaches the button through the message queue.
        const auto clickUntil = [&] (int32_t expected) {
            button->triggerClick();
            return pumpUntil ([&] { return mrecord::load (engine().settings.*row.field) == expected; }, 5000);
        };
        // Turning an effect on applies the settings, which must refresh the window at least once.
        EXPECT_GT (refreshesAfter ([&] { EXPECT_TRUE (clickUntil (1)) << row.tag; }), 0) << row.tag << ": applied";
        EXPECT_EQ (mrecord::load (engine().settings.*row.field), 1) << row.tag;
        EXPECT_TRUE (clickUntil (0)) << row.tag;
        EXPECT_EQ (mrecord::load (engine().settings.*row.field), 0) << row.tag;

        // The toggle shows any nonzero value as on, not only 1.
        mrecord::store (engine().settings.*row.field, 7);
        editor->refreshAllWidgets();
        EXPECT_TRUE (button->getToggleState()) << row.tag << ": any value but 0 is on";
    }

    // The same function number on a plain button, rather than a toggle, must not switch the delay.
    auto* plain = tagged (player().buttons, "p201");
    ASSERT_NE (plain, nullptr);
    mrecord::store (engine().settings.delayEnable, 0);
    plain->triggerClick();
    pumpFor (5);
    EXPECT_EQ (mrecord::load (engine().settings.delayEnable), 0) << "a plain button bound to 201 does nothing";
}

TEST_F (EditorBindings, GroupSwitchesWriteEveryGroupOfTheirList)
{
    // Group 1 is current, so these switches name group 1 and leave group 0 at 0.
    engine().setCurrentGroup (1);
    struct Row
    {
        const char* tag;
        int32_t MGroupSettings::*field;
    };
    for (const Row row : { Row { "t100", &MGroupSettings::releaseTrigger }, Row { "t101", &MGroupSettings::disabled } })
    {
        auto* button = tagged (player().buttons, row.tag);
        ASSERT_NE (button, nullptr);
        mrecord::store (group (1).*row.field, 0);
        editor->refreshAllWidgets();
        EXPECT_FALSE (button->getToggleState());

        const int refreshes = refreshesAfter ([&] { button->triggerClick(); pumpFor (5); });
        EXPECT_EQ (mrecord::load (group (1).*row.field), 1) << row.tag;
        EXPECT_EQ (mrecord::load (group (0).*row.field), 0) << row.tag;
        // Unlike the effect switches, a group switch is written without any refresh following it.
        EXPECT_EQ (refreshes, 0) << row.tag << ": no notice follows";

        mrecord::store (group (1).*row.field, 0);
        editor->refreshAllWidgets();
        EXPECT_FALSE (button->getToggleState()) << row.tag;
    }
}

TEST_F (EditorBindings, TheGroupActiveSwitchActivatesItsGroupsAndShowsTheFirst)
{
    // Mask 6 names groups 1 and 2.
    auto* button = tagged (player().buttons, "t102");   // groups 1 and 2
    ASSERT_NE (button, nullptr);
    engine().clearActiveGroups();
    editor->refreshAllWidgets();
    EXPECT_FALSE (button->getToggleState());

    EXPECT_GT (refreshesAfter ([&] { button->triggerClick(); pumpFor (5); }), 0) << "activation notices refresh the window";
    EXPECT_FALSE (engine().isGroupActive (engine().getGroup (0)));
    EXPECT_TRUE (engine().isGroupActive (engine().getGroup (1)));
    EXPECT_TRUE (engine().isGroupActive (engine().getGroup (2)));
    EXPECT_TRUE (button->getToggleState());

    // Only group 1 is still active when the button is clicked off, yet both of its groups end up
    // inactive.
    engine().deactivateGroup (engine().getGroup (2));
    button->triggerClick();   // off
    pumpFor (5);
    EXPECT_FALSE (engine().isGroupActive (engine().getGroup (1)));
    EXPECT_FALSE (engine().isGroupActive (engine().getGroup (2)));
}

// b6 steps back and b7 steps forward. The sequence tries both ends: back from group 0 stays at 0,
// and forward from group 2 stays at 2.
TEST_F (EditorBindings, GroupStepButtonsSelectWithoutWrapping)
{
    auto* previous = tagged (player().buttons, "b6");
    auto* next = tagged (player().buttons, "b7");
    ASSERT_TRUE (previous != nullptr && next != nullptr);
    struct Step
    {
        juce::Button* button;
        int current;
    };
    editor->selectGroup (0);
    // The selection's new active set takes effect at the next block, so a block is rendered before
    // the count is checked.
    renderPeak (*processor, 1);
    EXPECT_EQ (engine().getActiveGroupCount(), 1);
    for (const Step step : { Step { previous, 0 }, Step { next, 1 }, Step { next, 2 }, Step { next, 2 }, Step { previous, 1 } })
    {
        step.button->triggerClick();
        pumpFor (5);
        renderPeak (*processor, 1);   // audio may be running: the active set changes at a block's start
        EXPECT_EQ (engine().getCurrentGroupIndex(), step.current);
        EXPECT_EQ (engine().getActiveGroupCount(), 1) << "the selected group is the only active one";
        EXPECT_TRUE (engine().isGroupActive (engine().getGroup (step.current)));
    }
}

TEST_F (EditorBindings, TheWindowsGroupSelectionWaitsForTheAudiosNextBlock)
{
    // Renders one block on a thread of its own and joins it, so the engine sees audio that has
    // just run.
    const auto renderOnAudioThread = [this] {
        std::thread audio ([this] { renderPeak (*processor, 1); });
        audio.join();
    };
    editor->selectGroup (0);
    renderOnAudioThread();
    ASSERT_TRUE (engine().isGroupActive (engine().getGroup (0)));

    // Audio has just run: the active set, which it walks at every event, must not
    // change under it; the menus and labels show the new group at once.
    editor->selectGroup (2);
    // The current group changes at once, but the active set still holds group 0 until the next
    // block.
    EXPECT_EQ (engine().getCurrentGroupIndex(), 2);
    EXPECT_TRUE (engine().isGroupActive (engine().getGroup (0)));
    EXPECT_FALSE (engine().isGroupActive (engine().getGroup (2)));
    renderOnAudioThread();
    // After the block, group 2 is the only active group.
    EXPECT_EQ (engine().getActiveGroupCount(), 1);
    EXPECT_TRUE (engine().isGroupActive (engine().getGroup (2)));
}

TEST_F (EditorBindings, InstrumentStepButtonsLoadNeighboursWithoutWrapping)
{
    // A rescan of the library keeps the first instrument, which is current.
    processor->scanInstruments (rig.library());
    pumpFor (20);
    ASSERT_TRUE (processor->isLoadPoolIdle());
    EXPECT_EQ (processor->getCurrentInstrumentIndex(), 0);

    // b4 steps to the previous instrument; at index 0 there is none, so the load pool stays idle.
    tagged (player().buttons, "b4")->triggerClick();   // before the first: nothing
    pumpFor (20);
    EXPECT_TRUE (processor->isLoadPoolIdle());
    EXPECT_EQ (processor->getCurrentInstrumentIndex(), 0);

    tagged (player().buttons, "b5")->triggerClick();
    ASSERT_TRUE (rig.waitLoaded (second));
    pumpFor (5);
    // Index 1 is the last of the two instruments, so a second step forward starts no load.
    tagged (player().buttons, "b5")->triggerClick();   // past the last: nothing
    pumpFor (20);
    EXPECT_TRUE (processor->isLoadPoolIdle());
    EXPECT_EQ (processor->getCurrentInstrumentIndex(), 1);

    tagged (player().buttons, "b4")->triggerClick();
    // Back to the first instrument, found by its full path in the library.
    EXPECT_TRUE (rig.waitLoaded (rig.library() + "/bound.zub"));
}

TEST_F (EditorBindings, ThePanicButtonFastReleasesEverySoundingVoice)
{
    // Two note-ons (status 0x90, channel 0) for notes 60 and 64 at velocity 100, rendered so that
    // voices start.
    engine().queueMidi (0x90, 0, 60, 100, -1);
    engine().queueMidi (0x90, 0, 64, 100, -1);
    renderPeak (*processor, 1);
    int sounding = 0;
    for (int v = 0; v < engine().getVoiceCount(); ++v)
        sounding += engine().getVoice (v)->isActive() ? 1 : 0;
    ASSERT_GT (sounding, 0);

    tagged (player().buttons, "b9")->triggerClick();
    pumpFor (5);
    renderPeak (*processor, 20);   // the audio thread serves the panic at its next block; the fast release ends
    for (int v = 0; v < engine().getVoiceCount(); ++v)
        EXPECT_FALSE (engine().getVoice (v)->isActive()) << "voice " << v;
}

TEST_F (EditorBindings, LatchingNoteButtonsPlayAndStopTheirNote)
{
    auto* latch = tagged (player().buttons, "latch60");
    ASSERT_NE (latch, nullptr);
    // A latching button queues one note-on per click, served at the next block.
    latch->triggerClick();   // on
    pumpFor (5);
    EXPECT_EQ (engine().getQueuedEventCount(), 1);
    renderPeak (*processor, 1);
    bool playing = false;
    for (int v = 0; v < engine().getVoiceCount(); ++v)
        playing = playing || (engine().getVoice (v)->isActive() && engine().getVoice (v)->getNote() == 60);
    EXPECT_TRUE (playing) << "note 60 sounds";

    latch->triggerClick();   // off
    pumpFor (5);
    EXPECT_EQ (engine().getQueuedEventCount(), 1);
    // Forty blocks let the release run. A voice may still be sounding, but none may still be held.
    renderPeak (*processor, 40);
    for (int v = 0; v < engine().getVoiceCount(); ++v)
        EXPECT_FALSE (engine().getVoice (v)->isActive() && engine().getVoice (v)->isHeld()) << "note 60 is let go";

    // A note outside 1..127 sends nothing; nor does the click of a momentary note
    // button (it plays on its press and release instead).
    tagged (player().buttons, "latch0")->triggerClick();
    pumpFor (5);
    EXPECT_EQ (engine().getQueuedEventCount(), 0) << "latch0";
    // Called directly, as a click would; a momentary note button sends nothing from it.
    editor->buttonClicked (*tagged (player().buttons, "moment62"));
    EXPECT_EQ (engine().getQueuedEventCount(), 0) << "moment62";
}

//==============================================================================
// Labels

TEST_F (EditorBindings, LabelsShowTheInstrumentAndItsGroups)
{
    // l1 shows the instrument's name.
    EXPECT_EQ (tagged (player().labels, "l1")->getText(), "Bound");

    engine().setCurrentGroup (1);
    engine().clearActiveGroups();
    // Groups are activated out of order, so the label has to sort them by group number.
    engine().activateGroup (engine().getGroup (2));
    engine().activateGroup (engine().getGroup (0));
    editor->refreshAllWidgets();
    EXPECT_EQ (tagged (player().labels, "l2")->getText(), "Group 2");
    // l2 shows the current group's name, and l3 shows the active groups in group order, each
    // followed by a blank.
    EXPECT_EQ (tagged (player().labels, "l3")->getText(), "Group 1 Group 3 ") << "in group order, each with a blank";

    engine().clearActiveGroups();
    editor->refreshAllWidgets();
    // With no active group, l3 is empty rather than a blank.
    EXPECT_EQ (tagged (player().labels, "l3")->getText(), "");

    // No current group: the first group becomes it.
    engine().setCurrentGroup (-1);
    editor->refreshAllWidgets();
    // The refresh itself makes group 0 current.
    EXPECT_EQ (engine().getCurrentGroupIndex(), 0);
    EXPECT_EQ (tagged (player().labels, "l2")->getText(), "Group 1");
}

TEST (EditorLabels, NamesDecodeAsProgramNamesDo)
{
    // The same bytes show the same text as instrument, current group and active group.
    struct Row
    {
        std::string bytes;
        juce::String text;
    };
    // Both rows must show the same text: one gives it as UTF-8, the other in a
    // one-byte-per-character form.
    const Row rows[] = {
        { "Fl\xc3\xbcgel", juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xbcgel")) },   // UTF-8
        { "Fl\xfcgel", juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xbcgel")) },       // one byte each
    };
    for (const auto& row : rows)
    {
        // Each row loads its own instrument into a fresh rig.
        EditorRig rig;
        auto file = instrumentWithLayout (row.bytes, 1, everyControlLayout());
        // The group gets the same bytes as the instrument, so all three labels decode one input.
        file.groups[0].name = row.bytes;
        const auto path = rig.addInstrument ("names.zub", file);
        auto& processor = rig.make();
        ASSERT_TRUE (rig.waitLoaded (path));
        rig.open();
        processor.engine.setCurrentGroup (0);
        processor.engine.activateGroup (processor.engine.getGroup (0));
        rig.editor().refreshAllWidgets();
        EXPECT_EQ (tagged (rig.player().labels, "l1")->getText(), row.text);
        EXPECT_EQ (tagged (rig.player().labels, "l2")->getText(), row.text);
        // The only active group, followed by l3's trailing blank.
        EXPECT_EQ (tagged (rig.player().labels, "l3")->getText(), row.text + " ");
        // The program list decodes the name the same way as the labels.
        EXPECT_EQ (processor.getProgramName (0), row.text) << "as the program list shows it";
    }
}
} // namespace
