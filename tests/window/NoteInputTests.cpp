// SPDX-License-Identifier: GPL-3.0-or-later
// The window's notes: keys of the on-screen keyboard, momentary and latching
// note buttons, and host MIDI shown on keys, note buttons and knobs.
#include "window/CNoteInput.h"
#include "window/CPlayerGUI.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Drives CNoteInput through a real CPlayerGUI and records what the input sends to the engine.
// NoteRig builds the player from a layout string. Through Forwarder it routes the player's
// listener callbacks into the input, as the editor does. It collects each status/data1/data2
// triple the input emits into a queue guarded by a mutex, which take() empties. The tests move
// keys, buttons and host events, then compare the queued triples, the shared keyboard state and
// the widgets' states. A button's echo onto other buttons arrives as a posted message, so a test
// must call pump() before it checks another button.
struct Queued
{
    int status, data1, data2;
    bool operator== (const Queued& other) const
    {
        return status == other.status && data1 == other.data1 && data2 == other.data2;
    }
};

// Lets gtest print a triple in failure messages: the status byte in hex, then the stream switched
// back to decimal for the two data bytes.
std::ostream& operator<< (std::ostream& out, const Queued& event)
{
    return out << std::hex << "(0x" << event.status << std::dec << ", " << event.data1 << ", " << event.data2 << ")";
}

/** Passes the player's keyboard and button events on as the editor does. */
class Forwarder : public CPlayerGUI::Listener
{
public:
    // Set by NoteRig's constructor; every forwarding override dereferences it, so it must be set
    // before the player raises any keyboard or button event.
    CNoteInput* input = nullptr;
    // Counts knob notifications so a test can show that host events move knobs without telling the
    // listener.
    int knobNotices = 0;

    void knobValueChanged (juce::Slider&) override { ++knobNotices; }
    void buttonClicked (juce::Button& button) override { input->buttonClicked (button); }
    void buttonStateChanged (juce::Button& button) override { input->buttonStateChanged (button); }
    void comboBoxChanged (juce::ComboBox&) override {}
    void faderValueChanged (RFader&, bool) override {}
    void labelMouseDown (juce::Label&, const juce::MouseEvent&) override {}
    void labelDoubleClicked (juce::Label&, const juce::MouseEvent&) override {}
    void keyboardNoteOn (int channel, int note, float velocity) override { input->keyboardNoteOn (channel, note, velocity); }
    void keyboardNoteOff (int channel, int note, float velocity) override { input->keyboardNoteOff (channel, note, velocity); }
};

/** A player with a note input whose engine events are recorded. */
struct NoteRig
{
    // Links the forwarder to the input only after every member exists, because the input is
    // declared after the forwarder and the player.
    NoteRig()
    {
        forwarder.input = &input;
    }

    // Wraps the widget elements in a Player root and passes the text to buildLayout through a
    // CPlayerSource that has only its layout set.
    void build (const std::string& widgets)
    {
        text = "<Player>" + widgets + "</Player>";
        CPlayerSource source;
        source.layoutXml = text;
        player.buildLayout (source);
    }

    // Returns the triples queued since the last call and leaves the queue empty. It holds the same
    // lock as the input's callback, so each check sees only the events of its own step.
    std::vector<Queued> take()
    {
        std::lock_guard<std::mutex> guard (lock);
        return std::exchange (queued, {});
    }

    /** Delivers the note-button messages posted so far. */
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    std::mutex lock;   // a faulty input might queue from another thread
    std::vector<Queued> queued;
    std::string text;
    // Members are built in declaration order: the lock and the queue before the input's callback
    // can use them, the forwarder before the player that holds its address, and the player before
    // the input that takes it by reference.
    Forwarder forwarder;
    // The player has no engine and uses the forwarder as its listener.
    CPlayerGUI player { nullptr, &forwarder };
    // The callback appends each triple under the lock, so a push from any thread and take() on the
    // test thread never touch the vector at the same time.
    CNoteInput input { player, [this] (uint8_t status, uint8_t data1, uint8_t data2) {
                          std::lock_guard<std::mutex> guard (lock);
                          queued.push_back ({ status, data1, data2 });
                      } };
};

// The triples a note button for note 60 sends: a note-on at velocity 100 on channel 1, and a
// note-off with velocity 0.
const Queued noteOn60 { 0x90, 60, 100 };
const Queued noteOff60 { 0x80, 60, 0 };
} // namespace

TEST (NoteInput, KeysPlayedInTheWindowReachTheEngine)
{
    struct Row
    {
        const char* label;
        int channel, note;
        float velocity;
        Queued on, off;
    };
    // Worked numbers: the status is 0x90 or 0x80 plus the channel minus 1, so channel 3 gives 0x92
    // and channel 16 gives 0x9f. Velocity times 127 is rounded down: 0.5 gives 63.5, so 63, and
    // 0.999 gives 126. 0.0079 gives 1.003, so 1, while 0.001 gives 0.127 and is raised to 1 rather
    // than becoming 0. A note-off always carries velocity 0, though the key is released at 0.3.
    const std::vector<Row> rows = {
        { "channel 3, half velocity", 3, 64, 0.5f, { 0x92, 64, 63 }, { 0x82, 64, 0 } },
        { "full velocity", 1, 60, 1.0f, { 0x90, 60, 127 }, { 0x80, 60, 0 } },
        { "the softest key still sounds", 1, 60, 0.0079f, { 0x90, 60, 1 }, { 0x80, 60, 0 } },
        { "below 1/127 it is held at 1, not turned into a note-off", 16, 0, 0.001f, { 0x9f, 0, 1 }, { 0x8f, 0, 0 } },
        { "highest note", 1, 127, 0.999f, { 0x90, 127, 126 }, { 0x80, 127, 0 } },
    };
    // One rig serves all rows, because each row releases its key and take() empties the queue.
    NoteRig rig;
    rig.build ("<keyboard/>");
    for (const auto& row : rows)
    {
        rig.player.keyboardState.noteOn (row.channel, row.note, row.velocity);
        rig.player.keyboardState.noteOff (row.channel, row.note, 0.3f);
        const std::vector<Queued> expected { row.on, row.off };
        EXPECT_EQ (rig.take(), expected) << row.label;
    }
}

TEST (NoteInput, KeysChangedElsewhereOnlyShow)
{
    NoteRig rig;
    rig.build ("<keyboard/>");

    // Another thread changing the keyboard state plays nothing.
    std::thread other ([&rig] {
        rig.player.keyboardState.noteOn (1, 61, 1.0f);
        rig.player.keyboardState.noteOff (1, 61, 0.0f);
    });
    // Joining first means both of the other thread's calls have returned before the queue is read.
    other.join();
    EXPECT_TRUE (rig.take().empty());

    // Host notes are shown on the keyboard; the engine already has them.
    rig.input.showHostEvent (juce::MidiMessage::noteOn (2, 62, (juce::uint8) 90));
    EXPECT_TRUE (rig.player.keyboardState.isNoteOn (2, 62));
    rig.input.showHostEvent (juce::MidiMessage::noteOff (2, 62));
    EXPECT_FALSE (rig.player.keyboardState.isNoteOn (2, 62));
    rig.input.showHostEvent (juce::MidiMessage::noteOn (1, 63, (juce::uint8) 90));
    // allNotesOff on channel 1 releases note 63, which the host held there.
    rig.input.showHostEvent (juce::MidiMessage::allNotesOff (1));
    EXPECT_FALSE (rig.player.keyboardState.isNoteOn (1, 63));
    EXPECT_TRUE (rig.take().empty());

    // And the user's keys still play afterwards.
    rig.player.keyboardState.noteOn (1, 64, 1.0f);
    // Only a note-on is expected, because this key is never released.
    EXPECT_EQ (rig.take(), (std::vector<Queued> { { 0x90, 64, 127 } }));
}

TEST (NoteInput, MomentaryNoteButtonsPlayOnPressAndRelease)
{
    // Runs with and without a keyboard widget. The button must play either way, and the shared
    // keyboard state shows the note only when a keyboard exists.
    for (const bool withKeyboard : { true, false })
    {
        SCOPED_TRACE (withKeyboard ? "with a keyboard" : "without a keyboard");
        NoteRig rig;
        rig.build (std::string (withKeyboard ? "<keyboard/>" : "")
                   + R"(<Button 2="10" 10="60"/><Button 2="10" 10="60"/><Button 2="10" 10="61"/>)");
        // Buttons 0 and 1 share note 60 and button 2 has note 61, so only the twin should echo the
        // press.
        auto& pressed = *rig.player.buttons[0];
        auto& twin = *rig.player.buttons[1];
        auto& other = *rig.player.buttons[2];

        pressed.setState (juce::Button::buttonOver);   // hovering plays nothing
        EXPECT_TRUE (rig.take().empty());
        pressed.setState (juce::Button::buttonDown);
        EXPECT_EQ (rig.take(), (std::vector<Queued> { noteOn60 }));   // once, though the keyboard shows it
        EXPECT_EQ (rig.player.keyboardState.isNoteOn (1, 60), withKeyboard);
        NoteRig::pump();
        // After pump, the twin shows the press through the posted echo, while the button for 61
        // stays normal.
        EXPECT_EQ (twin.getState(), juce::Button::buttonDown);
        EXPECT_EQ (other.getState(), juce::Button::buttonNormal);

        // Going from down to hover releases the note, so the release depends on leaving the down
        // state, not on reaching normal.
        pressed.setState (juce::Button::buttonOver);
        EXPECT_EQ (rig.take(), (std::vector<Queued> { noteOff60 }));
        EXPECT_FALSE (rig.player.keyboardState.isNoteOn (1, 60));
        NoteRig::pump();
        EXPECT_EQ (twin.getState(), juce::Button::buttonNormal);
        pressed.setState (juce::Button::buttonNormal);   // already released
        NoteRig::pump();
        EXPECT_TRUE (rig.take().empty());   // the reflected twin played nothing either
    }
}

TEST (NoteInput, ButtonsThatPlayNothing)
{
    struct Row
    {
        const char* label;
        std::function<void (juce::Button&)> prepare;
    };
    // Each row breaks one condition for a playing note button: notes 0, 128, 200 and -1, a missing
    // note, a "2" other than 10 (a number or a text), or a latching button, which plays only
    // through toggles.
    const std::vector<Row> rows = {
        { "note 0", [] (juce::Button& b) { b.getProperties().set ("10", 0); } },
        { "note 128", [] (juce::Button& b) { b.getProperties().set ("10", 128); } },
        { "note 200", [] (juce::Button& b) { b.getProperties().set ("10", 200); } },
        { "note -1", [] (juce::Button& b) { b.getProperties().set ("10", -1); } },
        { "no note", [] (juce::Button& b) { b.getProperties().remove ("10"); } },
        { "another function", [] (juce::Button& b) { b.getProperties().set ("2", 11); } },
        { "a web address", [] (juce::Button& b) { b.getProperties().set ("2", "https://example.org"); } },
        { "a latching button", [] (juce::Button& b) { b.setClickingTogglesState (true); } },
    };
    for (const auto& row : rows)
    {
        // A fresh rig for each row, so a row that wrongly queued a note cannot spill into the
        // next.
        NoteRig rig;
        rig.build (R"(<keyboard/><Button 2="10" 10="60"/>)");
        auto& button = *rig.player.buttons[0];
        row.prepare (button);
        // Press, then release; the pump lets any posted echo run before the queue and the keyboard
        // are checked.
        button.setState (juce::Button::buttonDown);
        button.setState (juce::Button::buttonNormal);
        NoteRig::pump();
        EXPECT_TRUE (rig.take().empty()) << row.label;
        EXPECT_FALSE (rig.player.keyboardState.isNoteOn (1, 60)) << row.label;
    }
}

TEST (NoteInput, LatchingNoteButtonsPlayOnEachClick)
{
    NoteRig rig;
    // With 3="1", button 0 is the latching button; button 1 is a momentary button on the same
    // note, kept to show it is not echoed.
    rig.build (R"(<keyboard/><Button 2="10" 10="60" 3="1"/><Button 2="10" 10="60"/>)");
    auto& latching = *rig.player.buttons[0];
    auto& momentary = *rig.player.buttons[1];

    // sendNotificationSync makes the toggle call the listener at once, so the note is already
    // queued when take() runs.
    latching.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (rig.take(), (std::vector<Queued> { noteOn60 }));
    latching.setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (rig.take(), (std::vector<Queued> { noteOff60 }));
    // Neither the keyboard nor the other buttons are told.
    NoteRig::pump();
    EXPECT_FALSE (rig.player.keyboardState.isNoteOn (1, 60));
    EXPECT_EQ (momentary.getState(), juce::Button::buttonNormal);

    // A click on a momentary note button plays nothing of itself.
    rig.input.buttonClicked (momentary);
    EXPECT_TRUE (rig.take().empty());

    // Host notes show on a latching button too.
    rig.input.reflect (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1));
    EXPECT_EQ (latching.getState(), juce::Button::buttonDown);
    rig.input.reflect (juce::MidiMessage::noteOff (1, 60));
    EXPECT_EQ (latching.getState(), juce::Button::buttonNormal);
    EXPECT_TRUE (rig.take().empty());
}

TEST (NoteInput, HostEventsMoveButtonsAndKnobsWithoutWritingBack)
{
    NoteRig rig;
    // Knobs 0 and 3 carry "2"="207", knob 1 carries 9, knob 2 carries 208 and knob 4 carries 1;
    // the steps below show which events move each.
    rig.build (R"(<keyboard/><Button 2="10" 10="60"/><Button 2="10" 10="61"/>)"
               R"(<knob 2="207"/><knob 2="9"/><knob 2="208"/><knob 2="207"/><knob 2="1"/>)");
    auto& knobs = rig.player.knobs;
    // Every knob starts at 0.25 with no notification, so any other value can only come from a host
    // event.
    for (auto* knob : knobs)
        knob->setValue (0.25, juce::dontSendNotification);

    struct Step
    {
        const char* label;
        juce::MidiMessage event;
        std::vector<double> knobValues;
        juce::Button::ButtonState button60, button61;
    };
    // The pitch-bend centre 8192 over the largest value 16383, about 0.50003; the two bend steps
    // show knob 1 takes bend / 16383.
    const double centre = 8192.0f / 16383.0f;
    // The steps run in order and values carry over, so each expected vector repeats earlier
    // results. A controller value maps to value / 127: 64 gives about 0.504 and 127 gives 1.0.
    // Knob 4 never moves, and a note on channel 9 still presses the button for 61.
    const std::vector<Step> steps = {
        { "controller 7 = 64 moves the knobs of 207 only", juce::MidiMessage::controllerEvent (5, 7, 64),
          { 64 / 127.0, 0.25, 0.25, 64 / 127.0, 0.25 }, juce::Button::buttonNormal, juce::Button::buttonNormal },
        { "pitch bend at the centre", juce::MidiMessage::pitchWheel (1, 8192), { 64 / 127.0, centre, 0.25, 64 / 127.0, 0.25 },
          juce::Button::buttonNormal, juce::Button::buttonNormal },
        { "the largest bend", juce::MidiMessage::pitchWheel (1, 16383), { 64 / 127.0, 1.0, 0.25, 64 / 127.0, 0.25 },
          juce::Button::buttonNormal, juce::Button::buttonNormal },
        { "a note on any channel presses its buttons", juce::MidiMessage::noteOn (9, 61, (juce::uint8) 30),
          { 64 / 127.0, 1.0, 0.25, 64 / 127.0, 0.25 }, juce::Button::buttonNormal, juce::Button::buttonDown },
        { "a note-on of velocity 0 releases them", juce::MidiMessage::noteOn (9, 61, (juce::uint8) 0),
          { 64 / 127.0, 1.0, 0.25, 64 / 127.0, 0.25 }, juce::Button::buttonNormal, juce::Button::buttonNormal },
        { "controller 8 = 127", juce::MidiMessage::controllerEvent (1, 8, 127), { 64 / 127.0, 1.0, 1.0, 64 / 127.0, 0.25 },
          juce::Button::buttonNormal, juce::Button::buttonNormal },
    };
    for (const auto& step : steps)
    {
        rig.input.showHostEvent (step.event);
        for (int k = 0; k < knobs.size(); ++k)
            EXPECT_NEAR (knobs[k]->getValue(), step.knobValues[static_cast<size_t> (k)], 1e-6) << step.label << ", knob " << k;
        EXPECT_EQ (rig.player.buttons[0]->getState(), step.button60) << step.label;
        EXPECT_EQ (rig.player.buttons[1]->getState(), step.button61) << step.label;
    }
    // After pending messages are pumped, no triples and no knob notices must be recorded, so host
    // events are only shown and never sent back to the engine or the listener.
    NoteRig::pump();
    EXPECT_TRUE (rig.take().empty());
    EXPECT_EQ (rig.forwarder.knobNotices, 0);
}

TEST (NoteInput, HeldButtonsAreReleasedBeforeARebuild)
{
    NoteRig rig;
    rig.build (R"(<keyboard/><Button 2="10" 10="60"/><Button 2="10" 10="62"/>)");
    // Only button 0 (note 60) is held; the button for 62 is never pressed, so releaseHeldButtons
    // must release 60 alone.
    rig.player.buttons[0]->setState (juce::Button::buttonDown);
    // Drops the note-on from the press, so the next take() holds only what releaseHeldButtons
    // sends.
    rig.take();
    rig.input.releaseHeldButtons();
    EXPECT_EQ (rig.take(), (std::vector<Queued> { noteOff60 }));
    EXPECT_FALSE (rig.player.keyboardState.isNoteOn (1, 60));
    // A second call finds nothing held and sends nothing.
    rig.input.releaseHeldButtons();
    EXPECT_TRUE (rig.take().empty());
    // The released button does not send its note-off a second time.
    rig.player.buttons[0]->setState (juce::Button::buttonNormal);
    EXPECT_TRUE (rig.take().empty());
}
