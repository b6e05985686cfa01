// SPDX-License-Identifier: GPL-3.0-or-later
// The five built-in images: file format, sizes, frame layouts and what they show.
#include "window/DefaultImages.h"
#include "resources/DefaultImages.h"
#include "tests/window/WindowTestSupport.h"

#include <cmath>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Weights the colour channels with the Rec. 709 luminance coefficients, on the stored values with
// no gamma step and ignoring alpha: white gives 1.0, pure red 0.2126, pure green 0.7152.
float luminance (juce::Colour c)
{
    return (0.2126f * c.getFloatRed() + 0.7152f * c.getFloatGreen() + 0.0722f * c.getFloatBlue());
}

// Pixels of the area (in image coordinates) that satisfy the test.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += test (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

// Averages luminance over every pixel of the area, with the same half-open bounds as countPixels.
float meanLuminance (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += luminance (image.getPixelAt (x, y));
    return static_cast<float> (sum / (area.getWidth() * area.getHeight()));
}

TEST (DefaultImages, AreEightBitRgbaPngsOfTheirSizes)
{
    struct Row
    {
        const char* label;
        const unsigned char* png;
        int pngSize;
        std::function<juce::Image()> decode;
        int width, height;
    };
    const std::vector<Row> rows = {
        { "background", resources::defaultBackgroundImagePng, resources::defaultBackgroundImagePngSize, defaultBackgroundImage, 593, 242 },
        { "button", resources::defaultButtonImagePng, resources::defaultButtonImagePngSize, defaultButtonImage, 34, 17 },
        { "fader thumb", resources::defaultFaderThumbPng, resources::defaultFaderThumbPngSize, defaultFaderThumb, 31, 34 },
        { "meter", resources::defaultMeterImagePng, resources::defaultMeterImagePngSize, defaultMeterImage, 2, 14 },
        { "VU strip", resources::defaultVuFilmstripPng, resources::defaultVuFilmstripPngSize, defaultVuFilmstrip, 100, 6000 },
    };
    // The eight-byte PNG file signature, compared with the first eight bytes of each embedded
    // file.
    const unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    for (const auto& row : rows)
    {
        // The signature (8 bytes) plus the header chunk (4 length, 4 type, 13 data, 4 CRC) take 33
        // bytes, and every offset read below lies inside them.
        ASSERT_GT (row.pngSize, 33) << row.label;
        EXPECT_TRUE (std::equal (signature, signature + 8, row.png)) << row.label;
        // The header chunk: "IHDR", width, height (big-endian), bit depth, colour
        // type (6: RGBA), compression, filter, interlace.
        EXPECT_EQ (std::string (reinterpret_cast<const char*> (row.png + 12), 4), "IHDR") << row.label;
        // Reads four bytes at the offset as a big-endian integer, the PNG byte order.
        const auto be32 = [&row] (int at)
        { return (row.png[at] << 24) | (row.png[at + 1] << 16) | (row.png[at + 2] << 8) | row.png[at + 3]; };
        // The width starts at byte 16: 8 signature bytes, then the chunk's 4-byte length and
        // 4-byte type; the height follows at 20, then the bit depth at 24, the colour type at 25
        // and the interlace method at 28.
        EXPECT_EQ (be32 (16), row.width) << row.label;
        EXPECT_EQ (be32 (20), row.height) << row.label;
        EXPECT_EQ (row.png[24], 8) << row.label << ": bit depth";
        EXPECT_EQ (row.png[25], 6) << row.label << ": RGBA";
        EXPECT_EQ (row.png[28], 0) << row.label << ": not interlaced";

        // The decoder is checked separately from the raw bytes, so a file that is well formed but
        // decodes wrongly still fails.
        const auto image = row.decode();
        ASSERT_TRUE (image.isValid()) << row.label;
        EXPECT_EQ (image.getWidth(), row.width) << row.label;
        EXPECT_EQ (image.getHeight(), row.height) << row.label;
        EXPECT_TRUE (image.hasAlphaChannel()) << row.label;
    }
}

TEST (DefaultImages, MeterIsFiveLightGreySegmentsWithAlmostTransparentGaps)
{
    const auto meter = defaultMeterImage();
    // Fourteen rows hold five two-row segments, rows 0–1, 3–4, 6–7, 9–10 and 12–13, with the
    // single rows between them as gaps.
    for (int y = 0; y < 14; ++y)
    {
        const bool gap = y == 2 || y == 5 || y == 8 || y == 11;
        for (int x = 0; x < 2; ++x)
        {
            const auto p = meter.getPixelAt (x, y);
            if (gap)
            {
                // Gap pixels must be faint but not empty: alpha from 1 to 16.
                EXPECT_GT (p.getAlpha(), 0) << "row " << y;
                EXPECT_LE (p.getAlpha(), 16) << "row " << y;
            }
            else
            {
                EXPECT_EQ (p.getARGB(), 0xffe1e1e1u) << "row " << y;
            }
        }
    }
}

TEST (DefaultImages, ButtonHasADimAndABrightState)
{
    const auto button = defaultButtonImage();
    // The 34-pixel-wide image is two 17 x 17 frames side by side: the normal state at the left,
    // the pressed state at the right.
    const auto normal = button.getClippedImage ({ 0, 0, 17, 17 });
    const auto pressed = button.getClippedImage ({ 17, 0, 17, 17 });

    // The square's face beside the mark: translucent dim red, then opaque bright red.
    const auto dim = normal.getPixelAt (4, 8);
    const auto lit = pressed.getPixelAt (4, 8);
    EXPECT_GT (dim.getAlpha(), 0);
    EXPECT_LT (dim.getAlpha(), 200) << "the normal state is see-through";
    // Red must exceed green by more than 30 in the dim state, so it reads as red and not grey.
    EXPECT_GT (dim.getRed(), dim.getGreen() + 30);
    EXPECT_EQ (lit.getAlpha(), 255);
    EXPECT_GT (lit.getRed(), 200);
    EXPECT_LT (lit.getGreen(), 140);

    // Sums alpha times red over every pixel, so a red that is mostly see-through counts for
    // little; the pressed state must score more than twice the normal one.
    const auto energy = [] (const juce::Image& im)
    {
        double sum = 0.0;
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < im.getWidth(); ++x)
                sum += im.getPixelAt (x, y).getFloatAlpha() * im.getPixelAt (x, y).getFloatRed();
        return sum;
    };
    EXPECT_GT (energy (pressed), 2.0 * energy (normal)) << "the pressed state glows";

    // Both carry a dark exclamation mark down their middle: stroke and dot.
    for (const auto* state : { &normal, &pressed })
    {
        // Column 8 is the middle of a 17-pixel frame; rows 5 and 8 lie in the stroke and row 13 in
        // the dot.
        for (const int y : { 5, 8, 13 })
        {
            const auto p = state->getPixelAt (8, y);
            EXPECT_GT (p.getAlpha(), 150) << "mark row " << y;
            EXPECT_LT (luminance (p), 0.12f) << "mark row " << y;
        }
        // Row 11 must be brighter than row 8 by more than 0.05 in luminance, which the mark's gap
        // between stroke and dot gives.
        EXPECT_GT (luminance (state->getPixelAt (8, 11)), luminance (state->getPixelAt (8, 8)) + 0.05f)
            << "a gap between stroke and dot";
    }
}

TEST (DefaultImages, FaderThumbIsALightCapWithADarkGrooveAndAShadow)
{
    const auto thumb = defaultFaderThumb();
    // (7, 14) lies on the cap, left of the groove the loop below samples at column 15.
    const auto cap = thumb.getPixelAt (7, 14);
    EXPECT_EQ (cap.getAlpha(), 255);
    EXPECT_GT (luminance (cap), 0.6f);
    // Red and blue within 8 of each other keep the cap grey rather than tinted.
    EXPECT_LT (std::abs (cap.getRed() - cap.getBlue()), 8) << "grey";

    for (const int y : { 5, 14, 23 })
    {
        const auto groove = thumb.getPixelAt (15, y);
        EXPECT_LT (luminance (groove), 0.25f) << "groove row " << y;
    }

    // Below the cap: dark, partly transparent rows fading downward.
    const auto shadowTop = thumb.getPixelAt (15, 30);
    const auto shadowBottom = thumb.getPixelAt (15, 33);
    EXPECT_GT (shadowTop.getAlpha(), 20);
    EXPECT_LT (shadowTop.getAlpha(), 255);
    EXPECT_LT (luminance (shadowTop), 0.2f);
    EXPECT_LT (shadowBottom.getAlpha(), shadowTop.getAlpha());
    // The bottom-left corner pixel must have alpha under 40.
    EXPECT_EQ (thumb.getPixelAt (0, 33).getAlpha() < 40, true) << "soft edges";
}

TEST (DefaultImages, VuStripSweepsTheNeedleFromTheLeftStopToTheRightStop)
{
    const auto strip = defaultVuFilmstrip();
    // The 6000-pixel-high strip holds 60 frames of 100 x 100 stacked vertically; row y of frame f
    // is image row f * 100 + y.
    constexpr int frames = 60, size = 100;

    // The dial without the needle is the brightest each pixel gets over all frames;
    // needle pixels are much darker than that.
    std::vector<float> brightest (size * size, 0.0f);
    // Every pixel the needle covers in some frame is uncovered in others, so the maximum over
    // frames gives the bare dial.
    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                brightest[(size_t) (y * size + x)] = std::max (brightest[(size_t) (y * size + x)],
                                                               luminance (strip.getPixelAt (x, f * size + y)));

    // The needle's direction: the mean angle, from upright, of its pixels seen
    // from the middle of the dial's bottom edge (negative to the left).
    std::vector<double> needleAngle;
    for (int f = 0; f < frames; ++f)
    {
        double sum = 0.0;
        int n = 0;
        for (int y = 0; y < 75; ++y) // above the hub
            for (int x = 0; x < size; ++x)
                if (brightest[(size_t) (y * size + x)] - luminance (strip.getPixelAt (x, f * size + y)) > 0.4f)
                {
                    // atan2 (dx, dy), with dx measured from x = 50 and dy upward from y = 95, is 0
                    // straight up and negative to the left: pixel (20, 65) gives dx = -29.5, dy =
                    // 29.5, so -0.785 rad.
                    sum += std::atan2 (x + 0.5 - 50.0, 95.0 - (y + 0.5));
                    ++n;
                }
        // More than 20 dark pixels are required, so noise alone does not pass as a needle.
        ASSERT_GT (n, 20) << "frame " << f << " shows a needle";
        needleAngle.push_back (sum / n);
    }
    // 0.45 rad is about 26 degrees either side of upright.
    EXPECT_LT (needleAngle.front(), -0.45) << "first frame: the left stop";
    EXPECT_GT (needleAngle.back(), 0.45) << "last frame: the right stop";
    // frames / 2 is frame 30.
    EXPECT_NEAR (needleAngle[frames / 2], 0.0, 0.05) << "middle frame: upright";
    // Each frame's angle must be strictly greater than the one before, so the sweep never stalls
    // or turns back.
    for (int f = 1; f < frames; ++f)
        EXPECT_GT (needleAngle[(size_t) f], needleAngle[(size_t) f - 1]) << "frame " << f << " turns further right";
}

TEST (DefaultImages, VuDialHasACreamFaceAndARedTopEnd)
{
    const auto strip = defaultVuFilmstrip();
    // The first, a middle and the last frame, so the dial is checked wherever the needle stands.
    for (const int f : { 0, 29, 59 })
    {
        // The clipped frame is addressed from (0, 0) to (99, 99), whatever its row in the strip.
        const auto frame = strip.getClippedImage ({ 0, f * 100, 100, 100 });
        for (const int x : { 15, 85 }) // low on the face, where the needle never goes
        {
            const auto face = frame.getPixelAt (x, 85);
            EXPECT_GT (face.getRed(), 200) << "frame " << f;
            EXPECT_GE (face.getRed(), face.getGreen()) << "frame " << f;
            EXPECT_GT (face.getGreen(), face.getBlue() + 15) << "frame " << f << ": cream, not white";
        }

        // Strong red with little green or blue; the cream face fails it because its green is high.
        const auto red = [] (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90; };
        // The area is columns 60 to 99 and rows 0 to 59, the upper right of the dial.
        EXPECT_GT (countPixels (frame, { 60, 0, 40, 60 }, red), 30) << "frame " << f << ": red at the top end";
        // The whole left half, every row, must hold no red pixel at all.
        EXPECT_EQ (countPixels (frame, { 0, 0, 50, 100 }, red), 0) << "frame " << f << ": none at the low end";
    }
}

TEST (DefaultImages, BackgroundLinesUpWithTheBuiltInLayout)
{
    const auto bg = defaultBackgroundImage();
    const auto light = [] (juce::Colour c) { return luminance (c) > 0.7f; };

    // Rows 2 to 39 across the full width of 593 pixels.
    EXPECT_LT (meanLuminance (bg, { 0, 2, 593, 38 }), 0.2f) << "dark title bar";
    EXPECT_GT (countPixels (bg, { 48, 6, 260, 32 }, light), 150) << "the product's name on it";
    // Red above 150 with blue below 140 picks out the mark at the left of the title bar.
    EXPECT_GT (countPixels (bg, { 10, 6, 32, 32 }, [] (juce::Colour c) { return c.getRed() > 150 && c.getBlue() < 140; }), 20)
        << "the mark beside it";

    // The display box under both labels is dark, with captions to their left.
    EXPECT_LT (meanLuminance (bg, { 173, 62, 286, 21 }), 0.12f) << "behind the name label";
    EXPECT_LT (meanLuminance (bg, { 149, 84, 317, 21 }), 0.12f) << "behind the group label";
    const auto caption = [] (juce::Colour c) { return luminance (c) > 0.4f; };
    EXPECT_GT (countPixels (bg, { 100, 62, 72, 20 }, caption), 30) << "Instrument";
    EXPECT_GT (countPixels (bg, { 100, 84, 48, 20 }, caption), 20) << "Groups";

    // A caption under each of the six knobs.
    const int knobX[] = { 75, 148, 222, 309, 393, 477 };
    // Each caption box starts 15 pixels left of and 41 below the knob's position and is 70 x 13.
    const int knobY[] = { 123, 124, 123, 124, 124, 124 };
    for (int k = 0; k < 6; ++k)
        EXPECT_GT (countPixels (bg, { knobX[k] - 15, knobY[k] + 41, 70, 13 }, light), 15) << "caption of knob " << k;

    EXPECT_LT (meanLuminance (bg, { 9, 180, 574, 60 }), 0.1f) << "dark strip for the keyboard";

    // Wood: warm brown with grain, between the display box and the knobs.
    const juce::Rectangle<int> wood (110, 112, 440, 8);
    // All 440 x 8 = 3520 pixels of the band must have red above green above blue.
    EXPECT_EQ (countPixels (bg, wood, [] (juce::Colour c) { return c.getRed() > c.getGreen() && c.getGreen() > c.getBlue(); }),
               wood.getWidth() * wood.getHeight());
    // The standard deviation of luminance along row 116, in the middle of the band, as sqrt (mean
    // of squares minus square of mean) over its 440 pixels; above 0.01 means the row is not flat.
    double sum = 0.0, sumSq = 0.0;
    for (int x = wood.getX(); x < wood.getRight(); ++x)
    {
        const double l = luminance (bg.getPixelAt (x, 116));
        sum += l;
        sumSq += l * l;
    }
    const double n = wood.getWidth();
    EXPECT_GT (std::sqrt (sumSq / n - (sum / n) * (sum / n)), 0.01) << "grain varies along a row";

    // The bamboo at the left is green, which the wood never is.
    const auto green = [] (juce::Colour c) { return c.getGreen() > c.getRed() + 5; };
    // Columns 0 to 71 over rows 45 to 177 must hold more than 300 green pixels.
    EXPECT_GT (countPixels (bg, { 0, 45, 72, 133 }, green), 300) << "bamboo";
    // Columns 100 to 592 over rows 112 to 121 cover the wood band and must hold no green pixel.
    EXPECT_EQ (countPixels (bg, { 100, 112, 493, 10 }, green), 0);
}
} // namespace
