// SPDX-License-Identifier: GPL-3.0-or-later
// CPlayerKeyboard: keys spread over the whole width and the C-key labels.
#include "window/CPlayerKeyboard.h"
#include "tests/window/WindowTestSupport.h"

#include <vector>

namespace
{
// Each row gives an inclusive note range and the number of white keys in it. One octave, 60..71,
// has 7. The range 61..63 holds only D, so it counts 1. A single black key gives 0, and a reversed
// range such as 70..60 also gives 0 rather than a negative count.
TEST (PlayerKeyboard, CountsWhiteKeys)
{
    struct Row
    {
        int low, high, white;
    };
    const std::vector<Row> rows = {
        { 36, 95, 35 }, { 0, 127, 75 }, { 60, 71, 7 }, { 60, 60, 1 },
        { 61, 61, 0 }, { 70, 70, 0 }, { 61, 63, 1 }, { 70, 60, 0 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (CPlayerKeyboard::countWhiteKeys (row.low, row.high), row.white) << row.low << ".." << row.high;
}

// The key width is the component width divided by the white-key count of the range. For one octave
// that is 140 / 7 = 20. The range starts at the left edge, with nothing scrolled off.
TEST (PlayerKeyboard, SpreadsTheRangeOverTheWidth)
{
    struct Row
    {
        const char* label;
        int width, low, high;
        float keyWidth;
    };
    const std::vector<Row> rows = {
        { "built-in layout", 574, 36, 95, 574.0f / 35.0f },
        { "full range", 700, 0, 127, 700.0f / 75.0f },
        { "one octave", 140, 60, 71, 20.0f },
    };
    // One state serves every row, because each row builds its own keyboard on it.
    juce::MidiKeyboardState state;
    for (const auto& row : rows)
    {
        CPlayerKeyboard keyboard (state);
        keyboard.setAvailableRange (row.low, row.high);
        keyboard.setSize (row.width, 60);
        EXPECT_NEAR (keyboard.getKeyWidth(), row.keyWidth, 1e-4f) << row.label;
        EXPECT_EQ (keyboard.getLowestVisibleKey(), row.low) << row.label;
        // Every key fits: the last white key ends at the right edge.
        EXPECT_NEAR (keyboard.getKeyStartPosition (row.high) + keyboard.getKeyWidth(),
                     static_cast<float> (row.width), 0.01f) << row.label;
    }
}

TEST (PlayerKeyboard, StartsHorizontalWithCLabels)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state);
    EXPECT_EQ (keyboard.getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);
    EXPECT_TRUE (keyboard.showCLabels);
}

// When the range has no white key, or the width is zero, the key width must stay at the value a
// default keyboard starts with. Neither case may produce a new width from a zero count or a zero
// size.
TEST (PlayerKeyboard, RangesWithoutWhiteKeysOrWidthKeepTheKeyWidth)
{
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state);
    const float before = keyboard.getKeyWidth();
    keyboard.setAvailableRange (61, 61);
    keyboard.setSize (300, 60);
    EXPECT_FLOAT_EQ (keyboard.getKeyWidth(), before) << "only a black key";

    // A second keyboard keeps its default range, so only the zero width differs from the default.
    CPlayerKeyboard narrow (state);
    narrow.setSize (0, 60);
    EXPECT_FLOAT_EQ (narrow.getKeyWidth(), before) << "no width";
}

// C keys are labelled with octave = note / 12 - 2. So 0 gives C-2, 60 gives C3 and 120 gives C8.
// Every other white note gets an empty string.
TEST (PlayerKeyboard, LabelsOnlyTheCKeys)
{
    struct Row
    {
        int note;
        const char* text;
    };
    const std::vector<Row> rows = {
        { 0, "C-2" }, { 12, "C-1" }, { 24, "C0" }, { 36, "C1" }, { 60, "C3" }, { 120, "C8" },
        { 62, "" }, { 64, "" }, { 71, "" }, { 127, "" },
    };
    juce::MidiKeyboardState state;
    CPlayerKeyboard keyboard (state);
    for (const auto& row : rows)
        EXPECT_EQ (keyboard.getWhiteNoteText (row.note), juce::String (row.text)) << "note " << row.note;

    // With C labels turned off, every note in the table, C or not, must return empty text.
    keyboard.setShowCLabels (false);
    for (const auto& row : rows)
        EXPECT_TRUE (keyboard.getWhiteNoteText (row.note).isEmpty()) << "note " << row.note;
}
} // namespace
