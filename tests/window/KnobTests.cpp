// SPDX-License-Identifier: GPL-3.0-or-later
// CKnob: strip shapes, frame counts, the frame shown for a value, painting.
#include "window/CKnob.h"
#include "tests/window/WindowTestSupport.h"

#include <vector>

namespace
{
// The default knob is a plain 0..1 slider with no strip, so frameCount starts at 0.
TEST (Knob, IsARotarySliderFromZeroToOneWithoutTextBox)
{
    CKnob knob;
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (knob.getMinimum(), 0.0);
    EXPECT_EQ (knob.getMaximum(), 1.0);
    EXPECT_EQ (knob.getInterval(), 0.0);
    EXPECT_EQ (knob.frameCount, 0);
    EXPECT_FALSE (knob.filmstrip.isValid());
}

// The expected rows stack frames when the image is at least as tall as wide, make them squares of
// the shorter side, and count them as the longer side divided by it with the remainder dropped:
// 100 / 30 gives 3. The knob takes one frame's size and keeps its top-left corner.
TEST (Knob, StripShapeGivesFramesAndSize)
{
    struct Row
    {
        const char* label;
        int width, height;
        bool stacked;
        int frames, frameWidth, frameHeight;
    };
    const std::vector<Row> rows = {
        { "tall strip: stacked square frames", 48, 480, true, 10, 48, 48 },
        { "wide strip: square frames side by side", 480, 48, false, 10, 48, 48 },
        { "square image: one stacked frame", 64, 64, true, 1, 64, 64 },
        { "remainder rows are dropped", 30, 100, true, 3, 30, 30 },
    };
    for (const auto& row : rows)
    {
        CKnob knob;
        // Set before the strip, so the bounds check shows that setFilmstrip resizes without
        // moving.
        knob.setTopLeftPosition (11, 12);
        knob.setFilmstrip (windowtest::solidImage (row.width, row.height, juce::Colours::red));
        EXPECT_EQ (knob.isVerticalStrip, row.stacked) << row.label;
        EXPECT_EQ (knob.frameCount, row.frames) << row.label;
        EXPECT_EQ (knob.frameWidth, row.frameWidth) << row.label;
        EXPECT_EQ (knob.frameHeight, row.frameHeight) << row.label;
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (11, 12, row.frameWidth, row.frameHeight)) << row.label;
    }
}

// Every row uses a 10-frame strip of 48-pixel frames, and frameOfPixel is relied on to tell which
// frame a painted pixel came from. The expected frames sit one below the number of whole tenths
// the proportion reaches, never below 0: 0.25 gives 1, 0.5 gives 4, 0.95 gives 8, 1.0 gives 9, and
// with skew 0.2 the proportion 0.87 gives 7.
TEST (Knob, FrameForValue)
{
    struct Row
    {
        const char* label;
        bool stacked;
        double value;
        double skew;
        int frame;
    };
    const std::vector<Row> rows = {
        { "minimum", true, 0.0, 1.0, 0 },
        { "frame 0 covers below 2/N", true, 0.15, 1.0, 0 },
        { "just below 2/N", true, 0.19, 1.0, 0 },
        { "0.25", true, 0.25, 1.0, 1 },
        { "0.5", true, 0.5, 1.0, 4 },
        { "0.95 is not yet the last frame", true, 0.95, 1.0, 8 },
        { "only the maximum shows the last frame", true, 1.0, 1.0, 9 },
        { "side by side, 0.25", false, 0.25, 1.0, 1 },
        { "side by side, maximum", false, 1.0, 1.0, 9 },
        { "skewed: proportion 0.5^0.2 = 0.87", true, 0.5, 0.2, 7 },
    };
    for (const auto& row : rows)
    {
        CKnob knob;
        knob.setFilmstrip (row.stacked ? windowtest::stripImage (48, 48, 10, true)
                                       : windowtest::stripImage (48, 48, 10, false));
        knob.setSkewFactor (row.skew);
        knob.setValue (row.value, juce::dontSendNotification);
        EXPECT_EQ (knob.getFrameIndex(), row.frame) << row.label;

        // The rectangle cut from the strip is offset by frame × 48 along the axis the frames are
        // laid out on.
        const auto source = knob.getFrameSource();
        EXPECT_EQ (source, row.stacked ? juce::Rectangle<int> (0, 48 * row.frame, 48, 48)
                                       : juce::Rectangle<int> (48 * row.frame, 0, 48, 48)) << row.label;

        const auto picture = windowtest::snapshot (knob);
        // The centre and both corners come from the same frame, so the whole 48 × 48 picture is
        // that one frame drawn at full size.
        EXPECT_EQ (windowtest::frameOfPixel (picture.getPixelAt (24, 24)), row.frame) << row.label;
        EXPECT_EQ (windowtest::frameOfPixel (picture.getPixelAt (0, 0)), row.frame) << row.label;
        EXPECT_EQ (windowtest::frameOfPixel (picture.getPixelAt (47, 47)), row.frame) << row.label;
    }
}

// setFrameCount divides the strip's long side by the count and keeps the short side: 480 / 5 gives
// 96-high frames, 480 / 4 gives 120-wide ones, and 480 / 500 gives 0 by integer division. Counts
// below 1 leave the shape as it was.
TEST (Knob, FrameCountRedividesTheStrip)
{
    struct Row
    {
        const char* label;
        bool stacked;
        int count;
        int frames, frameWidth, frameHeight;
    };
    const std::vector<Row> rows = {
        { "0 is ignored", true, 0, 10, 48, 48 },
        { "negative is ignored", true, -3, 10, 48, 48 },
        { "stacked into 5 tall frames", true, 5, 5, 48, 96 },
        { "side by side into 4 wide frames", false, 4, 4, 120, 48 },
        { "1 frame: the whole strip", true, 1, 1, 48, 480 },
        { "more frames than rows: frames of no height", true, 500, 500, 48, 0 },
    };
    for (const auto& row : rows)
    {
        CKnob knob;
        knob.setFilmstrip (row.stacked ? windowtest::stripImage (48, 48, 10, true)
                                       : windowtest::stripImage (48, 48, 10, false));
        knob.setTopLeftPosition (3, 4);
        knob.setFrameCount (row.count);
        EXPECT_EQ (knob.frameCount, row.frames) << row.label;
        EXPECT_EQ (knob.frameWidth, row.frameWidth) << row.label;
        EXPECT_EQ (knob.frameHeight, row.frameHeight) << row.label;
        EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (3, 4, row.frameWidth, row.frameHeight)) << row.label;
        knob.setValue (1.0, juce::dontSendNotification);
        // Even at the maximum the index must stay inside the new count.
        EXPECT_LT (knob.getFrameIndex(), row.frames) << row.label;
    }

    // Five frames of 48 x 96: at the maximum the last one shows.
    CKnob knob;
    knob.setFilmstrip (windowtest::stripImage (48, 48, 10, true));
    knob.setFrameCount (5);
    knob.setValue (1.0, juce::dontSendNotification);
    // Frame 4 of five starts at 4 × 96 = 384. Pixel row 90 maps to strip row 474, inside frame 9
    // of the original 48-pixel strip.
    EXPECT_EQ (knob.getFrameSource(), juce::Rectangle<int> (0, 384, 48, 96));
    EXPECT_EQ (windowtest::frameOfPixel (windowtest::snapshot (knob).getPixelAt (10, 90)), 9);
}

// Without a strip the knob fills its whole area with one flat colour.
TEST (Knob, WithoutStripPaintsLightGrey)
{
    CKnob knob;
    knob.setSize (40, 40);
    const auto picture = windowtest::snapshot (knob);
    EXPECT_EQ (picture.getPixelAt (0, 0), juce::Colour (0xffd3d3d3));
    EXPECT_EQ (picture.getPixelAt (39, 39), juce::Colour (0xffd3d3d3));

    // A frame count on a knob without a strip leaves frames of no size.
    knob.setFrameCount (4);
    // Frame sizes come from the strip, so with no image both come out as 0 and the knob shrinks to
    // nothing.
    EXPECT_EQ (knob.getWidth(), 0);
    EXPECT_EQ (knob.getHeight(), 0);
}

// An empty image drops only the picture: frame count, frame size, orientation and bounds stay as
// they were, and painting falls back to the flat colour.
TEST (Knob, EmptyImageClearsTheStripOnly)
{
    CKnob knob;
    knob.setFilmstrip (windowtest::stripImage (48, 48, 10, false));
    knob.setTopLeftPosition (5, 6);
    knob.setFilmstrip (juce::Image());
    EXPECT_FALSE (knob.filmstrip.isValid());
    EXPECT_EQ (knob.frameCount, 10);
    EXPECT_EQ (knob.frameWidth, 48);
    EXPECT_FALSE (knob.isVerticalStrip);
    EXPECT_EQ (knob.getBounds(), juce::Rectangle<int> (5, 6, 48, 48));
    EXPECT_EQ (windowtest::snapshot (knob).getPixelAt (20, 20), juce::Colour (0xffd3d3d3));
}

TEST (Knob, RangeBelowOneKeepsTheFrameInTheStrip)
{
    // The frame step is the maximum over the frame count: a range that ends below
    // 1 would otherwise ask for frames past the end of the strip.
    CKnob knob;
    knob.setFilmstrip (windowtest::stripImage (48, 48, 10, true));
    knob.setRange (0.0, 0.5, 0.0);
    knob.setValue (0.5, juce::dontSendNotification);
    EXPECT_EQ (knob.getFrameIndex(), 9);
    knob.setRange (-1.0, 0.0, 0.0);
    knob.setValue (-0.5, juce::dontSendNotification);
    EXPECT_EQ (knob.getFrameIndex(), 0);
}
} // namespace
