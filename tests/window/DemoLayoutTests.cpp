// SPDX-License-Identifier: GPL-3.0-or-later
// The demo instrument's own layout, built by the player as the window builds
// it: it parses, every widget it names is made and bound, and the images it
// draws are the built-in ones (it carries none).
#include "tests/support/DemoInstrument.h"
#include "tests/window/PlayerRig.h"
#include "tests/window/WindowTestSupport.h"

#include <vector>

namespace
{
template <typename Widget>
std::vector<int> functionsOf (const juce::OwnedArray<Widget>& widgets)
{
    std::vector<int> functions;
    for (const auto* widget : widgets)
        functions.push_back (static_cast<int> (widget->getProperties()["2"]));
    return functions;
}
} // namespace

TEST (DemoLayout, BuildsEveryWidgetOverTheBuiltInImages)
{
    windowtest::PluginLook look;
    windowtest::PlayerRig rig;
    rig.build (testsupport::demo::layout());

    EXPECT_TRUE (rig.messages.empty()) << rig.messages.front();
    EXPECT_EQ (rig.player.getWidth(), testsupport::demo::windowWidth);
    EXPECT_EQ (rig.player.getHeight(), testsupport::demo::windowHeight);
    EXPECT_TRUE (rig.player.images.isEmpty());

    // Instrument and group name, then two captions.
    EXPECT_EQ (functionsOf (rig.player.labels), (std::vector<int> { 1, 2, 0, 0 }));
    // Previous and next group, panic: each the built-in two-state image.
    EXPECT_EQ (functionsOf (rig.player.buttons), (std::vector<int> { 6, 7, 9 }));
    for (auto* button : rig.player.buttons)
        EXPECT_NE (dynamic_cast<juce::ImageButton*> (button), nullptr);
    // Group attack, decay, sustain and release, instrument volume and pan.
    EXPECT_EQ (functionsOf (rig.player.knobs), (std::vector<int> { 101, 102, 103, 104, 2, 3 }));
    EXPECT_EQ (functionsOf (rig.player.faders), (std::vector<int> { 100 }));
    // The main pair and "Aux 1", where the bass group also plays.
    EXPECT_EQ (functionsOf (rig.player.meters), (std::vector<int> { 1, 2, 3, 4 }));
    ASSERT_EQ (rig.player.keyboards.size(), 1);
    EXPECT_EQ (rig.player.keyboards[0]->getRangeStart(), 24);
    EXPECT_EQ (rig.player.keyboards[0]->getRangeEnd(), 96);
    EXPECT_TRUE (rig.player.comboBoxes.isEmpty());
}
