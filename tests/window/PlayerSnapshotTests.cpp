// SPDX-License-Identifier: GPL-3.0-or-later
// Pictures of built players, drawn through the plug-in's look and feel and
// written as PNG files under the build tree (tests/data/snapshots) for a person
// to look at; the tests probe pixels at known places.
#include "window/CLookAndFeel.h"
#include "window/CPlayerGUI.h"
#include "window/DefaultImages.h"
#include "resources/DefaultLayout.h"
#include "tests/support/LayoutWriter.h"
#include "tests/window/PlayerRig.h"
#include "tests/window/WindowTestSupport.h"

#include <cstdlib>

namespace
{
using namespace testsupport;

using windowtest::PluginLook;

void keep (const juce::Image& picture, const char* name) { windowtest::keepSnapshot (picture, name); }

// Wraps the PNG bytes of a picture in a tag named by its index. Index 3 gives "<3>…</3>" inside
// the layout's images section.
juce::String image (int index, const juce::Image& picture)
{
    return "<" + juce::String (index) + ">" + memoryBlockText (pngFile (picture)) + "</" + juce::String (index) + ">";
}

TEST (PlayerSnapshot, BuiltInPlayer)
{
    PluginLook look;
    windowtest::PlayerRig rig;
    rig.build (resources::defaultPlayerLayout, {}, 0xff5a3a22);
    // The editor fills these; here they show what the layout places.
    rig.player.labels[0]->setText ("Grand Piano", juce::dontSendNotification);
    rig.player.labels[1]->setText ("Soft", juce::dontSendNotification);
    const auto picture = windowtest::snapshot (rig.player);
    keep (picture, "player-built-in.png");

    const auto background = defaultBackgroundImage();
    // The picture size comes from the built-in layout; the pixel probes below rely on it.
    ASSERT_EQ (picture.getWidth(), 593);
    ASSERT_EQ (picture.getHeight(), 242);
    // The background is drawn at 1:1 scale, so pixels away from any widget equal the default
    // background at the same coordinates.
    EXPECT_EQ (picture.getPixelAt (300, 20), background.getPixelAt (300, 20)) << "the panel, 1:1";
    EXPECT_EQ (picture.getPixelAt (30, 150), background.getPixelAt (30, 150));

    // The meters at full scale show their top segment.
    EXPECT_EQ (picture.getPixelAt (479, 67).getARGB(), 0xffe1e1e1u);
    EXPECT_EQ (picture.getPixelAt (486, 67).getARGB(), 0xffe1e1e1u);

    // The button's 17 x 17 image sits centred in its 24 x 22 bounds: red there.
    const auto button = picture.getPixelAt (471 + 3 + 8, 82 + 2 + 8);
    EXPECT_GT (button.getRed(), button.getGreen() + 20);
    EXPECT_NE (button, background.getPixelAt (471 + 3 + 8, 82 + 2 + 8));

    // White keys along the bottom strip; the first C is key 36 at the left edge.
    const auto key = picture.getPixelAt (12, 236);
    EXPECT_GT (key.getBrightness(), 0.9f);

    // White label text somewhere in the name label.
    int white = 0;
    for (int y = 62; y < 83; ++y)
        for (int x = 173; x < 459; ++x)
            white += picture.getPixelAt (x, y).getARGB() == 0xffffffffu ? 1 : 0;
    EXPECT_GT (white, 10);
}

TEST (PlayerSnapshot, EveryWidgetKindAndAttribute)
{
    PluginLook look;
    // The button image is green on its left half and red on its right half, columns 20..39.
    auto button = windowtest::solidImage (40, 10, juce::Colour (0xff00c000));
    button.clear ({ 20, 0, 20, 10 }, juce::Colour (0xffc00000));
    const auto layout =
        juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<player width=\"400\" height=\"300\" website=\"https://example.org\">\n<images>")
        + image (1, windowtest::stripImage (20, 20, 8, true))
        + image (2, button)
        + image (3, windowtest::solidImage (16, 8, juce::Colour (0xffff8000)))
        + image (4, windowtest::solidImage (4, 30, juce::Colour (0xff00e0e0)))
        + image (5, windowtest::stripImage (30, 30, 10, true))
        + "</images>\n"
          "<Label x=\"10\" y=\"10\" width=\"180\" height=\"36\" 5=\"33\" 6=\"DejaVu Sans\" 7=\"28\" 8=\"Every widget\" 2=\"1\" 9=\"3\" 16777957=\"ff00ff00\"/>\n"
          "<keyboard x=\"10\" y=\"240\" width=\"380\" height=\"50\" 4=\"48,71\" 2=\"2\" 3=\"1\" 16797796=\"ffffffe0\" 16797797=\"ff202040\" "
          "16797798=\"ff808080\" 16797799=\"40ff0000\" 16797800=\"80ff0000\"/>\n"
          "<knob x=\"200\" y=\"10\" width=\"40\" height=\"40\" 2=\"2\" 16782198=\"ff0000ff\" 16782197=\"ffff0000\"/>\n"
          "<knob x=\"250\" y=\"10\" 1=\"1\" 11=\"8\" 2=\"3\"/>\n"
          "<Combo x=\"10\" y=\"60\" width=\"120\" height=\"24\" 2=\"4\" 16779876=\"ff000000\" 16780388=\"ff0000ff\" 16780644=\"ff00ff00\" "
          "16780900=\"ffff0000\" 16780132=\"ffffff00\"/>\n"
          "<Button x=\"140\" y=\"60\" width=\"80\" height=\"24\" 8=\"Text\" 16777572=\"ff4040ff\" 16777573=\"ffff4040\" 3=\"1\" 2=\"200\"/>\n"
          "<Button x=\"230\" y=\"60\" width=\"20\" height=\"10\" 1=\"2\" 2=\"9\"/>\n"
          "<Button x=\"260\" y=\"60\" width=\"30\" height=\"24\" 2=\"10\" 10=\"64\" 8=\"E\"/>\n"
          "<fader x=\"300\" y=\"60\" width=\"16\" height=\"100\" 1=\"3\" 2=\"100\" 9=\"1\"/>\n"
          "<fader x=\"10\" y=\"100\" width=\"150\" height=\"8\" 1=\"3\" 3=\"1\" 2=\"2\"/>\n"
          "<meter x=\"330\" y=\"60\" width=\"4\" height=\"30\" 1=\"4\" 2=\"1\" 4=\"-40,0\"/>\n"
          "<meter x=\"340\" y=\"60\" width=\"4\" height=\"30\" 1=\"4\" 3=\"1\" 2=\"2\"/>\n"
          "<vu x=\"350\" y=\"100\" 1=\"5\" 11=\"10\" 2=\"33\"/>\n"
          "</player>\n";

    windowtest::PlayerRig rig;
    const auto bytes = layout.toStdString();
    // The background is a 4 x 3 dark grey PNG. It is stretched over the 400 x 300 player, so even
    // a corner pixel such as (395, 5) takes its colour.
    rig.build (bytes, pngFile (windowtest::solidImage (4, 3, juce::Colour (0xff303030))), 0xff3060a0);
    // googletest evaluates the streamed message only when the assertion fails, so front() is
    // called only on a non-empty list.
    ASSERT_TRUE (rig.messages.empty()) << rig.messages.front();
    // The layout has thirteen widget elements: a label, a keyboard, two knobs, a combo box, three
    // buttons, two faders, two meters and a VU meter.
    ASSERT_EQ (rig.player.getNumChildComponents(), 13);
    EXPECT_EQ (rig.player.images.size(), 5);
    const auto picture = windowtest::snapshot (rig.player);
    keep (picture, "player-every-widget.png");

    EXPECT_EQ (picture.getPixelAt (395, 5).getARGB(), 0xff303030u) << "the background, stretched";
    // The knob at (250, 10) shows the first frame of a stacked 20 x 20 strip.
    EXPECT_EQ (picture.getPixelAt (260, 20), windowtest::frameColour (0)) << "the filmstrip knob at 0 shows its first frame";
    EXPECT_EQ (picture.getPixelAt (20, 72).getARGB(), 0xffffff00u) << "the combo box's background";
    // The pixel (240, 65) lies in the left half of the 20 x 10 button at (230, 60), which shows
    // the green half of its image.
    EXPECT_EQ (picture.getPixelAt (240, 65).getARGB(), 0xff00c000u) << "the image button's normal half";
    // The 16 x 8 orange thumb sits at the top of the vertical fader at (300, 60), so its centre is
    // at (308, 64).
    EXPECT_EQ (picture.getPixelAt (308, 64).getARGB(), 0xffff8000u) << "the vertical fader's thumb at the top";
    // The horizontal fader spans x 10..159. Its thumb, at the right end, covers 152..159.
    EXPECT_EQ (picture.getPixelAt (10 + 150 - 8, 104).getARGB(), 0xffff8000u) << "the horizontal fader's thumb at the right";
    EXPECT_EQ (picture.getPixelAt (331, 75).getARGB(), 0xff00e0e0u) << "the level meter at full scale";
    EXPECT_EQ (picture.getPixelAt (341, 75).getARGB(), 0xff00e0e0u) << "the LED meter at full scale";
    // The VU image has ten 30 x 30 frames. At 0 dB it shows frame 9, probed at the centre of its
    // bounds at (350, 100).
    EXPECT_EQ (picture.getPixelAt (365, 115), windowtest::frameColour (9)) << "the VU meter's last frame at 0 dB";
    // The keyboard spans y 240..289, and the white key at its left edge takes the colour given in
    // its attribute.
    EXPECT_EQ (picture.getPixelAt (12, 275).getARGB(), 0xffffffe0u) << "a white key in its colour";

    int green = 0;
    // Counts the label colour over the label's bounds, 10..189 by 10..45, to show that its text
    // uses that colour.
    for (int y = 10; y < 46; ++y)
        for (int x = 10; x < 190; ++x)
            green += picture.getPixelAt (x, y).getARGB() == 0xff00ff00u ? 1 : 0;
    EXPECT_GT (green, 20) << "the label's text colour";
}
} // namespace
