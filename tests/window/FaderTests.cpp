// SPDX-License-Identifier: GPL-3.0-or-later
// RFader: value and thumb geometry, mouse, wheel and delegate reports, painting.
#include "window/RFader.h"
#include "tests/window/WindowTestSupport.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
using windowtest::mouseEvent;

// One delegate call as recorded: the fader's value read at the moment of the call, and the final
// flag that the call passed.
struct Report
{
    float value;
    bool isFinal;
};

// Appends one Report per faderValueChanged call, in call order, so tests can compare both how many
// reports came and what each one carried.
struct RecordingDelegate : RFaderDelegate
{
    void faderValueChanged (RFader* fader, bool isFinal) override
    {
        // Reads fader->value inside the callback, so every expected report also checks that the
        // fader stored its new value before notifying.
        reports.push_back ({ fader->value, isFinal });
    }
    std::vector<Report> reports;
};

// A vertical fader 200 high with a 34-pixel thumb travels 166 pixels; a
// horizontal one 200 wide with a 31-pixel thumb travels 169.
constexpr int faderLength = 200;
// Painting tests tell the thumb apart from the background by comparing pixels against this exact
// colour.
const juce::Colour thumbColour (0xffff0000);

// Builds one RFader with a 31-wide, 34-high thumb image, so the thumb length along the axis is 34
// for a vertical fader and 31 for a horizontal one, and the cross size equals the thumb's.
struct FaderFixture
{
    explicit FaderFixture (bool vertical, int length = faderLength)
    {
        fader.setThumbImage (windowtest::solidImage (31, 34, thumbColour));
        fader.setVertical (vertical);
        if (vertical)
            fader.setSize (31, length);
        else
            fader.setSize (length, 34);
        // The fixture owns both the fader and its delegate, so the pointer stays valid for the
        // fixture's whole life.
        fader.delegate = &delegate;
    }

    // Turns a coordinate along the fader's axis into a point, putting 10 on the other axis so
    // every event lands inside the 31 or 34 pixel cross size.
    juce::Point<float> at (float axis) const
    {
        return fader.isVertical ? juce::Point<float> (10.0f, axis) : juce::Point<float> (axis, 10.0f);
    }

    RFader fader;
    RecordingDelegate delegate;
};

// A default-constructed fader has no thumb image, which is why its thumb length is 0.
TEST (Fader, StartsVerticalAtOneWithoutDelegate)
{
    RFader fader;
    EXPECT_FLOAT_EQ (fader.value, 1.0f);
    EXPECT_TRUE (fader.isVertical);
    EXPECT_FALSE (fader.isDragging);
    EXPECT_FLOAT_EQ (fader.doubleClickValue, 1.0f);
    EXPECT_EQ (fader.delegate, nullptr);
    EXPECT_EQ (fader.getThumbLength(), 0);
}

// Vertical faders put value 1 at the top, so the expected position is (1 − value) × 166 truncated;
// horizontal ones put 1 at the right, so it is value × 169 truncated.
TEST (Fader, ThumbPositionAndPositionValue)
{
    struct Row
    {
        const char* label;
        bool vertical;
        float value;
        int position;          // expected thumb position
    };
    const std::vector<Row> rows = {
        { "vertical at 1 is at the top", true, 1.0f, 0 },
        { "vertical at 0 is at the bottom", true, 0.0f, 166 },
        { "vertical at 0.5", true, 0.5f, 83 },
        { "vertical truncates toward zero", true, 0.3f, 116 },       // 0.7 x 166 = 116.2
        { "horizontal at 0 is at the left", false, 0.0f, 0 },
        { "horizontal at 1 is at the right", false, 1.0f, 169 },
        { "horizontal truncates toward zero", false, 0.5f, 84 },     // 84.5
    };
    for (const auto& row : rows)
    {
        FaderFixture f (row.vertical);
        // The third argument is false, so setup never reaches the delegate.
        f.fader.setValue (row.value, true, false);
        EXPECT_EQ (f.fader.getThumbPosition(), row.position) << row.label;
        // The position maps back to the value it was computed from, to a pixel.
        const float travel = row.vertical ? 166.0f : 169.0f;
        // Truncation loses less than one pixel, so the value read back lies within one pixel of
        // travel of the value set: 116 maps back to 1 − 116/166 ≈ 0.3012 against 0.3.
        EXPECT_NEAR (f.fader.valueAtPosition (row.position), row.value, 1.0f / travel) << row.label;
    }

    FaderFixture vertical (true);
    // 83 is exactly half of 166, so the reverse mapping here is exact at both ends and in the
    // middle.
    EXPECT_FLOAT_EQ (vertical.fader.valueAtPosition (83), 0.5f);
    EXPECT_FLOAT_EQ (vertical.fader.valueAtPosition (0), 1.0f);
    EXPECT_FLOAT_EQ (vertical.fader.valueAtPosition (166), 0.0f);
    FaderFixture horizontal (false);
    EXPECT_FLOAT_EQ (horizontal.fader.valueAtPosition (169), 1.0f);
}

// The input kinds that run() can replay against a fixture's fader.
enum class Act { press, drag, release, doubleClick, wheel };

struct Step
{
    Act act;
    float a = 0.0f;     // axis position, or the wheel's horizontal delta
    float b = 0.0f;     // the wheel's vertical delta
};

// Replays the steps in order. down keeps the last press point and is passed as the mouse-down
// position of every later drag, release, double click and wheel event; before any press it stays
// at the origin.
void run (FaderFixture& f, const std::vector<Step>& steps)
{
    juce::Point<float> down;
    for (const auto& s : steps)
    {
        switch (s.act)
        {
            case Act::press:
                down = f.at (s.a);
                f.fader.mouseDown (mouseEvent (f.fader, down, down));
                break;
            case Act::drag:
                f.fader.mouseDrag (mouseEvent (f.fader, f.at (s.a), down));
                break;
            case Act::release:
                f.fader.mouseUp (mouseEvent (f.fader, f.at (s.a), down));
                break;
            case Act::doubleClick:
                // Both points are the last press point, so the result of a double click does not
                // depend on where the thumb is.
                f.fader.mouseDoubleClick (mouseEvent (f.fader, down, down, 2));
                break;
            case Act::wheel:
            {
                // Value-initialised, so every field other than the two deltas is zero.
                juce::MouseWheelDetails wheel {};
                wheel.deltaX = s.a;
                wheel.deltaY = s.b;
                f.fader.mouseWheelMove (mouseEvent (f.fader, down, down), wheel);
                break;
            }
        }
    }
}

// Each row starts a fresh fixture at its start value, replays its steps, then checks the final
// value and the exact sequence of delegate reports. At value 1 a vertical thumb covers pixels 0 to
// 34, and a press there begins a drag instead of a jump.
TEST (Fader, MouseAndWheelChangesAndReports)
{
    struct Row
    {
        const char* label;
        bool vertical;
        float start;
        std::vector<Step> steps;
        float expected;
        std::vector<Report> reports;
    };
    // A thumb whose top edge is at pixel p of a vertical fader means value 1 − p/166, so a click
    // at 150 lands on 1 − 150/166 ≈ 0.0964.
    const float v = 1.0f / 166.0f;   // one pixel of vertical travel
    const float h = 1.0f / 169.0f;   // one pixel of horizontal travel
    // In the offset row the thumb at 0.5 sits at 83, so a press at 100 grips it 17 pixels down and
    // dragging to 110 puts its top at 93, not 110. The half-pixel row expects 34.5 to become 34
    // and 44.5 to become 44, a 10-pixel move. Wheel deltas add straight to the value: 0.5 with
    // −0.25 gives 0.25, and at 1.0 a further 0.1 clamps yet still reports.
    const std::vector<Row> rows = {
        { "press on the thumb and release unmoved changes nothing", true, 1.0f,
          { { Act::press, 10 }, { Act::release, 10 } }, 1.0f, {} },
        { "click below the thumb moves its top edge there, once and final", true, 1.0f,
          { { Act::press, 150 }, { Act::release, 150 } }, 1.0f - 150 * v, { { 1.0f - 150 * v, true } } },
        { "click above the thumb", true, 0.0f,
          { { Act::press, 20 }, { Act::release, 20 } }, 1.0f - 20 * v, { { 1.0f - 20 * v, true } } },
        { "drag reports every move as not final and nothing on release", true, 1.0f,
          { { Act::press, 10 }, { Act::drag, 30 }, { Act::drag, 50 }, { Act::release, 50 } },
          1.0f - 40 * v, { { 1.0f - 20 * v, false }, { 1.0f - 40 * v, false } } },
        { "drag keeps the thumb's offset to the mouse", true, 0.5f,
          { { Act::press, 100 }, { Act::drag, 110 }, { Act::release, 110 } },
          1.0f - 93 * v, { { 1.0f - 93 * v, false } } },
        { "a press on the thumb's far edge starts a drag", true, 1.0f,
          { { Act::press, 34 }, { Act::drag, 44 } }, 1.0f - 10 * v, { { 1.0f - 10 * v, false } } },
        { "a press one pixel past the thumb drags nothing, the release jumps", true, 1.0f,
          { { Act::press, 35 }, { Act::drag, 60 }, { Act::release, 45 } }, 1.0f - 45 * v, { { 1.0f - 45 * v, true } } },
        { "half pixels round to even along the axis", true, 1.0f,
          { { Act::press, 34.5f }, { Act::drag, 44.5f } }, 1.0f - 10 * v, { { 1.0f - 10 * v, false } } },
        { "dragging past the end clamps and still reports", true, 1.0f,
          { { Act::press, 10 }, { Act::drag, 400 } }, 0.0f, { { 0.0f, false } } },
        { "double click sets 1.0, final", true, 0.25f,
          { { Act::doubleClick } }, 1.0f, { { 1.0f, true } } },
        { "double click at 1.0 reports nothing", true, 1.0f,
          { { Act::doubleClick } }, 1.0f, {} },
        { "wheel up at 1.0 stays at 1.0 but reports", true, 1.0f,
          { { Act::wheel, 0.0f, 0.1f } }, 1.0f, { { 1.0f, true } } },
        { "wheel down by a quarter of the travel", true, 0.5f,
          { { Act::wheel, 0.0f, -0.25f } }, 0.25f, { { 0.25f, true } } },
        { "vertical fader ignores the horizontal wheel", true, 0.5f,
          { { Act::wheel, 0.3f, 0.1f } }, 0.6f, { { 0.6f, true } } },
        { "horizontal click right of the thumb moves its left edge there", false, 0.0f,
          { { Act::press, 150 }, { Act::release, 150 } }, 150 * h, { { 150 * h, true } } },
        { "horizontal drag to the right raises the value", false, 0.0f,
          { { Act::press, 5 }, { Act::drag, 25 } }, 20 * h, { { 20 * h, false } } },
        { "horizontal fader takes the horizontal wheel", false, 0.5f,
          { { Act::wheel, 0.2f, -0.1f } }, 0.7f, { { 0.7f, true } } },
        { "horizontal fader falls back to the vertical wheel below 0.001", false, 0.5f,
          { { Act::wheel, 0.0005f, 0.1f } }, 0.6f, { { 0.6f, true } } },
    };

    for (const auto& row : rows)
    {
        FaderFixture f (row.vertical);
        f.fader.setValue (row.start, true, false);
        run (f, row.steps);
        // Sums such as 1 − 150 × v are compared within 1e-6 rather than exactly.
        EXPECT_NEAR (f.fader.value, row.expected, 1e-6f) << row.label;
        // An ASSERT returns from the whole test, so a count mismatch skips the remaining rows, and
        // the loop below never indexes past the recorded reports.
        ASSERT_EQ (f.delegate.reports.size(), row.reports.size()) << row.label;
        for (size_t i = 0; i < row.reports.size(); ++i)
        {
            EXPECT_NEAR (f.delegate.reports[i].value, row.reports[i].value, 1e-6f) << row.label << " report " << i;
            EXPECT_EQ (f.delegate.reports[i].isFinal, row.reports[i].isFinal) << row.label << " report " << i;
        }
    }
}

// A press at 10 lands on a thumb at 0, so a drag begins and dragThumbPosition records that thumb
// position; the release must then clear isDragging.
TEST (Fader, ReleaseEndsTheDrag)
{
    FaderFixture f (true);
    run (f, { { Act::press, 10 } });
    EXPECT_TRUE (f.fader.isDragging);
    EXPECT_EQ (f.fader.dragThumbPosition, 0);
    run (f, { { Act::release, 10 } });
    EXPECT_FALSE (f.fader.isDragging);
    // A drag event without a press on the thumb does nothing.
    f.fader.mouseDrag (mouseEvent (f.fader, f.at (80), f.at (10)));
    EXPECT_FLOAT_EQ (f.fader.value, 1.0f);
    EXPECT_TRUE (f.delegate.reports.empty());
}

// The third argument of setValue decides whether the delegate hears of the change, the second is
// the final flag passed on, and the value is clamped to 0..1.
TEST (Fader, SetValueRule)
{
    FaderFixture f (true);
    f.fader.setValue (0.4f, true, false);
    EXPECT_FLOAT_EQ (f.fader.value, 0.4f);
    EXPECT_TRUE (f.delegate.reports.empty()) << "no report without notify";

    f.fader.setValue (0.4f, true, true);
    EXPECT_TRUE (f.delegate.reports.empty()) << "an equal value changes nothing";

    // −3 clamps to 0, a real change from 0.4, so exactly one report comes, carrying the false
    // final flag given here.
    f.fader.setValue (-3.0f, false, true);
    EXPECT_FLOAT_EQ (f.fader.value, 0.0f);
    ASSERT_EQ (f.delegate.reports.size(), 1u);
    EXPECT_FALSE (f.delegate.reports[0].isFinal);

    // A NaN leaves the value at 0 and sends nothing, so the report count stays at 1.
    f.fader.setValue (std::nanf (""), true, true);
    EXPECT_FLOAT_EQ (f.fader.value, 0.0f) << "a NaN is refused";
    EXPECT_EQ (f.delegate.reports.size(), 1u);

    // Infinity is clamped like any other out-of-range value, here to 1.
    f.fader.setValue (std::numeric_limits<float>::infinity(), true, true);
    EXPECT_FLOAT_EQ (f.fader.value, 1.0f);
}

TEST (Fader, NoTravelKeepsTheValueFinite)
{
    // A fader no longer than its thumb (and one shorter) has nothing to travel:
    // positions leave the value as it is instead of dividing by zero.
    for (const int length : { 34, 20 })
    {
        // At length 34 the travel is 34 − 34 = 0, and at 20 it is negative.
        FaderFixture f (true, length);
        f.fader.setValue (0.5f, true, false);
        run (f, { { Act::press, 5 }, { Act::drag, 25 }, { Act::release, 25 } });
        // 60 lies past the end of the fader at either length, so this is a click off the thumb,
        // the path that would otherwise jump.
        run (f, { { Act::press, 60 }, { Act::release, 60 } });
        EXPECT_FLOAT_EQ (f.fader.value, 0.5f) << "length " << length;
        EXPECT_TRUE (f.delegate.reports.empty()) << "length " << length;
        EXPECT_TRUE (std::isfinite (f.fader.valueAtPosition (10))) << "length " << length;
    }
}

TEST (Fader, PaintsOnlyTheThumb)
{
    // Encodes one pixel column, top to bottom, as a string: '#' for the thumb colour, '.' for
    // fully transparent and '?' for anything else, so one comparison checks every row and shows
    // where the thumb was.
    const auto thumbRows = [] (const juce::Image& image, int column)
    {
        std::string rows;
        for (int y = 0; y < image.getHeight(); ++y)
            rows += image.getPixelAt (column, y) == thumbColour ? '#' : (image.getPixelAt (column, y).getAlpha() == 0 ? '.' : '?');
        return rows;
    };

    FaderFixture f (true);
    auto image = windowtest::snapshot (f.fader);
    // Column 15 lies inside the 31-wide thumb. A new fader is at value 1, so rows 0 to 33 are
    // thumb and the remaining 166 rows are untouched.
    EXPECT_EQ (thumbRows (image, 15), std::string (34, '#') + std::string (166, '.')) << "new fader: thumb at the top";

    f.fader.setValue (0.0f, true, false);
    image = windowtest::snapshot (f.fader);
    EXPECT_EQ (thumbRows (image, 15), std::string (166, '.') + std::string (34, '#')) << "value 0: thumb at the bottom";

    f.fader.setEnabled (false);
    image = windowtest::snapshot (f.fader);
    EXPECT_EQ (thumbRows (image, 15), std::string (200, '.')) << "disabled: nothing";

    juce::Component parent;
    FaderFixture g (true);
    parent.addAndMakeVisible (g.fader);
    // Only the parent is disabled, so the fader must go by whether it is effectively enabled, not
    // only by its own flag.
    parent.setEnabled (false);
    image = windowtest::snapshot (g.fader);
    EXPECT_EQ (thumbRows (image, 15), std::string (200, '.')) << "disabled parent: nothing";

    FaderFixture h (false);
    h.fader.setValue (0.5f, true, false);
    image = windowtest::snapshot (h.fader);
    for (int x = 0; x < 200; ++x)
    {
        // At 0.5 the horizontal thumb starts at 84 (169 × 0.5 truncated) and spans its 31-pixel
        // width, columns 84 to 114; row 17 is half the 34-pixel height.
        const bool inThumb = x >= 84 && x < 84 + 31;
        EXPECT_EQ (image.getPixelAt (x, 17) == thumbColour, inThumb) << "horizontal column " << x;
    }

    // A fader without a thumb image, sized like the vertical fixture, must paint nothing.
    RFader bare;
    bare.setSize (31, 200);
    image = windowtest::snapshot (bare);
    EXPECT_EQ (thumbRows (image, 15), std::string (200, '.')) << "no image: nothing";
}
} // namespace
