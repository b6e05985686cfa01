// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI queue and event dispatch: what each event does to the groups, the
// voices and the instrument, and at which sample of a block it does it.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MMath.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "platform/Clock.h"
#include "tests/support/EnginePlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace
{
// Counts the delegate's two kinds of notice. The counters are atomic because the notices can
// arrive on a thread other than the test's.
struct CountingDelegate : ZUBDelegate
{
    std::atomic<int> groupsChangedCalls { 0 };
    std::atomic<int> settingsChangedCalls { 0 };
    bool loadProgress (float, const char*, const char*) override { return true; }
    void groupsChanged() override { ++groupsChangedCalls; }
    void locateSample (const char*, char*, int) override {}
    void settingsChanged() override { ++settingsChangedCalls; }
};

struct Event
{
    uint8_t status, data1, data2;
};

// Queues each event at offset 0 through the raw-byte path, then renders, so every event has been
// dispatched when this returns. An empty list only renders.
void send (PlayRig& rig, const std::vector<Event>& events)
{
    for (const auto& e : events)
    {
        const uint8_t bytes[3] = { e.status, e.data1, e.data2 };
        rig.instrument.queueRawMidi (bytes, 0);
    }
    rig.play (1, 1);
}

// The first sample of a channel that is not silent, or -1.
int firstSounding (const std::vector<float>& channel)
{
    for (size_t i = 0; i < channel.size(); ++i)
        if (channel[i] != 0.0f)
            return static_cast<int> (i);
    return -1;
}
} // namespace

TEST (MidiDispatch, TriggerRulesDecideWhichGroupsAreActive)
{
    // By the row labels, trigger 0 is Always, 1 Channel, 2 Note, 3 Controller, 4 Program and 5
    // Manual; unknown and negative values act as Manual. A nonzero disabled value makes an active
    // group leave at any event, Manual included.
    struct Row
    {
        const char* label;
        std::function<void (MGroupSettings&)> configure;
        bool initiallyActive;
        std::vector<Event> primer;      // sent while the group is Manual
        std::vector<Event> events;
        bool active;
        int notifications;              // during events
    };
    // Wraps a trigger number and optional extra settings into one configure function for a row.
    auto trigger = [] (int t, std::function<void (MGroupSettings&)> more = {}) {
        return [=] (MGroupSettings& s) { s.trigger = t; if (more) more (s); };
    };
    const Event noteOn { 0x90, 60, 100 };
    const std::vector<Row> rows = {
        { "Always joins at any event", trigger (0), false, {}, { { 0xD0, 5, 0 } }, true, 1 },
        { "Always already active", trigger (0), true, {}, { noteOn }, true, 0 },
        { "disabled leaves at any event", trigger (0, [] (auto& s) { s.disabled = 1; }), true, {}, { { 0xF0, 0, 0 } }, false, 1 },
        { "disabled Manual leaves too", trigger (5, [] (auto& s) { s.disabled = 7; }), true, {}, { noteOn }, false, 1 },
        { "disabled inactive stays out silently", trigger (0, [] (auto& s) { s.disabled = 1; }), false, {}, { noteOn }, false, 0 },
        { "Channel, its channel", trigger (1, [] (auto& s) { s.channel = 3; }), false, {}, { { 0xB3, 20, 1 } }, true, 1 },
        { "Channel, another channel", trigger (1, [] (auto& s) { s.channel = 3; }), true, {}, { { 0x94, 60, 100 } }, false, 1 },
        { "Channel, out of its channel twice", trigger (1, [] (auto& s) { s.channel = 3; }), true, {}, { { 0x94, 60, 100 }, { 0x95, 1, 1 } }, false, 1 },
        { "Channel groups ignore system messages", trigger (1, [] (auto& s) { s.channel = 3; }), true, {},
          { { 0xF8, 0, 0 }, { 0xFE, 0, 0 } }, true, 0 },
        { "Channel from a file beyond 15", trigger (1, [] (auto& s) { s.channel = 19; }), true, {}, { { 0x93, 60, 100 } }, false, 1 },
        { "Note, its key", trigger (2, [] (auto& s) { s.keySwitchNote = 36; }), false, {}, { { 0x90, 36, 100 } }, true, 1 },
        { "Note, its key at velocity 0", trigger (2, [] (auto& s) { s.keySwitchNote = 36; }), false, {}, { { 0x97, 36, 0 } }, true, 1 },
        { "Note, a note-off of its key", trigger (2, [] (auto& s) { s.keySwitchNote = 36; }), false, {}, { { 0x80, 36, 0 } }, false, 0 },
        { "Note, other keys leave it on", trigger (2, [] (auto& s) { s.keySwitchNote = 36; }), true, {}, { { 0x90, 37, 100 }, { 0xB0, 36, 1 } }, true, 0 },
        { "Controller, value inside", trigger (3, [] (auto& s) { s.controller = 20; s.controllerLow = 10; s.controllerHigh = 50; }), false, {}, { { 0xB0, 20, 50 } }, true, 1 },
        { "Controller, value outside", trigger (3, [] (auto& s) { s.controller = 20; s.controllerLow = 10; s.controllerHigh = 50; }), true, {}, { { 0xB0, 20, 51 } }, false, 1 },
        { "Controller, another controller", trigger (3, [] (auto& s) { s.controller = 20; s.controllerLow = 10; s.controllerHigh = 50; }), false, {}, { { 0xB0, 21, 30 } }, false, 0 },
        { "Controller, any event type with its number reads the stored value",
          trigger (3, [] (auto& s) { s.controller = 20; s.controllerLow = 10; s.controllerHigh = 50; }), false,
          { { 0xB0, 20, 30 } }, { { 0x90, 20, 100 } }, true, 1 },
        { "Controller, low end inclusive", trigger (3, [] (auto& s) { s.controller = 7; s.controllerLow = 0; s.controllerHigh = 0; }), false, {}, { { 0xB0, 7, 0 } }, true, 1 },
        { "Program, its program", trigger (4, [] (auto& s) { s.program = 5; }), false, {}, { { 0xC0, 5, 0 } }, true, 1 },
        { "Program, another program", trigger (4, [] (auto& s) { s.program = 5; }), true, {}, { { 0xC0, 6, 0 } }, false, 1 },
        { "Program, judged at every event", trigger (4, [] (auto& s) { s.program = 5; }), false, { { 0xC0, 5, 0 } }, { noteOn }, true, 1 },
        { "Manual is left alone", trigger (5), false, {}, { noteOn, { 0xC0, 0, 0 } }, false, 0 },
        { "Manual stays active", trigger (5), true, {}, { noteOn }, true, 0 },
        { "an unknown trigger acts as Manual", trigger (9), true, {}, { { 0x94, 60, 100 } }, true, 0 },
        { "a negative trigger acts as Manual", trigger (-1), false, {}, { noteOn }, false, 0 },
    };

    for (const auto& row : rows)
    {
        PlayRig rig;
        CountingDelegate delegate;
        MGroup* defaultGroup = rig.group();
        // The default group is made Manual and taken out of the active set, so only the group
        // under test can join or leave.
        defaultGroup->settings.trigger = 5;
        rig.instrument.deactivateGroup (defaultGroup);
        MGroup* group = rig.addGroup ("under test", [] (MGroupSettings& s) { s.trigger = 5; });
        if (row.initiallyActive)
            rig.instrument.activateGroup (group);
        // The primer runs before configure, while the group is still Manual, so it can store
        // controller or program state without moving the group. The delegate is attached after it,
        // so only the row's events are counted.
        send (rig, row.primer);
        row.configure (group->settings);
        rig.instrument.setDelegate (&delegate);

        send (rig, row.events);
        EXPECT_EQ (rig.instrument.isGroupActive (group), row.active) << row.label;
        // settings.active mirrors membership in the active set as 1 or 0.
        EXPECT_EQ (group->settings.active, row.active ? 1 : 0) << row.label;
        EXPECT_EQ (delegate.groupsChangedCalls.load(), row.notifications) << row.label;
        rig.instrument.setDelegate (nullptr);
    }
}

TEST (MidiDispatch, AKeySwitchSwitchesGroupsAndPlaysInTheNewlyActiveOne)
{
    // A Manual default group is taken out, then come "always", key switches for notes 36 and 37,
    // and "later" with trigger 0. Constant zones in three of them show, by their voices, which
    // groups played each note.
    PlayRig rig (8);
    CountingDelegate delegate;
    rig.group()->settings.trigger = 5;
    rig.instrument.deactivateGroup (rig.group());
    MGroup* always = rig.addGroup ("always");
    MGroup* low = rig.addGroup ("switch 36", [] (auto& s) { s.trigger = 2; s.keySwitchNote = 36; });
    MGroup* high = rig.addGroup ("switch 37", [] (auto& s) { s.trigger = 2; s.keySwitchNote = 37; });
    MGroup* later = rig.addGroup ("always, later", [] (auto& s) { s.trigger = 0; });
    MZone* alwaysZone = rig.constantZone (always);
    MZone* lowZone = rig.constantZone (low);
    MZone* highZone = rig.constantZone (high);
    rig.instrument.activateGroup (always);
    rig.instrument.activateGroup (high);
    rig.instrument.setDelegate (&delegate);

    // Lists the active set in its own order, which the expectations compare element by element.
    auto activeSet = [&] {
        std::vector<MGroup*> set;
        for (int i = 0; i < rig.instrument.getActiveGroupCount(); ++i)
            set.push_back (rig.instrument.getActiveGroup (i));
        return set;
    };

    // The key switch empties the set, joins, and the groups after it join by
    // their own rules; "always" stays out for this note.
    rig.note (36);
    rig.play (1, 1);
    // The set holds the switch group and then "later", so "later" joined by its own rule after the
    // switch emptied the set.
    EXPECT_EQ (activeSet(), (std::vector<MGroup*> { low, later }));
    EXPECT_EQ (always->settings.active, 0);
    EXPECT_EQ (high->settings.active, 0);
    EXPECT_EQ (rig.voicesOf (lowZone).size(), 1u);
    EXPECT_EQ (rig.voicesOf (lowZone).at (0)->getNote(), 36);
    EXPECT_TRUE (rig.voicesOf (alwaysZone).empty());
    EXPECT_TRUE (rig.voicesOf (highZone).empty());
    // The switch group and "later" joining: the changes of one event reach the
    // delegate as one notice, which the streaming thread sends.
    EXPECT_EQ (delegate.groupsChangedCalls.load(), 1);

    // At the next event the earlier group rejoins; the switch stays.
    rig.note (50);
    rig.play (1, 1);
    // "always" comes back at the end, after the switch group and "later", so a rejoining group is
    // appended rather than put back in its old place.
    EXPECT_EQ (activeSet(), (std::vector<MGroup*> { low, later, always }));
    // Note 50 sounds in both the switch group and "always", so lowZone now holds the voices of
    // notes 36 and 50.
    EXPECT_EQ (rig.voicesOf (lowZone).size(), 2u);
    EXPECT_EQ (rig.voicesOf (alwaysZone).size(), 1u);
    EXPECT_EQ (delegate.groupsChangedCalls.load(), 2);
    // Controller 20 leaves every active group under its rule and moves none of them.
    rig.cc (20, 1);
    rig.play (1, 1);
    EXPECT_EQ (delegate.groupsChangedCalls.load(), 2) << "an event that changes no group sends no notice";

    rig.note (37);
    rig.play (1, 1);
    // Note 37 switches again: the 36 group and "always" leave, the 37 group joins, and "later"
    // stays.
    EXPECT_EQ (activeSet(), (std::vector<MGroup*> { high, later }));
    EXPECT_EQ (rig.voicesOf (highZone).size(), 1u);
    EXPECT_EQ (rig.voicesOf (alwaysZone).size(), 1u);   // only the earlier note
    rig.instrument.setDelegate (nullptr);
}

TEST (MidiDispatch, ControllersActOnTheInstrument)
{
    // Each row sends one controller value to a fresh rig, then checks the stored value, the count
    // of settings notices and the row's own effect. Controller 7 maps v to -60 × (127 - v) / 127
    // dB, 8 and 10 to pan (v - 64) / 64, 72 to 76 to a scale of v / 63.5, 74 to cutoff (v / 127)^5
    // and 91 to send v / 127.
    struct Row
    {
        const char* label;
        uint8_t number;
        uint8_t value;
        std::function<void (PlayRig&)> prepare;
        std::function<void (PlayRig&, const std::string&)> check;
        int settingsChanges;
    };
    auto none = [] (PlayRig&) {};
    // Sets the mod source together with a depth of 0.25, so a controller that leaves the depth
    // alone still shows 0.25.
    auto modSource = [] (int source) { return [=] (PlayRig& rig) { rig.instrument.settings.modSource = source; rig.instrument.settings.lfoDepth = 0.25f; }; };

    // Every group of the instrument takes a group-scale controller, active or not.
    auto everyGroup = [] (float MGroupSettings::*field, float expected) {
        return [=] (PlayRig& rig, const std::string& label) {
            for (int g = 0; g < rig.instrument.getGroupCount(); ++g)
            {
                EXPECT_FLOAT_EQ (rig.group (g)->settings.*field, expected) << label << ", group " << g;
            }
        };
    };

    const std::vector<Row> rows = {
        { "1 with the mod wheel as source", 1, 127, modSource (1), [] (PlayRig& rig, const std::string& l) { EXPECT_FLOAT_EQ (rig.instrument.settings.lfoDepth, 1.0f) << l; }, 0 },
        { "1 half way", 1, 64, modSource (1), [] (PlayRig& rig, const std::string& l) { EXPECT_FLOAT_EQ (rig.instrument.settings.lfoDepth, 64.0f / 127.0f) << l; }, 0 },
        { "1 with another source", 1, 127, modSource (2), [] (PlayRig& rig, const std::string& l) { EXPECT_FLOAT_EQ (rig.instrument.settings.lfoDepth, 0.25f) << l; }, 0 },
        { "6 sets the bend range", 6, 12, none, [] (PlayRig& rig, const std::string& l) { EXPECT_EQ (rig.instrument.getBendRange(), 12) << l; }, 0 },
        { "6 at 0 keeps it", 6, 0, none, [] (PlayRig& rig, const std::string& l) { EXPECT_EQ (rig.instrument.getBendRange(), 2) << l; }, 0 },
        { "7 at 0", 7, 0, none, [] (PlayRig& rig, const std::string& l) {
              // At value 0 the volume is -60 × 127 / 127 = -60 dB, and the volume target is its
              // gain, 10^(-60/20) = 0.001.
              EXPECT_FLOAT_EQ (rig.instrument.settings.volume, -60.0f) << l;
              EXPECT_NEAR (rig.instrument.getVolumeTarget(), 0.001f, 1e-7f) << l; }, 1 },
        { "7 at 127", 7, 127, [] (PlayRig& rig) { rig.instrument.settings.volume = -20.0f; rig.instrument.applySettings(); },
          [] (PlayRig& rig, const std::string& l) {
              EXPECT_EQ (rig.instrument.settings.volume, 0.0f) << l;
              EXPECT_FLOAT_EQ (rig.instrument.getVolumeTarget(), 1.0f) << l; }, 1 },
        { "7 at 64", 7, 64, none, [] (PlayRig& rig, const std::string& l) { EXPECT_FLOAT_EQ (rig.instrument.settings.volume, -60.0f * 63.0f / 127.0f) << l; }, 1 },
        { "8 at 0: hard left", 8, 0, none, [] (PlayRig& rig, const std::string& l) {
              // Pan -1 gives left 1 and right 0, and at 127 the pan is 63/64 with left 1 - 63/64 =
              // 1/64. The side toward the pan keeps gain 1 and the other loses the pan amount.
              EXPECT_EQ (rig.instrument.settings.pan, -1.0f) << l;
              EXPECT_EQ (rig.instrument.getPanLeft(), 1.0f) << l;
              EXPECT_EQ (rig.instrument.getPanRight(), 0.0f) << l; }, 1 },
        { "10 at 127", 10, 127, none, [] (PlayRig& rig, const std::string& l) {
              EXPECT_FLOAT_EQ (rig.instrument.settings.pan, 63.0f / 64.0f) << l;
              EXPECT_FLOAT_EQ (rig.instrument.getPanLeft(), 1.0f / 64.0f) << l;
              EXPECT_EQ (rig.instrument.getPanRight(), 1.0f) << l; }, 1 },
        { "10 at 64: centre", 10, 64, [] (PlayRig& rig) { rig.instrument.settings.pan = 0.7f; rig.instrument.applySettings(); },
          [] (PlayRig& rig, const std::string& l) {
              EXPECT_EQ (rig.instrument.settings.pan, 0.0f) << l;
              EXPECT_EQ (rig.instrument.getPanLeft(), 1.0f) << l;
              EXPECT_EQ (rig.instrument.getPanRight(), 1.0f) << l; }, 1 },
        { "11 sets the volume target only", 11, 0, none, [] (PlayRig& rig, const std::string& l) {
              // Controller 11 at 0 sets only the gain target, 10^-1.5, which is -30 dB. It leaves
              // settings.volume alone and sends no notice.
              EXPECT_NEAR (rig.instrument.getVolumeTarget(), std::pow (10.0f, -1.5f), 1e-6f) << l;
              EXPECT_EQ (rig.instrument.settings.volume, 0.0f) << l; }, 0 },
        { "64 at 64 holds", 64, 64, none, [] (PlayRig& rig, const std::string& l) { EXPECT_TRUE (rig.instrument.isSustainDown()) << l; }, 0 },
        { "64 at 63 lifts", 64, 63, [] (PlayRig& rig) { rig.cc (64, 127); rig.play (1, 1); },
          [] (PlayRig& rig, const std::string& l) { EXPECT_FALSE (rig.instrument.isSustainDown()) << l; }, 0 },
        { "72 release scale", 72, 127, none, everyGroup (&MGroupSettings::releaseScale, 127.0f / 63.5f), 1 },
        { "73 attack scale", 73, 0, none, everyGroup (&MGroupSettings::attackScale, 0.0f), 1 },
        { "75 decay scale", 75, 32, none, everyGroup (&MGroupSettings::decayScale, 32.0f / 63.5f), 1 },
        { "76 sustain scale", 76, 127, none, everyGroup (&MGroupSettings::sustainScale, 2.0f), 1 },
        { "74 at 127", 74, 127, none, [] (PlayRig& rig, const std::string& l) { EXPECT_FLOAT_EQ (rig.instrument.settings.filterCutoff, 1.0f) << l; }, 1 },
        { "74 at 64", 74, 64, none, [] (PlayRig& rig, const std::string& l) {
              // 64/127 ≈ 0.504, and its fifth power is ≈ 0.0325.
              EXPECT_NEAR (rig.instrument.settings.filterCutoff, std::pow (64.0 / 127.0, 5.0), 1e-6) << l; }, 1 },
        { "74 at 0", 74, 0, [] (PlayRig& rig) { rig.instrument.settings.filterCutoff = 0.5f; },
          [] (PlayRig& rig, const std::string& l) { EXPECT_EQ (rig.instrument.settings.filterCutoff, 0.0f) << l; }, 1 },
        { "91 reverb send", 91, 127, none, [] (PlayRig& rig, const std::string& l) { EXPECT_FLOAT_EQ (rig.instrument.settings.reverbSend, 1.0f) << l; }, 1 },
        { "120 kills every voice", 120, 0, [] (PlayRig& rig) { rig.note (60); rig.note (62); rig.play (64); },
          [] (PlayRig& rig, const std::string& l) {
              // The notes were rendered first, so the controller finds two sounding voices and
              // puts each into fast release instead of removing it.
              ASSERT_EQ (rig.activeVoices().size(), 2u) << l;
              for (auto* voice : rig.activeVoices())
                  EXPECT_TRUE (voice->isFastRelease()) << l; }, 0 },
        { "123 kills every voice", 123, 0, [] (PlayRig& rig) { rig.note (60); rig.play (64); },
          [] (PlayRig& rig, const std::string& l) {
              ASSERT_EQ (rig.activeVoices().size(), 1u) << l;
              EXPECT_TRUE (rig.activeVoices()[0]->isFastRelease()) << l; }, 0 },
        { "121 resets at its place", 121, 0, [] (PlayRig& rig) { rig.cc (20, 55); rig.note (60); rig.play (64); },
          [] (PlayRig& rig, const std::string& l) {
              // Controller 20, set to 55 earlier in the same block, is cleared to 0 by the reset,
              // and nothing waits in the queue afterwards.
              EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << l;
              EXPECT_EQ (rig.instrument.getControllerValue (20), 0) << l;
              ASSERT_EQ (rig.activeVoices().size(), 1u) << l;
              EXPECT_TRUE (rig.activeVoices()[0]->isFastRelease()) << l << ": all sound off among the resets"; }, 0 },
        { "an unlisted controller is only stored", 20, 99, none, [] (PlayRig& rig, const std::string& l) {
              EXPECT_EQ (rig.instrument.settings.volume, 0.0f) << l;
              EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << l; }, 0 },
    };

    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.constantZone();
        // Besides the default group and its zone, each rig has an inactive Manual group with a
        // zone, so group-scale controllers are seen reaching groups outside the active set.
        MGroup* inactive = rig.addGroup ("inactive", [] (MGroupSettings& s) { s.trigger = 5; });
        rig.constantZone (inactive);
        // prepare runs before the delegate is attached, so its own applySettings calls send no
        // counted notice.
        row.prepare (rig);
        CountingDelegate delegate;
        rig.instrument.setDelegate (&delegate);
        rig.cc (row.number, row.value);
        rig.play (1, 1);
        // The controller's value is stored in every row, including rows where it also has an
        // effect of its own.
        EXPECT_EQ (rig.instrument.getControllerValue (row.number), row.value) << row.label;
        EXPECT_EQ (delegate.settingsChangedCalls.load(), row.settingsChanges) << row.label;
        row.check (rig, row.label);
        rig.instrument.setDelegate (nullptr);
    }
}

TEST (MidiDispatch, GroupScaleControllersReachTheZonesAndApplyWithoutGroups)
{
    PlayRig rig (4);
    MZone* zone = rig.constantZone (nullptr, [] (MZoneSettings& s) { s.releaseMs = 100.0f; s.sustainDb = -6.0f; s.decayMs = 10.0f; });
    const float release = zone->releaseCoefficient;
    const float sustain = zone->sustainLevel;
    // 72 at 127 gives a release scale of 2, and 76 at 0 a sustain scale of 0. The zone applies
    // that as -30 dB on its sustain level, 10^(-30/20) ≈ 0.0316 times.
    rig.cc (72, 127);
    rig.cc (76, 0);
    rig.play (1, 1);
    EXPECT_LT (zone->releaseCoefficient, release);   // twice as long a release
    EXPECT_NEAR (zone->sustainLevel, sustain * std::pow (10.0f, -30.0f / 20.0f), 1e-5f);

    CountingDelegate delegate;
    rig.instrument.setDelegate (&delegate);
    // With every group deleted, a group-scale controller still sends one settings notice.
    rig.instrument.deleteGroups();
    rig.cc (73, 10);
    rig.play (1, 1);
    EXPECT_EQ (delegate.settingsChangedCalls.load(), 1);
    rig.instrument.setDelegate (nullptr);
}

TEST (MidiDispatch, PitchBendSetsTheRatioTarget)
{
    struct Row { uint8_t lsb, msb; int bendRange; float ratio; bool exact; };
    // The bend is msb × 128 + lsb around a centre of 8192, scaled to ± the bend range. At range 2,
    // 0 gives -2 semitones, 2^(-2/12) ≈ 0.8909, and msb 0x60 is 12288, +1 semitone, ≈ 1.0595. At
    // range 12, 0 gives an octave down, 0.5.
    const std::vector<Row> rows = {
        { 0x00, 0x40, 2, 1.0f, true },
        { 0x00, 0x00, 2, 0.8908987f, false },
        { 0x7F, 0x7F, 2, 1.1218139f, false },
        { 0x00, 0x00, 12, 0.5f, false },
        { 0x00, 0x60, 2, 1.0594631f, false },
        { 0x00, 0x40, 24, 1.0f, true },
    };
    for (const auto& row : rows)
    {
        PlayRig rig;
        // Controller 6 sets the bend range in the same block, ahead of the bend.
        rig.cc (6, static_cast<uint8_t> (row.bendRange));
        rig.queue (0xE0, 0, row.lsb, row.msb);
        rig.play (1, 1);
        const std::string label = std::to_string (row.msb * 128 + row.lsb) + ", range " + std::to_string (row.bendRange);
        // At the centre the ratio must be exactly 1, at range 2 and range 24 alike.
        if (row.exact)
        {
            EXPECT_EQ (rig.instrument.getPitchRatioTarget(), row.ratio) << label;
        }
        else
            EXPECT_NEAR (rig.instrument.getPitchRatioTarget(), row.ratio, 1e-6f) << label;
        EXPECT_EQ (rig.instrument.getPitchBend(), 0.0f) << label;   // the window's bend field stays
    }
}

TEST (MidiDispatch, AftertouchAndProgramChange)
{
    struct Row { int modSource; uint8_t status, data1, data2; float depth; int program; };
    // With modSource 2, polyphonic aftertouch sets the depth to value / 127 whatever its key or
    // channel; with source 1 it leaves 0.5. Program change stores data1 as the program on any
    // channel.
    const std::vector<Row> rows = {
        { 2, 0xA0, 60, 127, 1.0f, 0 },
        { 2, 0xA5, 61, 32, 32.0f / 127.0f, 0 },
        { 1, 0xA0, 60, 127, 0.5f, 0 },
        { 2, 0xD0, 100, 0, 0.5f, 0 },     // channel pressure is not polyphonic aftertouch
        { 1, 0xC0, 42, 0, 0.5f, 42 },
        { 1, 0xCF, 127, 0, 0.5f, 127 },
    };
    for (const auto& row : rows)
    {
        PlayRig rig;
        rig.instrument.settings.modSource = row.modSource;
        rig.instrument.settings.lfoDepth = 0.5f;
        send (rig, { { row.status, row.data1, row.data2 } });
        EXPECT_FLOAT_EQ (rig.instrument.settings.lfoDepth, row.depth) << std::hex << int (row.status);
        EXPECT_EQ (rig.instrument.getProgram(), row.program) << std::hex << int (row.status);
    }
}

TEST (MidiDispatch, VelocityAsModulationSourceFollowsEveryNote)
{
    PlayRig rig (4);
    // With modSource 3, each note-on sets the depth to its velocity through curve 2.
    rig.instrument.settings.modSource = 3;
    rig.instrument.settings.velocityCurve = 2;
    // keyHigh 50 puts note 60 out of range, so no voice starts, yet the depth still changes.
    rig.group()->settings.keyHigh = 50;   // note 60 starts nothing, and still sets the depth
    rig.constantZone();
    rig.note (60, 80);
    rig.play (1, 1);
    EXPECT_TRUE (rig.activeVoices().empty());
    EXPECT_EQ (rig.instrument.settings.lfoDepth, velocityCurveValue (2, 80));
    rig.note (40, 30);
    rig.play (1, 1);
    EXPECT_EQ (rig.instrument.settings.lfoDepth, velocityCurveValue (2, 30));
}

namespace
{
// A release-trigger group whose zones answer only velocities 0, 25, 50, 75 and
// 100: the zone that sounds tells the velocity the note was played at.
struct ReleaseRig : PlayRig
{
    // Maps each zone to the single velocity it answers.
    std::map<MZone*, int> velocityOf;
    MGroup* releaseGroup;

    // The default group becomes a release-trigger group that decays over decayMs. Its five zones
    // let heard() read back the velocity a release used.
    explicit ReleaseRig (float decayMs, double rate = 44100.0) : PlayRig (16, false, rate)
    {
        releaseGroup = group();
        releaseGroup->settings.releaseTrigger = 1;
        releaseGroup->settings.releaseTriggerDecay = decayMs;
        for (int v : { 0, 25, 50, 75, 100 })
            velocityOf[constantZone (releaseGroup, [v] (MZoneSettings& s) { s.velocityLow = s.velocityHigh = v; }, 0.5, 0.1)] = v;
    }

    // Velocities of the release-triggered voices that sound now, in pool order.
    std::vector<int> heard() const
    {
        std::vector<int> found;
        for (auto* voice : activeVoices())
            if (velocityOf.count (voice->getZone()) != 0)
                found.push_back (velocityOf.at (voice->getZone()));
        return found;
    }
};
} // namespace

TEST (MidiDispatch, ReleaseTriggerVelocityDecaysWithTheAudioRenderedWhileHeld)
{
    // The time held is the audio rendered meanwhile, at each block's rate: the
    // wall clock stands still (a render as fast as it goes) or jumps, and the
    // release sounds as it would live.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row
    {
        const char* label;
        float decay;
        double rate;
        int held;            // samples rendered at rate
        double laterRate;    // then, when not 0, at this rate
        int heldLater;
        int wallMs;          // the wall clock's move while the note is held
        std::vector<int> heard;
    };
    // The velocity falls linearly from the played 100 to 0 over the decay. 500 ms at 48000 is
    // 24000 samples, so 6000 held gives 100 × (1 - 6000 / 24000) = 75, and 24000 or more gives 0.
    // Decays of 0, below 0 or NaN leave 100.
    const std::vector<Row> rows = {
        { "held a quarter of the decay", 500.0f, 48000.0, 6000, 0.0, 0, 0, { 75 } },
        { "held half the decay", 500.0f, 48000.0, 12000, 0.0, 0, 0, { 50 } },
        { "held three quarters", 500.0f, 48000.0, 18000, 0.0, 0, 0, { 25 } },
        { "held exactly the decay", 500.0f, 48000.0, 24000, 0.0, 0, 0, { 0 } },
        { "held beyond the decay", 500.0f, 48000.0, 28800, 0.0, 0, 0, { 0 } },
        { "released at once", 500.0f, 48000.0, 0, 0.0, 0, 0, { 100 } },
        { "a second held, a decay of two", 2000.0f, 48000.0, 48000, 0.0, 0, 0, { 50 } },
        { "a second at 44.1 kHz", 2000.0f, 44100.0, 44100, 0.0, 0, 0, { 50 } },
        { "half a second at each of two rates", 2000.0f, 44100.0, 22050, 48000.0, 24000, 0, { 50 } },
        { "the wall clock jumps ahead meanwhile", 500.0f, 48000.0, 6000, 0.0, 0, 10000, { 75 } },
        { "the wall clock goes back meanwhile", 500.0f, 48000.0, 6000, 0.0, 0, -100, { 75 } },
        { "no decay", 0.0f, 48000.0, 28800, 0.0, 0, 0, { 100 } },
        { "negative decay", -20.0f, 48000.0, 28800, 0.0, 0, 0, { 100 } },
        { "decay not a number", nan, 48000.0, 28800, 0.0, 0, 0, { 100 } },
    };
    for (const auto& row : rows)
    {
        // The test clock starts at 100000 and moves by wallMs only after the note is held, which
        // shows it has no say in the time held.
        platform::ScopedTestClock clock (100000);
        ReleaseRig rig (row.decay, row.rate);
        rig.note (60, 100);
        if (row.held > 0)
        {
            rig.play (row.held);
            // Release-trigger zones must stay silent while the key is down.
            EXPECT_TRUE (rig.heard().empty()) << row.label << ": nothing plays at note-on";
        }
        if (row.heldLater > 0)
        {
            // The second stretch renders at the new rate, so the time held sums each stretch's
            // samples at its own rate.
            rig.instrument.setSampleRate (static_cast<float> (row.laterRate));
            rig.play (row.heldLater);
        }
        clock.set (static_cast<uint32_t> (100000 + row.wallMs));
        rig.release (60);
        rig.play (1, 1);
        EXPECT_EQ (rig.heard(), row.heard) << row.label;
    }
}

TEST (MidiDispatch, ReleaseTriggersUseTheLastRecordedVelocity)
{
    struct Row { const char* label; std::vector<Event> events; std::vector<int> heard; };
    // A note-off plays the release group at the velocity last recorded for that key, or 127 if
    // none was. The decay is 0 here, so no time is taken off.
    const std::vector<Row> rows = {
        { "a note-on at velocity 0 is a note-off and records nothing", { { 0x90, 60, 50 }, { 0x90, 60, 0 } }, { 50 } },
        { "each note-on records its velocity", { { 0x90, 60, 50 }, { 0x90, 60, 75 }, { 0x80, 60, 0 } }, { 75 } },
        { "velocities are kept per note", { { 0x90, 61, 25 }, { 0x90, 60, 75 }, { 0x80, 61, 0 } }, { 25 } },
        { "a note never played releases at 127", { { 0x80, 60, 0 } }, { 127 } },
        { "no release while the pedal is down", { { 0xB0, 64, 127 }, { 0x90, 60, 50 }, { 0x80, 60, 0 } }, {} },
    };
    for (const auto& row : rows)
    {
        ReleaseRig rig (0.0f);
        // 127 would be heard only by a zone for it: add one.
        rig.velocityOf[rig.constantZone (rig.releaseGroup, [] (MZoneSettings& s) { s.velocityLow = s.velocityHigh = 127; }, 0.5, 0.1)] = 127;
        // Each event is sent with a render of its own, so they are handled in separate blocks.
        for (const auto& e : row.events)
            send (rig, { e });
        EXPECT_EQ (rig.heard(), row.heard) << row.label;
    }

    // Velocities are recorded only while some group is active.
    ReleaseRig rig (0.0f);
    rig.releaseGroup->settings.trigger = 1;   // channel 1 only
    rig.releaseGroup->settings.channel = 1;
    send (rig, { { 0x91, 60, 50 } });          // recorded: the group is active on channel 1
    send (rig, { { 0x90, 60, 25 } });          // channel 0: no group is active, nothing recorded
    EXPECT_EQ (rig.instrument.getActiveGroupCount(), 0);
    // The note-off on channel 1 brings the Channel group back, and it plays the 50 recorded while
    // it was active, not the 25.
    send (rig, { { 0x81, 60, 0 } });
    EXPECT_EQ (rig.heard(), std::vector<int> { 50 });
}

TEST (MidiDispatch, EventsAreHandledAtTheirSampleInQueueOrder)
{
    struct Row { const char* label; std::vector<int> offsets; int firstSample; int voicesAtFirst; };
    // Offsets at or past the 64-sample block, or below 0, land on the last sample, 63. Events run
    // in queue order: a note at 5 queued behind one at 10 waits for it, so both start at 10 and
    // that sample is twice one voice's.
    const std::vector<Row> rows = {
        { "at the start", { 0 }, 0, 1 },
        { "at sample 10", { 10 }, 10, 1 },
        { "the last sample", { 63 }, 63, 1 },
        { "beyond the block: the last sample", { 64 }, 63, 1 },
        { "far beyond", { 100000 }, 63, 1 },
        { "negative: the last sample", { -2 }, 63, 1 },
        { "most negative", { INT_MIN }, 63, 1 },
        { "10 then 5: the second waits behind the first", { 10, 5 }, 10, 2 },
        { "5 then 10", { 5, 10 }, 5, 1 },
    };
    PlayRig reference (4);
    reference.constantZone();
    reference.note (60, 100);
    // The reference gives one voice's first-sample value, which multi-voice sums are compared
    // with.
    const float one = reference.play (64).left()[0];
    ASSERT_GT (one, 0.1f);

    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.constantZone();
        uint8_t key = 60;
        for (int offset : row.offsets)
            rig.note (key++, 100, 0, offset);
        const auto audio = rig.play (64);
        EXPECT_EQ (firstSounding (audio.left()), row.firstSample) << row.label;
        if (row.firstSample >= 0)
        {
            EXPECT_FLOAT_EQ (audio.left()[static_cast<size_t> (row.firstSample)], one * static_cast<float> (row.voicesAtFirst)) << row.label;
        }
        // Every note must start inside the block, however far its offset, and none may stay
        // queued.
        EXPECT_EQ (rig.activeVoices().size(), row.offsets.size()) << row.label << ": no event outlives its block";
        EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << row.label;
    }
}

TEST (MidiDispatch, NowMeansTheTimeSinceTheBlockBegan)
{
    struct Row { const char* label; float rate; bool renderedBefore; int afterMs; int block; int firstSample; };
    // Offset -1 means now: the clock time since the current block began, converted at the sample
    // rate. 3 ms at 48 kHz is 144 samples, and 1 ms at 44.1 kHz is 44.1, which lands on 44. With
    // no block rendered yet the note starts at 0; over a block ago, or a clock behind the block
    // start, gives the last sample, 255.
    const std::vector<Row> rows = {
        { "3 ms at 48 kHz", 48000.0f, true, 3, 256, 144 },
        { "1 ms at 44.1 kHz", 44100.0f, true, 1, 256, 44 },
        { "at the block start", 48000.0f, true, 0, 256, 0 },
        { "before any block", 48000.0f, false, 3, 256, 0 },
        { "longer ago than a block: its last sample", 48000.0f, true, 1000, 256, 255 },
        { "a clock that went backwards: the last sample", 48000.0f, true, -5, 256, 255 },
    };
    for (const auto& row : rows)
    {
        platform::ScopedTestClock clock (50000);
        PlayRig rig (4, false, row.rate);
        rig.constantZone();
        if (row.renderedBefore)
            rig.play (row.block, row.block);
        clock.set (static_cast<uint32_t> (50000 + row.afterMs));
        rig.note (60, 100, 0, -1);
        const auto audio = rig.play (row.block, row.block);
        EXPECT_EQ (firstSounding (audio.left()), row.firstSample) << row.label;
    }
}

TEST (MidiDispatch, ResetControllersActsAtItsPlaceAndWhatFollowsKeepsItsValues)
{
    // A host chasing controllers sends reset all controllers and then the values
    // in one block: the reset acts where it came, so the values after it stand.
    PlayRig rig (4);
    rig.constantZone();
    rig.instrument.settings.lfoDepth = 0.7f;   // the mod wheel is the source
    rig.cc (64, 127);
    rig.cc (7, 100);
    rig.cc (20, 55);
    rig.note (60);
    rig.play (64);
    ASSERT_EQ (rig.activeVoices().size(), 1u);
    MVoice* voice = rig.activeVoices()[0];

    // Here the reset fast-releases the note, lifts the pedal, zeroes the mod-wheel depth and
    // clears controller 20. Volume keeps its 100, and controller 21, queued after the reset, keeps
    // 9.
    rig.cc (121, 0);
    rig.cc (21, 9);
    rig.play (1, 1);
    EXPECT_TRUE (voice->isFastRelease());
    EXPECT_FALSE (rig.instrument.isSustainDown());
    EXPECT_EQ (rig.instrument.settings.lfoDepth, 0.0f);
    EXPECT_EQ (rig.instrument.getControllerValue (20), 0);
    EXPECT_EQ (rig.instrument.getControllerValue (7), 100) << "volume is not reset";
    EXPECT_EQ (rig.instrument.getControllerValue (21), 9) << "a value after the reset stands";
    EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0) << "nothing is left for the next block";

    // Pedal and note after the reset in the same block: the pedal holds the note.
    rig.cc (121, 0);
    // The pedal and the note are queued after the reset, so the reset in the same block does not
    // undo them.
    rig.cc (64, 127, 1);
    rig.note (62, 100, 0, 2);
    rig.play (64);
    rig.release (62);
    rig.play (64);
    EXPECT_TRUE (rig.instrument.isSustainDown());
    bool held = false;
    // The note counts as held when some voice for note 62 is not releasing after its note-off.
    for (auto* v : rig.activeVoices())
        held = held || (v->getNote() == 62 && ! v->isReleasing());
    EXPECT_TRUE (held) << "the pedal after the reset holds the note";
}

TEST (MidiDispatch, TheQueueDropsWhatItCannotHold)
{
    struct Row { const char* label; uint8_t bytes[3]; int queued; };
    // A data byte above 127, including controller numbers 128 and up, keeps the event out of the
    // queue. After a render every controller is still 0.
    const std::vector<Row> rows = {
        { "a note", { 0x90, 60, 100 }, 1 },
        { "a note number above 127", { 0x90, 200, 100 }, 0 },
        { "a velocity above 127", { 0x90, 60, 128 }, 0 },
        { "controller 127", { 0xB0, 127, 127 }, 1 },
        { "controller 128", { 0xB0, 128, 1 }, 0 },
        { "controller 199 from a window control", { 0xB0, 199, 64 }, 0 },
        { "a controller value above 127", { 0xB0, 7, 255 }, 0 },
    };
    for (const auto& row : rows)
    {
        PlayRig rig;
        rig.instrument.queueRawMidi (row.bytes, 0);
        EXPECT_EQ (rig.instrument.getQueuedEventCount(), row.queued) << row.label;
        rig.play (64);
        if (row.queued == 0)
            for (int c = 0; c < 128; ++c)
            {
                EXPECT_EQ (rig.instrument.getControllerValue (c), 0) << row.label;
            }
    }

    // A flood between two blocks keeps what fits; the queue still works afterwards.
    PlayRig rig;
    // maxQueuedEvents + 500 changes of controller 20 arrive between blocks. The queue stays at its
    // limit, the controller ends at the last value sent, (max + 499) & 0x7f, and 500 events count
    // as dropped.
    for (int i = 0; i < mlimits::maxQueuedEvents + 500; ++i)
        rig.cc (20, static_cast<uint8_t> (i & 0x7f));
    EXPECT_EQ (rig.instrument.getQueuedEventCount(), mlimits::maxQueuedEvents);
    rig.play (64);
    EXPECT_EQ (rig.instrument.getQueuedEventCount(), 0);
    EXPECT_EQ (rig.instrument.getControllerValue (20), (mlimits::maxQueuedEvents + 499) & 0x7f) << "the last value counts";
    EXPECT_EQ (rig.instrument.getDroppedEventCount(), 500u) << "each value it replaced is counted";
    // Two more overflowing rounds show the limit holding and the render still emptying the queue
    // after a flood.
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < mlimits::maxQueuedEvents + 1; ++i)
            rig.cc (21, 1);
        EXPECT_EQ (rig.instrument.getQueuedEventCount(), mlimits::maxQueuedEvents) << "round " << round;
        rig.play (64);
    }
}

TEST (MidiDispatch, ConcurrentQueueingFromTheWindowLosesNoEvent)
{
    // The window queues controllers and notes while the audio thread renders.
    // Every note event is numbered as it is handled, so the voice that the last
    // note starts carries the count of all note events handled before it.
    PlayRig rig (8);
    rig.constantZone();
    CountingDelegate delegate;
    rig.instrument.setDelegate (&delegate);
    constexpr int rounds = 3000;
    std::atomic<bool> done { false };

    std::thread window ([&] {
        for (int i = 0; i < rounds; ++i)
        {
            // Within the queue's room between two blocks (more would be dropped by design).
            while (rig.instrument.getQueuedEventCount() > 4000)
                std::this_thread::yield();
            const auto key = static_cast<uint8_t> (40 + i % 40);
            // Each round queues a volume change, a note-on and its note-off with -1 as the last
            // argument, so 3000 rounds give 6000 note events.
            rig.instrument.queueMidi (0xB0, 0, 7, static_cast<uint8_t> (i & 0x7f), -1);
            rig.instrument.queueMidi (0x90, 0, key, 100, -1);
            rig.instrument.queueMidi (0x80, 0, key, 0, -1);
            if (i % 100 == 0)
                std::this_thread::yield();
        }
        done = true;
    });
    // The main thread stands in for the audio thread, rendering until the window is done.
    while (! done.load())
        rig.play (64);
    window.join();
    rig.note (100);
    // The note may steal a voice that the window's last notes still hold; it
    // sounds once that voice's fast release is over, within a few blocks.
    rig.play (256);

    uint32_t lastStamp = 0;
    for (auto* voice : rig.activeVoices())
        if (voice->getNote() == 100)
            lastStamp = std::max (lastStamp, voice->getEventStamp());
    // 6000 note events from the window and then note 100 make the last voice's stamp 6001, which
    // is 2 × rounds + 1.
    EXPECT_EQ (lastStamp, static_cast<uint32_t> (2 * rounds + 1)) << "note events handled";
    // The last volume value is 2999 & 0x7f = 55, so the volume is -60 × (127 - 55) / 127 dB.
    EXPECT_FLOAT_EQ (rig.instrument.settings.volume, -60.0f * (127.0f - static_cast<float> ((rounds - 1) & 0x7f)) / 127.0f);
    EXPECT_GE (delegate.settingsChangedCalls.load(), 1) << "the controllers' notices, gathered";
    rig.instrument.setDelegate (nullptr);
}

namespace
{
// Renders blocks on a thread of its own, as a host's audio thread does: nothing
// else runs there, so whatever the engine hands on is served by the streaming thread.
template <typename PerBlock>
void renderOnAudioThread (MInstrument& instrument, int blocks, std::thread::id& audioThread, PerBlock perBlock)
{
    std::thread audio ([&] {
        // The thread's id is stored before the first render, so callers can compare the delegate's
        // threads with it.
        audioThread = std::this_thread::get_id();
        std::vector<float> left (64), right (64);
        float* channels[2] = { left.data(), right.data() };
        for (int b = 0; b < blocks; ++b)
        {
            perBlock (b);
            instrument.render (channels, 2, 64);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });
    audio.join();
}
} // namespace

TEST (MidiDispatchThread, NoticesAndSlowWorkNeverRunOnTheAudioThread)
{
    // Controllers that apply the settings or scale every group's zones, and key
    // switches that move groups in and out of the active set, all from the audio
    // thread: every delegate call arrives on another thread.
    PlayRig rig (4);
    rig.constantZone();
    MGroup* low = rig.addGroup ("switch 36", [] (auto& s) { s.trigger = 2; s.keySwitchNote = 36; });
    MGroup* high = rig.addGroup ("switch 37", [] (auto& s) { s.trigger = 2; s.keySwitchNote = 37; });
    rig.constantZone (low);
    rig.constantZone (high);
    ThreadRecordingDelegate delegate;
    rig.instrument.setDelegate (&delegate);

    std::thread::id audioThread;
    // Nine controllers cycle one per block, each changing settings or group scales. Each block
    // also plays 36 or 37 in turn, so the key switch flips groups every block.
    static constexpr uint8_t controllers[] = { 7, 8, 10, 72, 73, 74, 75, 76, 91 };
    renderOnAudioThread (rig.instrument, 200, audioThread, [&] (int b) {
        rig.cc (controllers[b % 9], static_cast<uint8_t> (b % 128));
        rig.note (static_cast<uint8_t> (36 + b % 2));
    });

    // Notices arrive on another thread, so the test waits up to 500 × 10 ms for at least one of
    // each.
    for (int wait = 0; wait < 500 && (delegate.settingsChangedCalls == 0 || delegate.groupsChangedCalls == 0); ++wait)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    // The delegate is detached before its recorded callers are read.
    rig.instrument.setDelegate (nullptr);

    EXPECT_GT (delegate.settingsChangedCalls.load(), 0);
    EXPECT_GT (delegate.groupsChangedCalls.load(), 0);
    for (const auto& caller : delegate.callers)
        ASSERT_NE (caller, audioThread);
}

TEST (MidiDispatchThread, AGroupScaleControllerChangesTheSoundSoon)
{
    // Controller 76 at 0 lowers every zone's sustain by 30 dB. The zones are
    // recomputed by the streaming thread, not in the block that carried the
    // controller; a held note still falls within a few blocks.
    PlayRig rig (4);
    rig.constantZone (nullptr, {}, 0.5, 20.0);
    std::thread::id audioThread;
    std::atomic<int> controllerBlock { -1 }, quietBlock { -1 };
    std::vector<float> left (64), right (64);
    float* channels[2] = { left.data(), right.data() };
    std::thread audio ([&] {
        audioThread = std::this_thread::get_id();
        rig.note (60);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        for (int b = 0; std::chrono::steady_clock::now() < until; ++b)
        {
            if (b == 20)
            {
                rig.cc (76, 0);
                controllerBlock = b;
            }
            rig.instrument.render (channels, 2, 64);
            // A block counts as quiet once its peak falls under 0.5 × 0.05 = 0.025. The loop gives
            // up after five seconds.
            if (controllerBlock >= 0 && peak (left) < 0.5f * 0.05f)
            {
                quietBlock = b;
                break;
            }
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });
    audio.join();
    ASSERT_GE (quietBlock.load(), 0) << "the sustain never fell";
    // The fall must come in a later block than the one that carried the controller.
    EXPECT_GT (quietBlock.load(), controllerBlock.load());
    // After the scale, the zone's sustain level is 10^(-30/20) ≈ 0.0316.
    EXPECT_NEAR (rig.group()->getZone (0)->sustainLevel, std::pow (10.0f, -30.0f / 20.0f), 1e-4f);
}

TEST (MidiDispatchThread, VoiceRequestsFromOtherThreadsActAtTheNextBlock)
{
    // The window's panic, the host's reset and a release of held voices come from
    // other threads: the voices change only when the audio thread starts its next
    // block, never under a render.
    struct Row
    {
        const char* label;
        bool onlyHeld, kill;
        int releasing;   // of three voices, the first held by the pedal
        bool fast;
    };
    // Each row sets up three voices, with note 60 held only by the pedal, then calls releaseVoices
    // (onlyHeld, kill). Panic fast-releases all three, reset releases all three normally, and held
    // only releases just the pedal-held voice.
    const Row rows[] = {
        { "panic", false, true, 3, true },
        { "reset", false, false, 3, false },
        { "held only", true, false, 1, false },
    };
    for (const auto& row : rows)
    {
        PlayRig rig (4);
        rig.constantZone (nullptr, {}, 0.5, 5.0);
        rig.cc (64, 127);
        rig.note (60);
        rig.release (60);   // held by the pedal
        rig.note (62);
        rig.note (64);
        rig.play (64);
        ASSERT_EQ (rig.activeVoices().size(), 3u) << row.label;

        // The call returns and its thread is joined before any render, so a change seen now would
        // have been made outside a block.
        std::thread other ([&] { rig.instrument.releaseVoices (row.onlyHeld, row.kill); });
        other.join();
        for (auto* voice : rig.activeVoices())
            EXPECT_FALSE (voice->isReleasing()) << row.label << ": nothing changes before the block";

        rig.play (1, 1);
        int releasing = 0;
        for (auto* voice : rig.activeVoices())
            if (voice->isReleasing())
            {
                ++releasing;
                EXPECT_EQ (voice->isFastRelease(), row.fast) << row.label;
            }
        EXPECT_EQ (releasing, row.releasing) << row.label;
    }
}

TEST (MidiDispatchThread, TheWindowsGroupSelectionWaitsForTheNextBlockWhileAudioRuns)
{
    // The active set is walked by the audio thread at every event: while audio
    // runs, the window's selection lands at the start of the next block; with no
    // audio running it lands at once. The current group follows at once either way.
    for (bool audioRuns : { true, false })
    {
        const std::string label = audioRuns ? "audio running" : "no audio";
        PlayRig rig (4);
        std::vector<MGroup*> manual;
        for (int g = 0; g < 3; ++g)
            manual.push_back (rig.addGroup ("manual " + std::to_string (g), [] (MGroupSettings& s) { s.trigger = 5; }));
        CountingDelegate delegate;
        rig.instrument.setDelegate (&delegate);
        if (audioRuns)
            rig.play (64);

        std::thread window ([&] {
            // Index 3 counts the default group as 0, so it selects manual[2]; index 7 names no
            // group and changes nothing.
            rig.instrument.selectGroup (3);   // the default group comes first
            rig.instrument.selectGroup (7);   // no such group: nothing
        });
        window.join();
        EXPECT_EQ (rig.instrument.getCurrentGroup(), manual[2]) << label;
        // With audio running the default group stays active until the next block; without audio
        // the switch has already happened.
        EXPECT_EQ (rig.instrument.isGroupActive (manual[2]), ! audioRuns) << label;
        EXPECT_EQ (rig.instrument.isGroupActive (rig.group (0)), audioRuns) << label;

        rig.play (1, 1);
        // After one block either way only manual[2] is active, and the switch sent exactly one
        // groups notice.
        EXPECT_EQ (rig.instrument.getActiveGroupCount(), 1) << label;
        EXPECT_TRUE (rig.instrument.isGroupActive (manual[2])) << label;
        EXPECT_EQ (manual[2]->settings.active, 1) << label;
        EXPECT_EQ (rig.group (0)->settings.active, 0) << label;
        EXPECT_EQ (delegate.groupsChangedCalls.load(), 1) << label;
        rig.instrument.setDelegate (nullptr);
    }
}
