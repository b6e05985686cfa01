// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

class CPlayerGUI;

/** One MIDI event for the window's note buttons and knobs. Note buttons post the
    notes they play, so that every button of the same note shows them. */
class CNoteButtonMessage : public juce::Message
{
public:
    explicit CNoteButtonMessage (const juce::MidiMessage& event) : message (event) {}

    const juce::MidiMessage message;
};

/** The window's notes and the host's notes in the window.

    The window plays: keys of the on-screen keyboard (through the player's
    keyboard state), momentary note buttons (down plays, up releases) and
    latching note buttons (each click toggles) send their notes to the engine.
    The window shows: host MIDI that the processor echoes moves the keyboard's
    keys, presses and releases note buttons and turns controller and pitch-bend
    knobs, without sending anything back.

    The keyboard state tells its listener about every key that goes down or up,
    whoever changed it. Only keys the user played reach the engine: changes made
    on other threads are ignored, and so are the ones this object makes itself
    while it shows host notes or a note button's note on the keyboard.

    Threads: the message thread only, except keyboardNoteOn and keyboardNoteOff,
    which may come on any thread and do nothing off the message thread, and
    postNoteButtonMessage, which may be called on any thread. */
class CNoteInput : private juce::MessageListener
{
public:
    /** Where played notes go, "now": the status byte (type and channel) and the
        two data bytes, each 0..127. */
    using EventSink = std::function<void (uint8_t status, uint8_t data1, uint8_t data2)>;

    /** Velocity of note buttons, latching or momentary. */
    static constexpr uint8_t buttonVelocity = 100;
    /** Control function of note buttons; noteNumber holds the note. */
    static constexpr int noteButtonFunction = 10;
    /** Control function of pitch-bend knobs. */
    static constexpr int pitchBendFunction = 9;
    /** Control functions from here on are MIDI controller knobs (this + number). */
    static constexpr int firstControllerFunction = 200;

    /** The player's widgets must outlive this object. */
    CNoteInput (CPlayerGUI& player, EventSink toEngine);
    ~CNoteInput() override;

    // The player's keyboard state: a key went down or up.
    void keyboardNoteOn (int midiChannel, int note, float velocity);
    void keyboardNoteOff (int midiChannel, int note, float velocity);

    /** A button of the player went to normal, over or down: momentary note
        buttons play on down and release when they leave it. */
    void buttonStateChanged (juce::Button& button);
    /** A button of the player was clicked: a latching note button plays or
        releases its note by its new toggle state. */
    void buttonClicked (juce::Button& button);

    /** Host MIDI the processor echoed: the keyboard shows it, then reflect. */
    void showHostEvent (const juce::MidiMessage& event);

    /** Posts the event to this object, which reflects it on the message thread,
        in the order posted. Any thread. */
    void postNoteButtonMessage (const juce::MidiMessage& event);
    /** Note buttons of the event's note show it pressed or released; controller
        and pitch-bend knobs take its value. Nothing is sent to the engine. */
    void reflect (const juce::MidiMessage& event);

    /** Sends the note-off of every momentary note button still held down. Call it
        before the player's widgets are rebuilt: a deleted button never would. */
    void releaseHeldButtons();

private:
    void handleMessage (const juce::Message& message) override;
    void playButton (juce::Button& button, int note, bool down);
    /** The player's keyboard state takes the event without playing it. */
    void feedKeyboard (const juce::MidiMessage& event);

    CPlayerGUI& player;
    EventSink toEngine;
    // Message thread only. Set while this object changes the keyboard state
    // itself (its listener calls come back here at once and are not played),
    // and while reflect sets button states (their state calls are not played).
    bool feedingKeyboard = false;
    bool reflecting = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CNoteInput)
};
