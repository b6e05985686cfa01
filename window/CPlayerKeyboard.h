// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/** The player's on-screen keyboard: horizontal, without scroll buttons, always
    spreading the white keys of its available range over its whole width, with the
    note name on the C keys that can be switched off. */
class CPlayerKeyboard : public juce::MidiKeyboardComponent
{
public:
    explicit CPlayerKeyboard (juce::MidiKeyboardState& state);

    void setShowCLabels (bool show);

    /** Lets go of every key held down with the mouse or the computer keyboard:
        each goes up in the keyboard state, which sends its note-off. A keyboard
        deleted with a key down never would. Message thread. */
    void releaseKeysInUse();

    /** White keys from low to high inclusive (0 for an empty range). */
    static int countWhiteKeys (int lowestNote, int highestNote);

    void resized() override;
    juce::String getWhiteNoteText (int midiNoteNumber) override;

    bool showCLabels = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerKeyboard)
};
