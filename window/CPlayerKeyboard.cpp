// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CPlayerKeyboard.h"

namespace
{
// The octave the keyboard gives middle C (note 60): the framework's default.
constexpr int octaveOfMiddleC = 3;

bool isBlackKey (int note)
{
    switch (note % 12)
    {
        case 1: case 3: case 6: case 8: case 10: return true;
        default: return false;
    }
}
} // namespace

CPlayerKeyboard::CPlayerKeyboard (juce::MidiKeyboardState& state)
    : juce::MidiKeyboardComponent (state, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    setScrollButtonsVisible (false);
    showCLabels = true;
}

void CPlayerKeyboard::setShowCLabels (bool show)
{
    showCLabels = show;
    repaint();
}

void CPlayerKeyboard::releaseKeysInUse()
{
    // What the framework does when the keyboard loses the focus.
    juce::MidiKeyboardComponent::focusLost (juce::Component::focusChangedDirectly);
}

int CPlayerKeyboard::countWhiteKeys (int lowestNote, int highestNote)
{
    int count = 0;
    for (int note = lowestNote; note <= highestNote; ++note)
        if (! isBlackKey (note))
            ++count;
    return count;
}

void CPlayerKeyboard::resized()
{
    juce::MidiKeyboardComponent::resized();

    const int width = getWidth();
    if (width < 1)
        return;

    // A range without white keys has nothing to spread: the key width stays.
    const int whiteKeys = countWhiteKeys (getRangeStart(), getRangeEnd());
    if (whiteKeys <= 0)
        return;

    const auto keyWidth = static_cast<float> (static_cast<double> (width) / whiteKeys);
    if (keyWidth > 0.0f && ! juce::approximatelyEqual (keyWidth, getKeyWidth()))
        setKeyWidth (keyWidth); // lays the keyboard out again; that pass finds the width set
}

juce::String CPlayerKeyboard::getWhiteNoteText (int midiNoteNumber)
{
    if (! showCLabels || midiNoteNumber % 12 != 0)
        return {};
    return "C" + juce::String (midiNoteNumber / 12 + octaveOfMiddleC - 5);
}
