// SPDX-License-Identifier: GPL-3.0-or-later
// CLoadingComponent and CSpinner: children, layout, colours, progress binding,
// the spinner's petals, steps and fades.
#include "window/CLoadingComponent.h"
#include "tests/window/WindowTestSupport.h"

#include <vector>

namespace
{
// A new overlay has a progress of −1, paints light grey without declaring itself opaque, and holds
// the bar, the hint label and the spinner, all visible.
TEST (LoadingOverlay, NewOverlayWaitsInLightGrey)
{
    CLoadingComponent overlay;
    EXPECT_DOUBLE_EQ (overlay.progress, -1.0);
    EXPECT_FALSE (overlay.isOpaque());
    EXPECT_EQ (overlay.backgroundColour.getARGB(), 0xffd3d3d3u);

    // The child order is the paint order, so the spinner is drawn above the label and the bar.
    ASSERT_EQ (overlay.getNumChildComponents(), 3);
    EXPECT_EQ (overlay.getChildComponent (0), overlay.progressBar);
    EXPECT_EQ (overlay.getChildComponent (1), overlay.hintLabel);
    EXPECT_EQ (overlay.getChildComponent (2), overlay.spinner);
    for (auto* child : overlay.getChildren())
        EXPECT_TRUE (child->isVisible());

    EXPECT_EQ (overlay.hintLabel->getName(), "Hint");
    EXPECT_EQ (overlay.hintLabel->getText(), "Please wait...");
    EXPECT_EQ (overlay.hintLabel->getJustificationType(), juce::Justification::centred);

    // Until an instrument's colour arrives, label and bar take the look and feel's colours.
    EXPECT_FALSE (overlay.hintLabel->isColourSpecified (juce::Label::textColourId));
    EXPECT_FALSE (overlay.progressBar->isColourSpecified (juce::ProgressBar::foregroundColourId));
    EXPECT_FALSE (overlay.progressBar->isColourSpecified (juce::ProgressBar::backgroundColourId));

    overlay.setSize (40, 30);
    // The background is painted over the whole panel even though isOpaque is false.
    EXPECT_EQ (windowtest::snapshot (overlay).getPixelAt (1, 1).getARGB(), 0xffd3d3d3u);
}

// The rows fit a 50×50 spinner centred across the width, (593 − 50) / 2 = 271. The label sits 60
// pixels below the spinner at full width, and the bar sits 60 below the label, inset 50 on each
// side. The spinner's top fits (h − 125) / 2 truncated toward zero: 250 gives 62 and 40 gives −42.
TEST (LoadingOverlay, Layout)
{
    struct Row
    {
        int w, h;
        juce::Rectangle<int> spinner, label, bar;
    };
    const std::vector<Row> rows = {
        { 600, 250, { 275, 62, 50, 50 }, { 0, 122, 600, 50 }, { 50, 182, 500, 25 } },
        { 593, 242, { 271, 58, 50, 50 }, { 0, 118, 593, 50 }, { 50, 178, 493, 25 } },
        { 300, 125, { 125, 0, 50, 50 }, { 0, 60, 300, 50 }, { 50, 120, 200, 25 } },
        // Smaller than the block: the block overhangs and the bar has no width.
        { 60, 40, { 5, -42, 50, 50 }, { 0, 18, 60, 50 }, { 50, 78, 0, 25 } },
    };
    for (const auto& row : rows)
    {
        CLoadingComponent overlay;
        overlay.setSize (row.w, row.h);
        EXPECT_EQ (overlay.spinner->getBounds(), row.spinner) << row.w << "x" << row.h;
        EXPECT_EQ (overlay.hintLabel->getBounds(), row.label) << row.w << "x" << row.h;
        EXPECT_EQ (overlay.progressBar->getBounds(), row.bar) << row.w << "x" << row.h;
    }
}

// setBackgroundColour sets the bar's background to the colour itself. The text is the colour moved
// 0.7 of the way toward white or black, whichever contrasts, and the bar fill is moved 0.5. For
// example, 0x33 blue-green-red channel 51 becomes 51 + (255 − 51) × 0.7 ≈ 194.
TEST (LoadingOverlay, InstrumentColourAndItsContrasts)
{
    struct Row
    {
        const char* label;
        juce::uint32 colour;
        juce::uint8 text[3];   // the colour with black or white laid over at 0.7
        juce::uint8 bar[3];    // ... at 0.5 (the framework rounds to a step or two)
    };
    const std::vector<Row> rows = {
        { "black takes white", 0xff000000, { 179, 179, 179 }, { 128, 128, 128 } },
        { "white takes black", 0xffffffff, { 77, 77, 77 }, { 128, 128, 128 } },
        { "dark blue takes white", 0xff336699, { 194, 209, 224 }, { 153, 179, 204 } },
        { "light yellow takes black", 0xffffee88, { 77, 71, 41 }, { 128, 119, 68 } },
    };
    for (const auto& row : rows)
    {
        CLoadingComponent overlay;
        overlay.setSize (100, 100);
        const juce::Colour colour (row.colour);
        overlay.setBackgroundColour (colour);

        EXPECT_EQ (overlay.backgroundColour, colour) << row.label;
        EXPECT_EQ (overlay.progressBar->findColour (juce::ProgressBar::backgroundColourId), colour) << row.label;
        const auto text = overlay.hintLabel->findColour (juce::Label::textColourId);
        const auto bar = overlay.progressBar->findColour (juce::ProgressBar::foregroundColourId);
        EXPECT_NEAR (text.getRed(), row.text[0], 2) << row.label;
        EXPECT_NEAR (text.getGreen(), row.text[1], 2) << row.label;
        EXPECT_NEAR (text.getBlue(), row.text[2], 2) << row.label;
        EXPECT_EQ (text.getAlpha(), 255) << row.label;
        EXPECT_NEAR (bar.getRed(), row.bar[0], 2) << row.label;
        EXPECT_NEAR (bar.getGreen(), row.bar[1], 2) << row.label;
        EXPECT_NEAR (bar.getBlue(), row.bar[2], 2) << row.label;

        EXPECT_EQ (windowtest::snapshot (overlay).getPixelAt (1, 1), colour) << row.label << ": the panel";
    }
}

TEST (LoadingOverlay, ProgressBarShowsTheOverlaysProgress)
{
    // The test needs a display because the overlay must be on the desktop while its accessibility
    // handler is read.
    OSTREL_REQUIRE_DISPLAY();
    CLoadingComponent overlay;
    overlay.setSize (600, 250);
    overlay.addToDesktop (0);
    auto* handler = overlay.progressBar->getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    ASSERT_NE (handler->getValueInterface(), nullptr);
    EXPECT_DOUBLE_EQ (handler->getValueInterface()->getCurrentValue(), -1.0);
    // Writing the field alone changes the value the bar reports, with no call in between, so the
    // bar reads overlay.progress directly.
    overlay.progress = 0.42;
    EXPECT_DOUBLE_EQ (handler->getValueInterface()->getCurrentValue(), 0.42);
    overlay.removeFromDesktop();
}

// There are 13 petal angles, in turns, a twelfth apart from 0. The petal path stays empty until
// the first paint shapes it from the component's size.
TEST (Spinner, PetalAnglesAndGeometry)
{
    CSpinner spinner;
    ASSERT_EQ (spinner.petalAngles.size(), 13);
    EXPECT_FLOAT_EQ (spinner.petalAngles[0], 0.0f);
    EXPECT_NEAR (spinner.petalAngles[1], 0.0833f, 1e-6f);
    EXPECT_NEAR (spinner.petalAngles[12], 0.9996f, 1e-5f);
    EXPECT_TRUE (spinner.petalPath.isEmpty()) << "nothing is shaped before the first paint";

    spinner.setSize (50, 50);
    const auto picture = windowtest::snapshot (spinner);
    EXPECT_NEAR (spinner.petalWidth, 4.545f, 1e-3f);
    EXPECT_NEAR (spinner.petalHeight, 13.158f, 1e-3f);
    EXPECT_NEAR (spinner.petalX, 22.727f, 1e-3f);
    EXPECT_NEAR (spinner.petalY, 36.842f, 1e-3f);
    // For a 50×50 spinner, the shaped path starts at petalX and reaches the bottom edge at 50.
    const auto bounds = spinner.petalPath.getBounds();
    EXPECT_NEAR (bounds.getX(), 22.727f, 1e-3f);
    EXPECT_NEAR (bounds.getBottom(), 50.0f, 1e-3f);

    // Resting petals: dark grey at alpha 4c, the first at the bottom, a quarter
    // turn clockwise at the left, half a turn at the top; none at the centre.
    struct Probe
    {
        const char* label;
        int x, y;
        bool petal;
    };
    const std::vector<Probe> probes = {
        { "bottom", 25, 44, true }, { "left", 6, 25, true }, { "top", 25, 6, true }, { "right", 43, 25, true },
        { "centre", 25, 25, false }, { "corner", 2, 2, false },
    };
    for (const auto& p : probes)
    {
        const auto pixel = picture.getPixelAt (p.x, p.y);
        if (p.petal)
        {
            // A resting petal is dark grey at about alpha 0x4c; the lit petal uses 0xcc.
            EXPECT_NEAR (pixel.getAlpha(), 0x4c, 3) << p.label;
            EXPECT_NEAR (pixel.getRed(), 0x55, 3) << p.label;
        }
        else
        {
            EXPECT_EQ (pixel.getAlpha(), 0) << p.label;
        }
    }
}

// Each timer tick moves currentPetal on by one from 1 to 12 and then back to 1; 14 ticks show the
// wrap.
TEST (Spinner, StepsThroughTwelvePositionsEvery75Ms)
{
    CSpinner spinner;
    EXPECT_FALSE (spinner.isSpinning()) << "a spinner not yet visible does not step";
    spinner.setVisible (true);
    EXPECT_TRUE (spinner.isSpinning());
    EXPECT_EQ (spinner.getStepIntervalMs(), 75);

    std::vector<int> lit;
    for (int i = 0; i < 14; ++i)
    {
        spinner.timerCallback();
        lit.push_back (spinner.currentPetal);
    }
    EXPECT_EQ (lit, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 2 }));
    // The spinner has no peer on screen, so a step adds no fading snapshot.
    EXPECT_EQ (spinner.getNumChildComponents(), 0) << "a petal that is not showing leaves no fade";

    spinner.setVisible (false);
    EXPECT_FALSE (spinner.isSpinning());
}

TEST (Spinner, KeepsSpinningWhileTheOverlayIsHidden)
{
    CLoadingComponent overlay;
    // The overlay starts the spinner when it is built, and hiding or showing the overlay does not
    // stop it.
    EXPECT_TRUE (overlay.spinner->isSpinning()) << "from the overlay's construction";
    overlay.setVisible (false);
    EXPECT_TRUE (overlay.spinner->isSpinning());
    overlay.setVisible (true);
    EXPECT_TRUE (overlay.spinner->isSpinning());
}

TEST (Spinner, LitPetalPaintsItsShapeAtItsRotation)
{
    juce::Path shape;
    shape.addRectangle (20.0f, 30.0f, 10.0f, 10.0f);
    // The petal paints its path through the transform: the square at y 30..40, turned half round
    // the point 25, 25, lands at y 10..20, so 25, 15 is lit and 25, 35 stays empty.
    CSpinner::ProgressPetal petal (shape, juce::AffineTransform::rotation (juce::MathConstants<float>::pi, 25.0f, 25.0f));
    petal.setSize (50, 50);
    const auto picture = windowtest::snapshot (petal);
    EXPECT_NEAR (picture.getPixelAt (25, 15).getAlpha(), 0xcc, 2) << "turned half round the pivot";
    EXPECT_NEAR (picture.getPixelAt (25, 15).getRed(), 0x55, 2);
    EXPECT_EQ (picture.getPixelAt (25, 35).getAlpha(), 0);

    // An empty path with the identity transform must paint nothing; the check samples every fifth
    // pixel.
    CSpinner::ProgressPetal empty ({}, {});
    empty.setSize (50, 50);
    const auto blank = windowtest::snapshot (empty);
    for (int y = 0; y < 50; y += 5)
        for (int x = 0; x < 50; x += 5)
            ASSERT_EQ (blank.getPixelAt (x, y).getAlpha(), 0) << x << "," << y;
}

TEST (Spinner, ShowingPetalFadesOutAsASnapshot)
{
    // A real desktop window is needed so that isShowing is true, which the fade depends on.
    OSTREL_REQUIRE_DISPLAY();
    juce::Component window;
    window.setSize (50, 50);
    CSpinner spinner;
    spinner.setBounds (0, 0, 50, 50);
    window.addAndMakeVisible (spinner);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (spinner.isShowing());

    (void) windowtest::snapshot (spinner); // shapes the petal
    // The first tick leaves one child, a snapshot of the lit petal that covers the whole spinner,
    // faded by the desktop's animator.
    spinner.timerCallback();
    ASSERT_EQ (spinner.getNumChildComponents(), 1) << "the fading snapshot of the lit petal";
    auto* fading = spinner.getChildComponent (0);
    EXPECT_EQ (fading->getBounds(), spinner.getLocalBounds());
    EXPECT_TRUE (juce::Desktop::getInstance().getAnimator().isAnimating());

    // Each step leaves one more fading snapshot in the spinner until its fade
    // ends; the spinner deletes those still fading when it goes.
    for (int i = 0; i < 6; ++i)
        spinner.timerCallback();
    // The first fading snapshot plus one for each of the six further ticks makes 7 children, since
    // none has finished fading yet.
    EXPECT_EQ (spinner.getNumChildComponents(), 7);
    window.removeFromDesktop();
}
} // namespace
