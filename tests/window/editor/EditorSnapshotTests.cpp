// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of the window as a host shows it, drawn through the plug-in's look
// and feel and written as PNG files under the build tree (tests/data/snapshots)
// for a person to look at: the empty library, the loading overlay at 40 %, the
// built-in player after a load, and a layout binding every control kind. The
// tests probe pixels at known places.
#include "tests/support/InstrumentFiles.h"
#include "tests/window/WindowTestSupport.h"
#include "tests/window/editor/EditorRig.h"

namespace
{
using namespace editortest;
using namespace testsupport;

constexpr juce::uint32 instrumentColour = 0xff2a4d69;

ZubFile colouredInstrument (const std::string& name, const std::string& layout = {})
{
    auto file = instrumentWithLayout (name, 2, layout);
    file.settings.u32 (instrumentField::backgroundColour, instrumentColour);
    return file;
}

TEST (EditorSnapshot, EmptyLibrary)
{
    EditorRig rig;
    rig.make (false);
    auto& editor = rig.open();
    const auto picture = windowtest::snapshot (editor);
    windowtest::keepSnapshot (picture, "editor-empty-library.png");

    ASSERT_EQ (picture.getWidth(), 600);
    ASSERT_EQ (picture.getHeight(), 250);
    EXPECT_EQ (picture.getPixelAt (2, 2).getARGB(), 0xffd3d3d3u);
    // The text centred in the upper 190 pixels: darker pixels about (300, 95).
    int dark = 0;
    for (int x = 200; x < 400; ++x)
        for (int y = 85; y < 105; ++y)
            dark += picture.getPixelAt (x, y).getBrightness() < 0.5f ? 1 : 0;
    EXPECT_GT (dark, 20) << "Cannot find any instruments.";
    // The button's face differs from the grey around it.
    EXPECT_NE (picture.getPixelAt (300, 125).getARGB(), 0xffd3d3d3u);
    EXPECT_EQ (picture.getPixelAt (300, 145).getARGB(), 0xffd3d3d3u) << "below the button";
}

TEST (EditorSnapshot, LoadingOverlayAtFortyPercent)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", colouredInstrument ("Alpha"));
    const auto second = rig.addInstrument ("b.zub", colouredInstrument ("Beta"));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    auto& editor = rig.open();

    rig.gate.holdUntilOpened();
    processor.setCurrentProgram (1);
    ASSERT_TRUE (pumpUntil ([&] { return rig.gate.isHolding(); }));
    pumpFor (10);   // the overlay takes the colour of the instrument on its way
    editor.startLoadingTimer (0);   // shown at once
    editor.setLoadingProgress (0.4f);
    pumpFor (700);   // the bar moves toward a new value at its own pace
    const auto picture = windowtest::snapshot (editor);
    windowtest::keepSnapshot (picture, "editor-loading-40.png");
    rig.gate.open();
    ASSERT_TRUE (rig.waitLoaded (second));

    ASSERT_EQ (picture.getWidth(), 593);
    EXPECT_EQ (picture.getPixelAt (3, 3).getARGB(), instrumentColour) << "the overlay in the instrument's colour";
    // The bar: 50 pixels in from each side, below the spinner and the label;
    // filled up to 40 % of its width.
    const int barY = (242 - 125) / 2 + 50 + 10 + 50 + 10 + 12;
    const int barLeft = 50, barWidth = 593 - 100;
    const auto filled = picture.getPixelAt (barLeft + barWidth * 2 / 10, barY);
    const auto empty = picture.getPixelAt (barLeft + barWidth * 7 / 10, barY);
    EXPECT_NE (filled, empty) << "filled part and empty part differ";
    EXPECT_EQ (empty, picture.getPixelAt (barLeft + barWidth * 9 / 10, barY));
}

TEST (EditorSnapshot, BuiltInPlayerAfterALoad)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", colouredInstrument ("Grand Piano"));
    rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    auto& editor = rig.open();
    const auto picture = windowtest::snapshot (editor);
    windowtest::keepSnapshot (picture, "editor-built-in-player.png");

    ASSERT_EQ (picture.getWidth(), 593);
    ASSERT_EQ (picture.getHeight(), 242);
    // White text in the instrument-name label and in the group label.
    for (const auto& area : { juce::Rectangle<int> (173, 62, 286, 21), juce::Rectangle<int> (149, 82, 317, 23) })
    {
        int white = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                white += picture.getPixelAt (x, y).getBrightness() > 0.95f ? 1 : 0;
        EXPECT_GT (white, 20);
    }
}

TEST (EditorSnapshot, EveryControlKind)
{
    EditorRig rig;
    const auto first = rig.addInstrument ("a.zub", colouredInstrument ("Every Control", everyControlLayout()));
    auto& processor = rig.make();
    ASSERT_TRUE (rig.waitLoaded (first));
    // The meters bound to channel 1 and to all left and all right channels show a level.
    for (const size_t entry : { size_t { 0 }, size_t { 32 }, size_t { 33 } })
        processor.meterLevels[entry] = 0.5f;
    auto& editor = rig.open();
    editor.updateMeters();
    const auto picture = windowtest::snapshot (editor);
    windowtest::keepSnapshot (picture, "editor-every-control.png");

    ASSERT_EQ (picture.getWidth(), 600);
    ASSERT_EQ (picture.getHeight(), 460);
    // Every widget is painted at its place: compared with the same player
    // without widgets, no widget's area shows only the background. Meters bound
    // to no channel show nothing.
    CPlayerGUI bare (nullptr, nullptr);
    bare.showMessage = [] (const juce::String&, const juce::String&) {};
    const std::string empty = "<player width=\"600\" height=\"460\"/>";
    CPlayerSource source;
    source.layoutXml = empty;
    source.instrumentColour = instrumentColour;
    bare.buildLayout (source);
    const auto background = windowtest::snapshot (bare);
    ASSERT_EQ (background.getWidth(), 600);

    int painted = 0;
    for (auto* widget : rig.player().getChildren())
    {
        const auto tag = widget->getProperties()["8"].toString();
        if (tag == "m0" || tag == "m35")
            continue;
        const auto bounds = widget->getBounds().getIntersection (picture.getBounds());
        bool differs = false;
        for (int y = bounds.getY(); y < bounds.getBottom() && ! differs; ++y)
            for (int x = bounds.getX(); x < bounds.getRight() && ! differs; ++x)
                differs = picture.getPixelAt (x, y) != background.getPixelAt (x, y);
        EXPECT_TRUE (differs) << tag;
        painted += differs ? 1 : 0;
    }
    EXPECT_GT (painted, 80);
}
} // namespace
