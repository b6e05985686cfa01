// SPDX-License-Identifier: GPL-3.0-or-later
// CLookAndFeel: its colours, popup-menu font, menu bar, toolbar and combo box.
#include "window/CLookAndFeel.h"
#include "tests/window/WindowTestSupport.h"

#include <vector>

namespace
{
// Checks CLookAndFeel against the framework's LookAndFeel_V3: four colour ids must hold fixed ARGB
// values, and every other id probed must match the base class. Each drawing method paints straight
// onto a small ARGB image that starts transparent, and the result is judged by sampled pixels, so
// no window is needed. The combo-box checks come in two parts. The static comboBoxStyle decision
// is checked field by field from table rows, and drawComboBox is checked for its frame, body,
// arrows and button area. Each test makes its own CLookAndFeel, so no state passes between tests.
TEST (LookAndFeel, ChangesFourColoursAndKeepsTheRest)
{
    struct Row
    {
        const char* label;
        int id;
        juce::uint32 argb;
    };
    // Each row pairs a colour id with the exact ARGB value CLookAndFeel must return, and streams
    // its label into any failure so the failing row is named.
    const std::vector<Row> rows = {
        { "text button", juce::TextButton::buttonColourId, 0xfffffafa },
        { "scroll bar thumb", juce::ScrollBar::thumbColourId, 0xffd3d3d3 },
        { "progress bar background", juce::ProgressBar::backgroundColourId, 0xff00ffff },
        { "progress bar foreground", juce::ProgressBar::foregroundColourId, 0xff87ceeb },
    };
    CLookAndFeel lf;
    for (const auto& row : rows)
        EXPECT_EQ (lf.findColour (row.id).getARGB(), row.argb) << row.label;

    // A plain LookAndFeel_V3 is the reference: these five ids must give the same colour from both,
    // so overriding any of them in CLookAndFeel fails here.
    juce::LookAndFeel_V3 base;
    for (const int id : { (int) juce::ComboBox::outlineColourId, (int) juce::ComboBox::backgroundColourId,
                          (int) juce::Label::textColourId, (int) juce::PopupMenu::highlightedBackgroundColourId,
                          (int) juce::TextButton::buttonOnColourId })
        EXPECT_EQ (lf.findColour (id), base.findColour (id)) << "colour id " << id;
}

TEST (LookAndFeel, PopupMenuFontIsPlainFifteen)
{
    CLookAndFeel lf;
    const auto font = lf.getPopupMenuFont();
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    EXPECT_FALSE (font.isBold());
    EXPECT_FALSE (font.isItalic());
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
}

TEST (LookAndFeel, MenuBarIsSolidLightGreyAndToolbarUnpainted)
{
    CLookAndFeel lf;
    juce::MenuBarComponent bar;
    // The menu bar is drawn for both mouse-over states, and three pixels (two corners and the
    // centre) stand for the whole fill, which must be the same light grey either way.
    for (const bool mouseOver : { false, true })
    {
        juce::Image image (juce::Image::ARGB, 60, 20, true);
        juce::Graphics g (image);
        lf.drawMenuBarBackground (g, 60, 20, mouseOver, bar);
        for (const auto p : { juce::Point<int> (0, 0), juce::Point<int> (30, 10), juce::Point<int> (59, 19) })
            EXPECT_EQ (image.getPixelAt (p.x, p.y).getARGB(), 0xffd3d3d3u) << "mouse over " << mouseOver;
    }

    juce::Toolbar toolbar;
    juce::Image image (juce::Image::ARGB, 60, 20, true);
    {
        juce::Graphics g (image);
        lf.paintToolbarBackground (g, 60, 20, toolbar);
    }
    // Every pixel of the 60 x 20 image must keep alpha 0, so the toolbar background paints
    // nothing; ASSERT stops at the first painted pixel instead of reporting up to 1200 failures.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}

TEST (LookAndFeel, ComboBoxStyleDecisions)
{
    const juce::Colour blue (0xff3060c0); // saturation 0.75
    struct Row
    {
        const char* label;
        bool enabled, boxFocus, focusInside, down;
        juce::Colour colour;
        int frame;
        float outline;
        bool button, arrows;
        float saturation;       // of the button colour before a press changes it
        int alpha;
    };
    // Worked numbers: the plain row expects 0.675, which is 0.9 times the blue's 0.75, and either
    // kind of focus expects 0.975, which is 1.3 times 0.75. The near-red's saturation times 1.3
    // passes 1, so it is held at 1. Disabled beats focus: that row gets a 1-pixel frame, no
    // arrows, an outline of 0.3 and alpha 128. A saturation of -1 skips the check.
    const std::vector<Row> rows = {
        { "plain", true, false, false, false, blue, 1, 0.5f, true, true, 0.675f, 255 },
        { "box focused: 2-pixel frame, saturation x 1.3", true, true, true, false, blue, 2, 0.5f, true, true, 0.975f, 255 },
        { "child focused: 1-pixel frame, saturation x 1.3", true, false, true, false, blue, 1, 0.5f, true, true, 0.975f, 255 },
        { "saturation limited to 1", true, false, true, false, juce::Colour (0xffff1010), 1, 0.5f, true, true, 1.0f, 255 },
        { "button down: thicker outline", true, false, false, true, blue, 1, 1.2f, true, true, -1.0f, 255 },
        { "disabled while focused: 1-pixel frame, no arrows, half alpha", false, true, true, false, blue, 1, 0.3f, true, false, 0.975f, 128 },
        { "transparent button colour: no button", true, false, false, false, juce::Colour (0x003060c0), 1, 0.5f, false, true, -1.0f, 0 },
    };
    for (const auto& row : rows)
    {
        const auto s = CLookAndFeel::comboBoxStyle (row.enabled, row.boxFocus, row.focusInside, row.down, row.colour);
        EXPECT_EQ (s.frameThickness, row.frame) << row.label;
        EXPECT_FLOAT_EQ (s.buttonOutline, row.outline) << row.label;
        EXPECT_EQ (s.drawButton, row.button) << row.label;
        EXPECT_EQ (s.drawArrows, row.arrows) << row.label;
        if (row.saturation >= 0.0f)
        {
            EXPECT_NEAR (s.buttonColour.getSaturation(), row.saturation, 0.01f) << row.label;
        }
        EXPECT_NEAR (s.buttonColour.getAlpha(), row.alpha, 1) << row.label;
        // The hue must match the input colour in every row, so the style may change saturation and
        // alpha but must not shift the hue.
        EXPECT_NEAR (s.buttonColour.getHue(), row.colour.getHue(), 0.01f) << row.label;
    }

    // A pressed button is the colour contrasted by 0.2: a dark blue lightens.
    const juce::Colour darkBlue (0xff102060);
    const auto up = CLookAndFeel::comboBoxStyle (true, false, false, false, darkBlue).buttonColour;
    const auto down = CLookAndFeel::comboBoxStyle (true, false, false, true, darkBlue).buttonColour;
    EXPECT_GT (down.getPerceivedBrightness(), up.getPerceivedBrightness());
    // The pressed colour is compared with up, not with darkBlue, so it is built from the colour
    // the plain style already adjusted, then overlaid with white at alpha 0.2.
    EXPECT_EQ (down, up.overlaidWith (juce::Colours::white.withAlpha (0.2f)));
}

TEST (LookAndFeel, ComboBoxDrawing)
{
    const juce::Colour background (0xff202020), outline (0xffff0000), arrow (0xff00ff00);
    struct Row
    {
        const char* label;
        bool enabled;
        juce::uint32 buttonArgb;
        bool arrows, button;
    };
    const std::vector<Row> rows = {
        { "enabled with a button", true, 0xff3060c0, true, true },
        { "enabled, transparent button: frame and arrows only", true, 0x003060c0, true, false },
        { "disabled: no arrows", false, 0xff3060c0, false, true },
        { "disabled, transparent button: frame and background only", false, 0x00000000, false, false },
    };
    CLookAndFeel lf;
    for (const auto& row : rows)
    {
        juce::ComboBox box;
        box.setBounds (0, 0, 120, 24);
        box.setEnabled (row.enabled);
        box.setColour (juce::ComboBox::backgroundColourId, background);
        box.setColour (juce::ComboBox::outlineColourId, outline);
        box.setColour (juce::ComboBox::buttonColourId, juce::Colour (row.buttonArgb));
        box.setColour (juce::ComboBox::arrowColourId, arrow);

        juce::Image image (juce::Image::ARGB, 120, 24, true);
        {
            juce::Graphics g (image);
            // After the size come isButtonDown false and a button area at x 100, y 0, 20 wide and
            // 24 high, so the arrows sit around x 110 and the button covers x 100 to 119.
            lf.drawComboBox (g, 120, 24, false, 100, 0, 20, 24, box);
        }
        EXPECT_EQ (image.getPixelAt (0, 12), outline) << row.label << ": frame";
        EXPECT_EQ (image.getPixelAt (1, 12), background) << row.label << ": the frame is one pixel";
        EXPECT_EQ (image.getPixelAt (50, 12), background) << row.label << ": box body";
        // Rows 9 and 15 lie above and below the button's middle row, 12, which must stay free of
        // the arrow colour as the gap between the two arrows.
        EXPECT_EQ (image.getPixelAt (110, 9) == arrow, row.arrows) << row.label << ": upper arrow";
        EXPECT_EQ (image.getPixelAt (110, 15) == arrow, row.arrows) << row.label << ": lower arrow";
        EXPECT_NE (image.getPixelAt (110, 12), arrow) << row.label << ": gap between the arrows";
        // Pixel (103, 18) is inside the button area but clear of the arrows, so it differs from
        // the background only when a button is drawn.
        EXPECT_EQ (image.getPixelAt (103, 18) != background, row.button) << row.label << ": button beside the arrows";
    }
}
} // namespace
