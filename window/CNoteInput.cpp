// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CNoteInput.h"

#include "window/CPlayerGUI.h"
#include "window/LayoutAttributes.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
constexpr uint8_t noteOffType = 0x80;
constexpr uint8_t noteOnType = 0x90;
constexpr int controllerType = 0xB;
constexpr int pitchBendType = 0xE;
constexpr double largestBend = 16383.0;

/** A momentary note button whose note-on went out and whose note-off is due. */
const juce::Identifier wasDown ("wasDown");

/** The widget's integer property, or nothing (absent, or a text). */
std::optional<int> intProperty (const juce::Component& widget, const char* name)
{
    // A property stored as text yields nothing, even when the text is all digits.
    const auto* value = widget.getProperties().getVarPointer (name);
    if (value == nullptr || ! value->isInt())
        return std::nullopt;
    return static_cast<int> (*value);
}

bool isNoteButton (const juce::Button& button)
{
    // An absent property makes the comparison false, so a button without a control function is
    // never a note button.
    return intProperty (button, layout::key::controlFunction) == CNoteInput::noteButtonFunction;
}

/** The note a note button plays; nothing outside 1..127 (0 is never played). */
std::optional<int> buttonNote (const juce::Button& button)
{
    const auto note = intProperty (button, layout::key::noteNumber);
    if (! note || *note < 1 || *note > 127)
        return std::nullopt;
    return note;
}

bool isMessageThread() { return juce::MessageManager::existsAndIsCurrentThread(); }

uint8_t keyboardStatus (uint8_t type, int midiChannel)
{
    // Channel 1 gives 0x90 for a note-on and channel 16 gives 0x9F; the mask wraps any other value
    // into 0..15, so channel 17 also gives 0x90.
    return static_cast<uint8_t> (type | ((midiChannel - 1) & 0x0F));
}
} // namespace

CNoteInput::CNoteInput (CPlayerGUI& playerToUse, EventSink sink) : player (playerToUse), toEngine (std::move (sink)) {}

CNoteInput::~CNoteInput() = default;

// ---------------------------------------------------------------------------
// The on-screen keyboard

void CNoteInput::keyboardNoteOn (int midiChannel, int note, float velocity)
{
    // Off the message thread the state was changed by someone else's feed, and
    // feedingKeyboard is only ever read here.
    if (! isMessageThread() || feedingKeyboard || ! juce::isPositiveAndBelow (note, 128))
        return;
    // The key's velocity scaled to 0..127 and truncated. A key that is down
    // sounds: velocity 0 would make the note-on a note-off, and anything above
    // 127 is no MIDI velocity.
    const double scaled = std::isfinite (velocity) ? static_cast<double> (velocity) * 127.0 : 0.0;
    // For example, 0.5 gives 63.5, stored as 63; 0.0 and NaN both give 1.
    const auto data2 = static_cast<uint8_t> (std::clamp (scaled, 1.0, 127.0));
    toEngine (keyboardStatus (noteOnType, midiChannel), static_cast<uint8_t> (note), data2);
}

void CNoteInput::keyboardNoteOff (int midiChannel, int note, float)
{
    if (! isMessageThread() || feedingKeyboard || ! juce::isPositiveAndBelow (note, 128))
        return;
    // The key's release velocity is dropped, so the engine always gets 0.
    toEngine (keyboardStatus (noteOffType, midiChannel), static_cast<uint8_t> (note), 0);
}

void CNoteInput::feedKeyboard (const juce::MidiMessage& event)
{
    // processNextMidiEvent calls the keyboard listeners before it returns, so they see the flag;
    // the previous value comes back when the setter leaves scope.
    const juce::ScopedValueSetter<bool> feeding (feedingKeyboard, true);
    player.keyboardState.processNextMidiEvent (event);
}

// ---------------------------------------------------------------------------
// Note buttons

void CNoteInput::buttonStateChanged (juce::Button& button)
{
    // Latching buttons are left to buttonClicked, and states that reflect sets are only shown,
    // never played.
    if (reflecting || ! isNoteButton (button) || button.getClickingTogglesState())
        return;
    const auto note = buttonNote (button);
    if (! note)
        return;

    // Going from over to normal without a press finds this false and sends nothing; leaving down
    // sends the note-off once, because playButton then clears the flag.
    const bool held = button.getProperties()[wasDown];
    if (button.getState() == juce::Button::buttonDown)
        playButton (button, *note, true);
    else if (held)
        playButton (button, *note, false);
}

void CNoteInput::playButton (juce::Button& button, int note, bool down)
{
    // Engine, keyboard and posted message all use channel 1: the status bytes here carry no
    // channel bits.
    const auto data1 = static_cast<uint8_t> (note);
    const auto event = down ? juce::MidiMessage::noteOn (1, note, buttonVelocity) : juce::MidiMessage::noteOff (1, note, (uint8_t) 0);
    toEngine (down ? noteOnType : noteOffType, data1, down ? buttonVelocity : 0);
    // The keyboard shows the key; its listener call comes back here unplayed.
    if (! player.keyboards.isEmpty())
        feedKeyboard (event);
    // The posted event later makes every button of this note, this one included, show the state on
    // the message thread; releaseHeldButtons relies on the flag stored here.
    button.getProperties().set (wasDown, down);
    postNoteButtonMessage (event);
}

void CNoteInput::buttonClicked (juce::Button& button)
{
    // Only latching note buttons count here. The toggle state is read after the click has flipped
    // it, so on means the note has just started. The keyboard is not fed and nothing is posted.
    if (! isNoteButton (button) || ! button.getClickingTogglesState())
        return;
    const auto note = buttonNote (button);
    if (! note)
        return;
    const bool on = button.getToggleState();
    toEngine (on ? noteOnType : noteOffType, static_cast<uint8_t> (*note), on ? buttonVelocity : 0);
}

void CNoteInput::releaseHeldButtons()
{
    // The flag is cleared before the note-off goes out, and the keyboard is fed under
    // feedingKeyboard, so its own note-off callback does not send a second one.
    for (auto* button : player.buttons)
    {
        if (! static_cast<bool> (button->getProperties()[wasDown]))
            continue;
        button->getProperties().set (wasDown, false);
        if (const auto note = buttonNote (*button))
        {
            toEngine (noteOffType, static_cast<uint8_t> (*note), 0);
            if (! player.keyboards.isEmpty())
                feedKeyboard (juce::MidiMessage::noteOff (1, *note, (uint8_t) 0));
        }
    }
}

// ---------------------------------------------------------------------------
// Host MIDI and note-button messages

void CNoteInput::showHostEvent (const juce::MidiMessage& event)
{
    // The keyboard is fed first under feedingKeyboard, so the host's notes move its keys without
    // going back to the engine.
    feedKeyboard (event);
    reflect (event);
}

void CNoteInput::postNoteButtonMessage (const juce::MidiMessage& event) { postMessage (new CNoteButtonMessage (event)); }

void CNoteInput::handleMessage (const juce::Message& message)
{
    if (const auto* noteMessage = dynamic_cast<const CNoteButtonMessage*> (&message))
        reflect (noteMessage->message);
}

void CNoteInput::reflect (const juce::MidiMessage& event)
{
    // Events shorter than three bytes, such as program change, stop here.
    if (event.getRawDataSize() < 3)
        return;
    const auto* bytes = event.getRawData();
    // The channel nibble is dropped: 0xB3, a controller on channel 4, is matched like a controller
    // on channel 1.
    const int type = bytes[0] >> 4;
    const int data1 = bytes[1];
    const int data2 = bytes[2];

    if (event.isNoteOnOrOff())
    {
        // isNoteOn treats a note-on with velocity 0 as no note-on, so it releases the buttons.
        const auto state = event.isNoteOn() ? juce::Button::buttonDown : juce::Button::buttonNormal;
        for (auto* button : player.buttons)
        {
            if (! isNoteButton (*button) || intProperty (*button, layout::key::noteNumber) != data1)
                continue;
            // The state change calls buttonStateChanged, which must not play it again.
            const juce::ScopedValueSetter<bool> showing (reflecting, true);
            button->setState (state);
        }
    }

    for (auto* knob : player.knobs)
    {
        const auto function = intProperty (*knob, layout::key::controlFunction);
        if (! function)
            continue;
        if (*function >= firstControllerFunction)
        {
            // Function 207 follows controller 7, and a value of 64 sets about 0.504.
            // dontSendNotification keeps the knob's listeners, and so the engine, out of it.
            if (type == controllerType && *function - firstControllerFunction == data1)
                knob->setValue (data2 / 127.0, juce::dontSendNotification);
        }
        else if (type == pitchBendType && *function == pitchBendFunction)
        {
            // data1 holds the low seven bits and data2 the high ones: the centre 0x00, 0x40 gives
            // 8192 / 16383, just above 0.5, and 127, 127 gives exactly 1.
            const float position = static_cast<float> (data2 * 128 + data1) / static_cast<float> (largestBend);
            knob->setValue (position, juce::dontSendNotification);
        }
    }
}
