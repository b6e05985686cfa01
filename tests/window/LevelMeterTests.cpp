// SPDX-License-Identifier: GPL-3.0-or-later
// RLevelMeter, RVUMeter and RLevelMeterDriver: levels in dB, the fall per driver
// tick, bar, LED and VU painting, and the driver's registration and timer.
#include "window/RLevelMeter.h"
#include "window/DefaultImages.h"
#include "tests/window/WindowTestSupport.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The opaque colour the test images are filled with; a pixel that matches it exactly shows the
// image was drawn unblended.
const juce::Colour barColour (0xff20c040);

// Alpha of the pixel in the given column of every row, as a string:
// '#' opaque bar colour, '.' nothing drawn, '?' anything else.
std::string columnPicture (const juce::Image& image, int x)
{
    std::string s;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto p = image.getPixelAt (x, y);
        // Only an exact match counts as '#' and only full transparency as '.', so a partly drawn
        // or blended pixel shows up as '?' and can never pass for either.
        s += p == barColour ? '#' : (p.getAlpha() == 0 ? '.' : '?');
    }
    return s;
}

// The same picture taken along a row, for meters that grow from the left.
std::string rowPicture (const juce::Image& image, int y)
{
    std::string s;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        const auto p = image.getPixelAt (x, y);
        s += p == barColour ? '#' : (p.getAlpha() == 0 ? '.' : '?');
    }
    return s;
}

// The constructor sizes the meter to its image and chooses the orientation from the image's shape:
// horizontal only when wider than tall. It starts at 0 dB over a −30..0 range.
TEST (LevelMeter, ConstructionTakesTheImageAndShowsFullScale)
{
    RLevelMeter tall (windowtest::solidImage (2, 14, barColour));
    EXPECT_EQ (tall.getWidth(), 2);
    EXPECT_EQ (tall.getHeight(), 14);
    EXPECT_FALSE (tall.isHorizontal);
    EXPECT_FLOAT_EQ (tall.level, 0.0f);
    EXPECT_FLOAT_EQ (tall.minimumDb, -30.0f);
    EXPECT_FLOAT_EQ (tall.maximumDb, 0.0f);
    EXPECT_FALSE (tall.ledMode);
    EXPECT_FALSE (tall.isOpaque());

    RLevelMeter wide (windowtest::solidImage (20, 4, barColour));
    EXPECT_TRUE (wide.isHorizontal);
    RLevelMeter square (windowtest::solidImage (8, 8, barColour));
    EXPECT_FALSE (square.isHorizontal) << "a square image grows from the bottom";

    // setImage keeps the position and takes the new size.
    tall.setTopLeftPosition (30, 40);
    // setImage takes the new 40×6 size but keeps the top-left at 30, 40, and works out the
    // orientation again from the new shape.
    tall.setImage (windowtest::solidImage (40, 6, barColour));
    EXPECT_EQ (tall.getBounds(), juce::Rectangle<int> (30, 40, 40, 6));
    EXPECT_TRUE (tall.isHorizontal);
}

// setLinearLevel stores 20·log10 (peak): 0.5 gives −6.0206 and 0.1 gives −20. Zero, negative, NaN
// and results under −100 all floor at −100, while infinity stops at maximumLevelDb.
TEST (LevelMeter, LinearPeakToDb)
{
    struct Row
    {
        const char* label;
        float peak;
        float dB;
    };
    const std::vector<Row> rows = {
        { "full scale", 1.0f, 0.0f },
        { "half", 0.5f, -6.0206f },
        { "a tenth", 0.1f, -20.0f },
        { "over full scale", 2.0f, 6.0206f },
        { "silence", 0.0f, -100.0f },
        { "below -100 dB is limited", 0.000001f, -100.0f },
        { "negative peak", -0.5f, -100.0f },
        { "NaN peak", std::nanf (""), -100.0f },
        { "infinite peak stops at the ceiling", std::numeric_limits<float>::infinity(), RLevelMeter::maximumLevelDb },
    };
    for (const auto& row : rows)
    {
        RLevelMeter meter (windowtest::solidImage (2, 14, barColour));
        // Starting far below any result lets the only-rises rule of setLevel accept every row's
        // value, so each row tests the conversion alone.
        meter.level = -1000.0f; // below anything a peak can give
        meter.setLinearLevel (row.peak);
        EXPECT_NEAR (meter.level, row.dB, 1e-3f) << row.label;
    }
}

// setLevel keeps the higher of the present and the new level: −6 dB and 0.25 (about −12 dB) both
// leave 0 dB, 3 dB raises it, and NaN is ignored.
TEST (LevelMeter, LevelOnlyRisesThroughSetLevel)
{
    RLevelMeter meter (windowtest::solidImage (2, 14, barColour));
    meter.setLevel (-6.0f);
    EXPECT_FLOAT_EQ (meter.level, 0.0f) << "a lower level never lowers the meter";
    meter.setLinearLevel (0.25f);
    EXPECT_FLOAT_EQ (meter.level, 0.0f);
    meter.setLevel (3.0f);
    EXPECT_FLOAT_EQ (meter.level, 3.0f);
    meter.setLevel (std::nanf (""));
    EXPECT_FLOAT_EQ (meter.level, 3.0f);
}

// decayStep lowers the level by exactly 1 dB per call, from 0 dB, until it sits one step below
// minimumDb. The level meter reaches −31 after 31 ticks, and the VU meter, whose bottom is −20,
// reaches −21 after 21 ticks.
TEST (LevelMeter, DriverTicksLowerOneDbUntilOneStepBelowTheBottom)
{
    struct Row
    {
        const char* label;
        bool vu;
        int ticksToRest;
        float rest;
    };
    const std::vector<Row> rows = {
        { "level meter, -30 dB bottom", false, 31, -31.0f },
        { "VU meter, -20 dB bottom", true, 21, -21.0f },
    };
    for (const auto& row : rows)
    {
        std::unique_ptr<RLevelMeter> meter;
        if (row.vu)
            meter = std::make_unique<RVUMeter> (windowtest::stripImage (10, 10, 5, true));
        else
            meter = std::make_unique<RLevelMeter> (windowtest::solidImage (2, 14, barColour));

        for (int t = 1; t <= row.ticksToRest; ++t)
        {
            meter->decayStep();
            EXPECT_FLOAT_EQ (meter->level, -static_cast<float> (t)) << row.label << " tick " << t;
        }
        // Two extra ticks show that the resting level holds and does not keep falling.
        meter->decayStep();
        meter->decayStep();
        EXPECT_FLOAT_EQ (meter->level, row.rest) << row.label << ": stays one step below the bottom";
    }
}

// Meters register with the single driver when they are built and unregister when destroyed. The
// driver's 50 ms timer runs only while at least one meter is registered.
TEST (LevelMeter, DriverTimerRunsWhileMetersAreRegistered)
{
    auto* driver = RLevelMeterDriver::getInstance();
    ASSERT_NE (driver, nullptr);
    EXPECT_EQ (RLevelMeterDriver::getInstance(), driver) << "one driver per process";
    // The driver outlives each test, so a registration left behind by an earlier test would throw
    // off every count below; ASSERT stops here in that case.
    ASSERT_EQ (driver->getNumMeters(), 0) << "an earlier test left a meter registered";
    EXPECT_FALSE (driver->isTimerRunning());

    {
        RLevelMeter a (windowtest::solidImage (2, 14, barColour));
        EXPECT_EQ (driver->getNumMeters(), 1);
        EXPECT_TRUE (driver->isTimerRunning());
        EXPECT_EQ (driver->getTimerInterval(), 50);
        {
            RVUMeter b (windowtest::stripImage (10, 10, 5, true));
            EXPECT_EQ (driver->getNumMeters(), 2);

            // One tick lowers every registered meter by 1 dB.
            a.level = -4.0f;
            // Calling timerCallback directly makes the tick deterministic: a falls from −4 to −5,
            // and b, which starts at 0 dB, falls to −1.
            driver->timerCallback();
            EXPECT_FLOAT_EQ (a.level, -5.0f);
            EXPECT_FLOAT_EQ (b.level, -1.0f);
        }
        EXPECT_EQ (driver->getNumMeters(), 1);
        EXPECT_TRUE (driver->isTimerRunning());
    }
    EXPECT_EQ (driver->getNumMeters(), 0);
    EXPECT_FALSE (driver->isTimerRunning()) << "the last meter gone stops the timer";
}

// addMeter does not skip a meter already in the list, so a meter can be listed more than once;
// removeMeter must drop every one of its entries.
TEST (LevelMeter, DriverRemovesEveryEntryOfAMeter)
{
    auto* driver = RLevelMeterDriver::getInstance();
    RLevelMeter a (windowtest::solidImage (2, 14, barColour));
    RLevelMeter b (windowtest::solidImage (2, 14, barColour));
    driver->addMeter (&a);  // the list is now a, b, a, b
    driver->addMeter (&b);
    ASSERT_EQ (driver->getNumMeters(), 4);
    driver->removeMeter (&a);
    EXPECT_EQ (driver->getNumMeters(), 2);

    // b, registered twice, falls two steps per tick; a no longer falls.
    a.level = -10.0f;
    b.level = -10.0f;
    // b still has two entries, so a single tick lowers it twice, from −10 to −12, while the
    // removed a stays at −10.
    driver->timerCallback();
    EXPECT_FLOAT_EQ (a.level, -10.0f);
    EXPECT_FLOAT_EQ (b.level, -12.0f);
    driver->removeMeter (&b);
    EXPECT_EQ (driver->getNumMeters(), 0);
    // Removing the last entries by hand stops the timer, just as destroying the last meter does.
    EXPECT_FALSE (driver->isTimerRunning());
}

TEST (LevelMeter, RangeRules)
{
    RLevelMeter meter (windowtest::solidImage (2, 14, barColour));
    meter.setMaximumDb (-40.0f);
    EXPECT_FLOAT_EQ (meter.maximumDb, -40.0f) << "stored: the present top is above the bottom";
    meter.setMaximumDb (0.0f);
    EXPECT_FLOAT_EQ (meter.maximumDb, -40.0f) << "ignored: -40 is not above -30";
    // Lowering the bottom to −60 puts the present top of −40 above it again, so the next
    // setMaximumDb (6) is stored.
    meter.setMinimumDb (-60.0f);
    meter.setMaximumDb (6.0f);
    EXPECT_FLOAT_EQ (meter.maximumDb, 6.0f);

    // A NaN bottom and an infinite top are both rejected, leaving the range at −60..6.
    meter.setMinimumDb (std::nanf (""));
    meter.setMaximumDb (std::numeric_limits<float>::infinity());
    EXPECT_FLOAT_EQ (meter.minimumDb, -60.0f) << "non-finite ends are refused";
    EXPECT_FLOAT_EQ (meter.maximumDb, 6.0f);
}

// The bar fraction is (level − min) / (max − min), clamped to 0..1. The rows show the LED opacity
// measured from the bottom to 0 dB instead of to maximumDb: −30 in −40..−20 is 10 of 40, so 0.25.
// Past 0 dB it dims by the same share, so +3 over a 30 dB span gives 0.9.
TEST (LevelMeter, BarFractionAndLedOpacity)
{
    struct Row
    {
        const char* label;
        float minimumDb, maximumDb, level;
        float fraction, opacity;
    };
    const std::vector<Row> rows = {
        { "0 dB in -30..0", -30, 0, 0, 1.0f, 1.0f },
        { "-15 dB in -30..0", -30, 0, -15, 0.5f, 0.5f },
        { "-30 dB in -30..0", -30, 0, -30, 0.0f, 0.0f },
        { "below the bottom", -30, 0, -45, 0.0f, 0.0f },
        { "+3 dB: full bar, LED dims again", -30, 0, 3, 1.0f, 0.9f },
        { "-10 dB in -40..-20", -40, -20, -10, 1.0f, 0.75f },
        { "-30 dB in -40..-20", -40, -20, -30, 0.5f, 0.25f },
        { "empty range, level above it", -10, -10, -5, 1.0f, 0.5f },
        { "empty range, level at it", -10, -10, -10, 0.0f, 0.0f },
        { "bottom at 0 dB, level 0", 0, 0, 0, 0.0f, 1.0f },
        { "bottom at 0 dB, level -6", 0, 0, -6, 0.0f, 0.0f },
    };
    for (const auto& row : rows)
    {
        RLevelMeter meter (windowtest::solidImage (2, 14, barColour));
        meter.minimumDb = row.minimumDb;
        meter.maximumDb = row.maximumDb;
        meter.level = row.level;
        EXPECT_NEAR (meter.getBarFraction(), row.fraction, 1e-6f) << row.label;
        EXPECT_NEAR (meter.getLedOpacity(), row.opacity, 1e-6f) << row.label;
    }
}

TEST (LevelMeter, BarPaintingUncoversFromTheBottomOrTheLeft)
{
    RLevelMeter tall (windowtest::solidImage (2, 14, barColour));
    // At 0 dB the fraction is 1, so the whole column shows the image.
    EXPECT_EQ (columnPicture (windowtest::snapshot (tall), 0), std::string (14, '#')) << "0 dB: the whole image";
    for (int tick = 0; tick < 15; ++tick)
        tall.decayStep();
    // 15 ticks from 0 dB give −15, a fraction of 0.5, so 7 of the 14 rows are drawn, counted from
    // the bottom.
    EXPECT_EQ (columnPicture (windowtest::snapshot (tall), 1), std::string (7, '.') + std::string (7, '#')) << "15 ticks later: the lower half";
    tall.level = -31.0f;
    EXPECT_EQ (columnPicture (windowtest::snapshot (tall), 0), std::string (14, '.')) << "below the bottom: nothing";

    RLevelMeter wide (windowtest::solidImage (20, 4, barColour));
    wide.level = -15.0f;
    EXPECT_EQ (rowPicture (windowtest::snapshot (wide), 2), std::string (10, '#') + std::string (10, '.')) << "-15 dB: the left half";
    wide.level = -20.0f; // a third: trunc (20 x 1/3) = 6 columns
    EXPECT_EQ (rowPicture (windowtest::snapshot (wide), 2), std::string (6, '#') + std::string (14, '.'));

    // The meter paints the image at its own size, whatever the meter's size.
    tall.level = 0.0f;
    // Enlarging the meter to 10×30 does not stretch the 2×14 image: it is drawn at the top-left,
    // so rows 14 to 29 and column 5 stay empty.
    tall.setSize (10, 30);
    const auto big = windowtest::snapshot (tall);
    EXPECT_EQ (columnPicture (big, 1), std::string (14, '#') + std::string (16, '.'));
    EXPECT_EQ (big.getPixelAt (5, 5).getAlpha(), 0);
}

// In LED mode the whole image is drawn at getLedOpacity instead of being cut: −15 dB gives 0.5, so
// about alpha 128 on every row.
TEST (LevelMeter, LedModePaintsTheWholeImageAtTheOpacity)
{
    RLevelMeter meter (windowtest::solidImage (2, 14, barColour));
    meter.setLedMode (true);
    meter.level = -15.0f;
    const auto half = windowtest::snapshot (meter);
    for (int y = 0; y < 14; ++y)
        EXPECT_NEAR (half.getPixelAt (1, y).getAlpha(), 128, 2) << "row " << y;

    meter.level = -30.0f;
    // −30 dB gives opacity 0 and paints nothing; 0 dB gives full opacity and paints the image
    // exactly.
    EXPECT_EQ (columnPicture (windowtest::snapshot (meter), 0), std::string (14, '.'));
    meter.level = 0.0f;
    EXPECT_EQ (columnPicture (windowtest::snapshot (meter), 0), std::string (14, '#'));
}

// The filmstrip is cut into frameCount frames stacked from top to bottom, and the meter takes the
// size of one frame: the default strip gives 60 frames of 100 rows. setFrameCount ignores counts
// under 2; 30 frames double the frame height to 200 while the position stays at 7, 9.
TEST (VUMeter, FramesAndSizeFromTheStrip)
{
    RVUMeter vu (defaultVuFilmstrip());
    EXPECT_EQ (vu.frameCount, 60);
    EXPECT_EQ (vu.getFrameHeight(), 100);
    EXPECT_EQ (vu.getWidth(), 100);
    EXPECT_EQ (vu.getHeight(), 100);
    EXPECT_FLOAT_EQ (vu.minimumDb, -20.0f);
    EXPECT_FLOAT_EQ (vu.level, 0.0f);

    vu.setTopLeftPosition (7, 9);
    vu.setFrameCount (1);
    EXPECT_EQ (vu.frameCount, 60) << "below 2 is ignored";
    vu.setFrameCount (-4);
    EXPECT_EQ (vu.frameCount, 60);
    vu.setFrameCount (30);
    EXPECT_EQ (vu.frameCount, 30);
    EXPECT_EQ (vu.getBounds(), juce::Rectangle<int> (7, 9, 100, 200));
}

// The frame is the truncated fraction × (frameCount − 1), measured over −20..0 dB: −10 gives 0.5 ×
// 59 = 29.5, so frame 29, and −1 gives 56.05, so frame 56. Above 0 dB it falls back by the
// overshoot, so +6 gives 0.7 × 59 = 41.3, frame 41.
TEST (VUMeter, FrameChosenByTheLevel)
{
    struct Row
    {
        const char* label;
        float level;
        int frame;
    };
    const std::vector<Row> rows = {
        { "0 dB: the last frame", 0.0f, 59 },
        { "-10 dB", -10.0f, 29 },
        { "-20 dB: the first frame", -20.0f, 0 },
        { "below the range", -35.0f, 0 },
        { "+6 dB measured from 0 dB", 6.0f, 41 },
        { "-1 dB", -1.0f, 56 },
    };
    for (const auto& row : rows)
    {
        RVUMeter vu (windowtest::stripImage (20, 20, 60, true));
        vu.level = row.level;
        // The source row is the frame index times the 20-row frame height; frameOfPixel then reads
        // back from the painted pixel which frame was drawn.
        EXPECT_EQ (vu.getSourceRow(), row.frame * 20) << row.label;
        const auto picture = windowtest::snapshot (vu);
        EXPECT_EQ (windowtest::frameOfPixel (picture.getPixelAt (10, 10)), row.frame) << row.label;
    }
}

TEST (VUMeter, DegenerateStripsPaintNothingAndDoNotFail)
{
    // The extra parentheses make this a variable built from an empty image, not a function
    // declaration.
    RVUMeter none ((juce::Image()));
    EXPECT_EQ (none.frameCount, 1);
    EXPECT_EQ (none.getFrameHeight(), 0);
    none.setSize (10, 10);
    EXPECT_EQ (windowtest::snapshot (none).getPixelAt (5, 5).getAlpha(), 0) << "no image paints nothing";

    // A strip wider than tall holds one frame, the whole image, instead of none.
    RVUMeter wide (windowtest::solidImage (40, 10, barColour));
    // An image wider than tall holds one frame the size of the whole image, so the source row is 0
    // at any level.
    EXPECT_EQ (wide.frameCount, 1);
    EXPECT_EQ (wide.getFrameHeight(), 10);
    wide.level = -7.0f;
    EXPECT_EQ (wide.getSourceRow(), 0);
    EXPECT_EQ (windowtest::snapshot (wide).getPixelAt (20, 5), barColour);

    // More frames than rows: frames of no height draw nothing.
    RVUMeter thin (windowtest::stripImage (4, 4, 2, true));
    // With 20 frames the frame height comes out as 0, so every frame starts at row 0 and painting
    // draws nothing.
    thin.setFrameCount (20);
    EXPECT_EQ (thin.getFrameHeight(), 0);
    EXPECT_EQ (thin.getSourceRow(), 0);
    thin.setSize (4, 4);
    const auto picture = windowtest::snapshot (thin);
    EXPECT_EQ (picture.getPixelAt (1, 1).getAlpha(), 0);

    // An empty range: 0 dB shows the last frame, anything else the first.
    RVUMeter flat (windowtest::stripImage (10, 10, 5, true));
    // With the bottom equal to the 0 dB top, a level of 0 selects the last of the 5 frames, row 4
    // × 10 = 40, and −3 selects the first.
    flat.minimumDb = 0.0f;
    EXPECT_EQ (flat.getSourceRow(), 40);
    flat.level = -3.0f;
    EXPECT_EQ (flat.getSourceRow(), 0);
}
} // namespace
