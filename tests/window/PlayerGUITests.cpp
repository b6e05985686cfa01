// SPDX-License-Identifier: GPL-3.0-or-later
// CPlayerGUI: the built-in layout widget by widget and property by property,
// the player's rules on tags, sizes and images, its message boxes, what its
// widgets report to the listener, the background and the fill, and the shared
// built-in images.
#include "window/CLookAndFeel.h"
#include "window/CPlayerGUI.h"
#include "window/CWindowLimits.h"
#include "window/DefaultImages.h"
#include "window/LayoutText.h"
#include "engine/MInstrument.h"
#include "resources/DefaultLayout.h"
#include "tests/support/LayoutWriter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ZubWriter.h"
#include "tests/window/PlayerRig.h"
#include "tests/window/WindowTestSupport.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace testsupport;
using windowtest::PlayerRig;
using windowtest::playerLayout;

// Builds CPlayerGUI layouts through PlayerRig and checks the result: bounds, exact property sets,
// widget classes and the images each widget shows. Helpers turn images into an Images element and
// compare a widget's whole property set with an expectation. Further tests cover failed builds and
// their message boxes, the listener callbacks widgets raise, the background over the instrument
// colour, shared built-in images, the wlimits caps and building from a loaded MInstrument. A build
// with an opaque instrument colour writes into the framework's default LookAndFeel, so tests that
// check menu colours set that colour, or build first.
juce::String imageElement (const std::string& index, const juce::Image& image)
{
    return "<" + index + ">" + memoryBlockText (pngFile (image)) + "</" + index + ">";
}

// Puts every image into one Images element. The index becomes the tag name, so names such as "007"
// or "x" reach the layout exactly as written, and the same index may appear twice.
std::string imagesOf (const std::vector<std::pair<std::string, juce::Image>>& images)
{
    juce::String text = "<Images>";
    for (const auto& [index, image] : images)
        text << imageElement (index, image);
    return (text + "</Images>").toStdString();
}

/** The properties a widget must carry, exactly: no more, no fewer. */
using Properties = std::map<std::string, juce::var>;

// Fails when the widget has a property the map lacks or lacks one the map has. It then compares
// each value with its type, so an int 12 does not pass for 12.0, and 0 does not pass for false.
void expectProperties (const juce::Component& widget, const Properties& expected, const std::string& label)
{
    // The framework keeps a component's own colours among its properties too.
    std::set<std::string> names;
    for (const auto& entry : widget.getProperties())
        if (! entry.name.toString().startsWith ("jcclr_"))
            names.insert (entry.name.toString().toStdString());
    std::set<std::string> expectedNames;
    for (const auto& entry : expected)
        expectedNames.insert (entry.first);
    EXPECT_EQ (names, expectedNames) << label;

    for (const auto& [name, value] : expected)
    {
        // Each expected name is looked up again and reported on its own when absent, so a missing
        // property never leads to a null dereference.
        const auto* found = widget.getProperties().getVarPointer (juce::Identifier (name));
        if (found == nullptr)
        {
            ADD_FAILURE() << label << ": no property " << name;
            continue;
        }
        EXPECT_TRUE (found->equalsWithSameType (value))
            << label << ": property " << name << " is " << found->toString() << ", expected " << value.toString();
    }
}

TEST (PlayerGUI, BuiltInLayoutBuildsExactlyItsWidgets)
{
    PlayerRig rig;
    // The built-in layout with an opaque instrument colour and no background file; the colour is
    // checked at the end, in the default look and feel.
    rig.build (resources::defaultPlayerLayout, {}, 0xff336699);
    auto& player = rig.player;
    // Any message means the build failed, which would make every widget check below meaningless.
    ASSERT_TRUE (rig.messages.empty());
    EXPECT_EQ (player.getWidth(), 593);
    EXPECT_EQ (player.getHeight(), 242);
    EXPECT_EQ (player.website, "");
    EXPECT_TRUE (player.images.isEmpty());
    EXPECT_EQ (player.background.getWidth(), 593);
    EXPECT_EQ (player.background.getHeight(), 242);
    EXPECT_EQ (player.labels.size(), 2);
    EXPECT_EQ (player.keyboards.size(), 1);
    EXPECT_EQ (player.knobs.size(), 6);
    EXPECT_EQ (player.buttons.size(), 1);
    EXPECT_EQ (player.meters.size(), 2);
    EXPECT_EQ (player.faders.size(), 0);
    EXPECT_EQ (player.comboBoxes.size(), 0);
    // 12 children: 2 labels, 1 keyboard, 6 knobs, 1 button and 2 meters, in the order the table
    // below lists them.
    ASSERT_EQ (player.getNumChildComponents(), 12);

    // Every widget gets "3", "6", "7" and "8"; the rest as the element says.
    const Properties common { { "3", false }, { "6", "" }, { "7", 12.0 }, { "8", "" } };
    // Adds the four common properties to the extras; map insert keeps an extra's value when a name
    // clashes.
    auto with = [&common] (Properties extra)
    {
        extra.insert (common.begin(), common.end());
        return extra;
    };
    // The two colour properties every knob in this layout carries; the knob branch below finds
    // them as the slider's outline and fill colours.
    const Properties knobColours { { "16782198", "66dfc4c4" }, { "16782197", "7fdadadc" } };
    auto knob = [&] (int function)
    {
        auto p = with (knobColours);
        p["2"] = function;
        return p;
    };

    struct Expected
    {
        const char* kind;
        juce::Rectangle<int> bounds;
        Properties properties;
    };
    const std::vector<Expected> expected = {
        { "label", { 173, 62, 286, 21 }, with ({ { "5", 0 }, { "2", 1 }, { "16777957", "ffffffff" } }) },
        { "label", { 149, 82, 317, 23 }, with ({ { "5", 0 }, { "2", 2 }, { "16777957", "ffffffff" } }) },
        { "keyboard", { 9, 180, 574, 60 }, with ({ { "4", "36,95" } }) },
        { "knob", { 75, 123, 40, 40 }, knob (101) },
        { "knob", { 148, 124, 40, 40 }, knob (102) },
        { "knob", { 222, 123, 40, 40 }, knob (103) },
        { "knob", { 309, 124, 40, 40 }, knob (104) },
        { "knob", { 393, 124, 40, 40 }, knob (2) },
        { "knob", { 477, 124, 40, 40 }, knob (3) },
        { "button", { 471, 82, 24, 22 }, with ({ { "1", 0 }, { "2", 9 } }) },
        { "meter", { 479, 67, 2, 14 }, with ({ { "1", -1 }, { "2", 1 } }) },
        { "meter", { 485, 67, 2, 14 }, with ({ { "1", -1 }, { "2", 2 } }) },
    };
    const auto defaultButton = defaultButtonImage();
    const auto defaultMeter = defaultMeterImage();
    for (int i = 0; i < 12; ++i)
    {
        const auto& e = expected[static_cast<size_t> (i)];
        const std::string label = "widget " + std::to_string (i) + " (" + e.kind + ")";
        auto* widget = player.getChildComponent (i);
        EXPECT_TRUE (widget->isVisible()) << label;
        EXPECT_EQ (widget->getBounds(), e.bounds) << label;
        expectProperties (*widget, e.properties, label);

        const std::string kind = e.kind;
        if (kind == "label")
        {
            auto* l = dynamic_cast<juce::Label*> (widget);
            ASSERT_NE (l, nullptr) << label;
            // Indexing labels with the child index works only because the two labels are the first
            // two children.
            EXPECT_EQ (l, player.labels[i]) << label;
            EXPECT_EQ (l->findColour (juce::Label::textColourId).getARGB(), 0xffffffffu) << label;
            EXPECT_EQ (l->getText(), "") << label;
            EXPECT_EQ (l->getJustificationType().getFlags(), 0) << label;
        }
        else if (kind == "keyboard")
        {
            auto* k = dynamic_cast<CPlayerKeyboard*> (widget);
            ASSERT_NE (k, nullptr) << label;
            // The keyboard's property "4", "36,95", appears as its key range.
            EXPECT_EQ (k->getRangeStart(), 36);
            EXPECT_EQ (k->getRangeEnd(), 95);
            EXPECT_EQ (k->getMidiChannel(), 1);
            EXPECT_FALSE (k->showCLabels);
            EXPECT_EQ (k->getOrientation(), juce::MidiKeyboardComponent::horizontalKeyboard);
        }
        else if (kind == "knob")
        {
            auto* s = dynamic_cast<juce::Slider*> (widget);
            ASSERT_NE (s, nullptr) << label;
            EXPECT_EQ (dynamic_cast<CKnob*> (widget), nullptr) << label << ": no image, a plain slider";
            EXPECT_EQ (s->getSliderStyle(), juce::Slider::RotaryVerticalDrag) << label;
            EXPECT_EQ (s->getTextBoxPosition(), juce::Slider::NoTextBox) << label;
            EXPECT_EQ (s->getMinimum(), 0.0) << label;
            EXPECT_EQ (s->getMaximum(), 1.0) << label;
            EXPECT_EQ (s->getInterval(), 0.0) << label;
            EXPECT_EQ (s->findColour (juce::Slider::rotarySliderOutlineColourId).getARGB(), 0x66dfc4c4u) << label;
            EXPECT_EQ (s->findColour (juce::Slider::rotarySliderFillColourId).getARGB(), 0x7fdadadcu) << label;
        }
        else if (kind == "button")
        {
            auto* b = dynamic_cast<juce::ImageButton*> (widget);
            ASSERT_NE (b, nullptr) << label;
            EXPECT_EQ (b->getName(), "button");
            EXPECT_FALSE (b->getClickingTogglesState());
            // The layout has no image 0: the built-in button's left half.
            const auto normal = b->getNormalImage();
            // The built-in button image is split into two 17-pixel halves: normal from x 0, down
            // from x 17. So pixel 8 of the down image is pixel 25 of the whole image.
            ASSERT_EQ (normal.getWidth(), 17);
            ASSERT_EQ (normal.getHeight(), 17);
            EXPECT_EQ (normal.getPixelAt (8, 8), defaultButton.getPixelAt (8, 8));
            EXPECT_EQ (b->getDownImage().getPixelAt (8, 8), defaultButton.getPixelAt (17 + 8, 8));
        }
        else if (kind == "meter")
        {
            auto* m = dynamic_cast<RLevelMeter*> (widget);
            ASSERT_NE (m, nullptr) << label;
            EXPECT_EQ (dynamic_cast<RVUMeter*> (widget), nullptr) << label;
            EXPECT_EQ (m->image.getWidth(), 2);
            EXPECT_EQ (m->image.getHeight(), 14);
            EXPECT_EQ (m->image.getPixelAt (0, 13), defaultMeter.getPixelAt (0, 13));
            EXPECT_FALSE (m->ledMode);
        }
    }

    // The instrument colour leads the popup menus' highlight.
    auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), 0xff336699u);
    // The highlighted text is the highlight colour contrasted fully, so the two differ strongly
    // whatever the instrument colour.
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colour (0xff336699).contrasting (1.0f));
}

TEST (PlayerGUI, LayoutEdgeCases)
{
    const auto red = windowtest::solidImage (4, 4, juce::Colours::red);
    const auto blue = windowtest::solidImage (4, 4, juce::Colours::blue);
    const auto strip = windowtest::stripImage (8, 8, 4, true);

    struct Row
    {
        const char* label;
        std::string layout;
        juce::uint32 colour;
        std::function<void (PlayerRig&)> check;
    };
    // Each row builds one layout, with an instrument colour whose alpha is 0 so the menu colours
    // are left alone, and runs its own checks on the rig.
    const std::vector<Row> rows = {
        { "root in lower case", "<player width=\"300\" height=\"100\"/>", 0,
          [] (PlayerRig& r) { EXPECT_EQ (r.player.getBounds(), juce::Rectangle<int> (0, 0, 300, 100)); } },
        { "root in capitals", "<PLAYER width=\"301\" height=\"100\"/>", 0,
          [] (PlayerRig& r) { EXPECT_EQ (r.player.getWidth(), 301); } },
        { "root in mixed case", "<pLaYeR width=\"302\" height=\"100\"/>", 0,
          [] (PlayerRig& r) { EXPECT_EQ (r.player.getWidth(), 302); } },
        { "a root without a size makes 600 x 250", "<Player/>", 0,
          [] (PlayerRig& r) { EXPECT_EQ (r.player.getBounds(), juce::Rectangle<int> (0, 0, 600, 250)); } },
        { "the root's website", "<Player website=\"https://example.org/\"/>", 0,
          [] (PlayerRig& r) { EXPECT_EQ (r.player.website, "https://example.org/"); } },
        { "widget tags in any case", "<Player><LABEL/><Keyboard/><KNOB/><combo/><BUTTON/><Fader/><METER/><Vu/></Player>", 0,
          [] (PlayerRig& r) {
              EXPECT_EQ (r.player.labels.size(), 1);
              EXPECT_EQ (r.player.keyboards.size(), 1);
              EXPECT_EQ (r.player.knobs.size(), 1);
              EXPECT_EQ (r.player.comboBoxes.size(), 1);
              EXPECT_EQ (r.player.buttons.size(), 1);
              EXPECT_EQ (r.player.faders.size(), 1);
              EXPECT_EQ (r.player.meters.size(), 2);
              EXPECT_NE (dynamic_cast<RVUMeter*> (r.player.meters[1]), nullptr);
          } },
        { "every widget without a size is 50 x 50",
          "<Player><Label/><keyboard/><knob/><knob 1=\"3\"/><Combo/><Button/><Button 1=\"0\"/><fader/><meter/><vu/></Player>", 0,
          [] (PlayerRig& r) {
              // Ten elements give ten children. knob 1="3" and Button 1="0" name images the layout
              // lacks, and still get 50 x 50.
              ASSERT_EQ (r.player.getNumChildComponents(), 10);
              for (auto* widget : r.player.getChildren())
                  EXPECT_EQ (widget->getBounds(), juce::Rectangle<int> (0, 0, 50, 50)) << typeid (*widget).name();
          } },
        { "a filmstrip knob's frame count shrinks it to one frame",
          "<Player>" + imagesOf ({ { "1", strip } }) + "<knob 1=\"1\" 11=\"4\"/></Player>", 0,
          [] (PlayerRig& r) { EXPECT_EQ (r.only().getBounds(), juce::Rectangle<int> (0, 0, 8, 8)); } },
        { "a knob without 1 is a plain slider", "<Player><knob/></Player>", 0,
          [] (PlayerRig& r) {
              EXPECT_EQ (dynamic_cast<CKnob*> (&r.only()), nullptr);
              EXPECT_FALSE (r.only().getProperties().contains ("1"));
          } },
        { "a knob of -1 is a plain slider", "<Player><knob 1=\"-1\"/></Player>", 0,
          [] (PlayerRig& r) { EXPECT_EQ (dynamic_cast<CKnob*> (&r.only()), nullptr); } },
        { "a button without 1 is a text button showing 8", "<Player><Button 8=\"Go\"/></Player>", 0,
          [] (PlayerRig& r) {
              auto* button = dynamic_cast<juce::TextButton*> (&r.only());
              ASSERT_NE (button, nullptr);
              EXPECT_EQ (button->getButtonText(), "Go");
              EXPECT_FALSE (button->getProperties().contains ("1"));
          } },
        { "a button naming no image shows the built-in two states", "<Player><Button 1=\"7\" 2=\"9\"/></Player>", 0,
          [] (PlayerRig& r) {
              auto* button = dynamic_cast<juce::ImageButton*> (&r.only());
              ASSERT_NE (button, nullptr);
              EXPECT_EQ (button->getNormalImage().getPixelAt (8, 8), defaultButtonImage().getPixelAt (8, 8));
              EXPECT_EQ (static_cast<int> (button->getProperties()["1"]), 7);
              EXPECT_EQ (static_cast<int> (button->getProperties()["2"]), 9);
          } },
        { "a button's image: left half normal, right half pressed",
          "<Player>" + imagesOf ({ { "2", [&] { auto i = windowtest::solidImage (10, 4, juce::Colours::red); i.clear ({ 5, 0, 5, 4 }, juce::Colours::blue); return i; }() } })
              + "<Button 1=\"2\"/></Player>", 0,
          [] (PlayerRig& r) {
              auto* button = dynamic_cast<juce::ImageButton*> (&r.only());
              ASSERT_NE (button, nullptr);
              EXPECT_EQ (button->getNormalImage().getWidth(), 5);
              EXPECT_EQ (button->getNormalImage().getPixelAt (2, 2).getARGB(), 0xffff0000u);
              EXPECT_EQ (button->getDownImage().getPixelAt (2, 2).getARGB(), 0xff0000ffu);
              EXPECT_EQ (button->getOverImage().getPixelAt (2, 2).getARGB(), 0xffff0000u) << "no hover image of its own";
          } },
        { "two images of one index: the first is drawn, both stay",
          "<Player>" + imagesOf ({ { "5", red }, { "5", blue } }) + "<meter 1=\"5\"/></Player>", 0,
          [] (PlayerRig& r) {
              EXPECT_EQ (r.player.images.size(), 2);
              EXPECT_EQ (r.player.meters[0]->image.getPixelAt (0, 0).getARGB(), 0xffff0000u);
              EXPECT_EQ (r.player.getImageByIndex (5).getPixelAt (0, 0).getARGB(), 0xffff0000u);
          } },
        { "an images element after the widget: the widget finds none",
          "<Player><Button 1=\"3\"/><knob 1=\"3\"/>" + imagesOf ({ { "3", red } }) + "</Player>", 0,
          [] (PlayerRig& r) {
              // Images are looked up while each widget is built, so an Images element later in the
              // document is not known yet. The button falls back to the built-in image, and the
              // knob is a CKnob with no strip.
              auto* button = dynamic_cast<juce::ImageButton*> (r.player.buttons[0]);
              ASSERT_NE (button, nullptr);
              EXPECT_EQ (button->getNormalImage().getPixelAt (8, 8), defaultButtonImage().getPixelAt (8, 8));
              auto* knob = dynamic_cast<CKnob*> (r.player.knobs[0]);
              ASSERT_NE (knob, nullptr);
              EXPECT_FALSE (knob->filmstrip.isValid());
          } },
        { "an image no widget names is gone after the build",
          "<Player>" + imagesOf ({ { "1", red }, { "2", blue } }) + "<fader 1=\"2\"/><Label 1=\"1\"/></Player>", 0,
          [] (PlayerRig& r) {
              // Image 2 stays because the fader names it; image 1, named only by the Label's "1",
              // is gone, so a label's "1" does not keep an image.
              ASSERT_EQ (r.player.images.size(), 1);
              EXPECT_FALSE (r.player.getImageByIndex (1).isValid());
              EXPECT_TRUE (r.player.getImageByIndex (2).isValid());
              EXPECT_EQ (r.player.faders[0]->thumbImage.getPixelAt (0, 0).getARGB(), 0xff0000ffu);
          } },
        { "image names are read as integers; a name without digits is 0",
          "<Player>" + imagesOf ({ { "007", red }, { "x", blue } }) + "<meter 1=\"7\"/><meter 1=\"0\"/></Player>", 0,
          [] (PlayerRig& r) {
              // Worked example: "007" reads as 7 and "x" as 0, so meter 7 gets red and meter 0
              // gets blue, while the path property keeps the text "007".
              EXPECT_EQ (r.player.meters[0]->image.getPixelAt (0, 0).getARGB(), 0xffff0000u);
              EXPECT_EQ (r.player.meters[1]->image.getPixelAt (0, 0).getARGB(), 0xff0000ffu);
              EXPECT_EQ (r.player.images[0].getProperties()->getWithDefault ("path", {}).toString(), "007");
          } },
        { "an image that does not decode is skipped", "<Player><images><4>12.AAAAAAAAAAAAAAAA</4></images><vu 1=\"4\"/></Player>", 0,
          [] (PlayerRig& r) {
              // The undecodable image never enters images, and the vu falls back to the built-in
              // VU strip, 6000 pixels tall.
              EXPECT_TRUE (r.player.images.isEmpty());
              EXPECT_EQ (r.player.meters[0]->image.getHeight(), 6000) << "the built-in VU strip";
          } },
        { "an instrument colour of alpha 0 leaves the menu colours", "<Player/>", 0x00ff0000,
          [] (PlayerRig&) {
              // The highlight is still the one the row loop set before building, so alpha 0 left
              // the menu colours alone.
              EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(),
                         0xff010203u);
          } },
        { "two keyboards show one note state",
          "<Player><keyboard 4=\"60,72\" width=\"140\" height=\"40\" 16797800=\"ffff0000\"/>"
          "<keyboard 4=\"60,72\" y=\"50\" width=\"140\" height=\"40\" 16797800=\"ffff0000\" 2=\"2\"/></Player>", 0,
          [] (PlayerRig& r) {
              ASSERT_EQ (r.player.keyboards.size(), 2);
              // Both keyboards read the player's one keyboardState, so a note on channel 2 shows
              // on both, though only the second has "2"="2". The probe (4, 35) lies on key 60, the
              // first key of both 60 to 72 ranges.
              r.player.keyboardState.noteOn (2, 60, 1.0f);
              for (auto* keyboard : r.player.keyboards)
                  EXPECT_EQ (windowtest::snapshot (*keyboard).getPixelAt (4, 35).getARGB(), 0xffff0000u) << "key 60 down";
              // Channel 0 turns off the notes on every channel in the framework's keyboard state.
              r.player.keyboardState.allNotesOff (0);
              for (auto* keyboard : r.player.keyboards)
                  EXPECT_NE (windowtest::snapshot (*keyboard).getPixelAt (4, 35).getARGB(), 0xffff0000u) << "key 60 up";
          } },
        { "a knob naming no image has no strip, paints its fill and keeps its index",
          "<Player><knob 1=\"9\" x=\"10\" y=\"10\" width=\"20\" height=\"20\"/></Player>", 0,
          [] (PlayerRig& r) {
              auto* knob = dynamic_cast<CKnob*> (&r.only());
              ASSERT_NE (knob, nullptr);
              EXPECT_FALSE (knob->filmstrip.isValid());
              EXPECT_EQ (knob->getBounds(), juce::Rectangle<int> (10, 10, 20, 20));
              EXPECT_EQ (static_cast<int> (knob->getProperties()["1"]), 9);
              // The knob's centre pixel is the light-grey fill that a knob with no strip paints.
              EXPECT_EQ (windowtest::snapshot (*knob).getPixelAt (10, 10).getARGB(), 0xffd3d3d3u);
          } },
        { "a frame count shrinks a knob without strip to nothing", "<Player><knob 1=\"9\" 11=\"3\"/></Player>", 0,
          [] (PlayerRig& r) { EXPECT_TRUE (r.only().getBounds().isEmpty()); } },
        { "elements inside widgets and unknown tags are ignored",
          "<Player><Label><knob/></Label><slider/><images2/></Player>", 0,
          [] (PlayerRig& r) { EXPECT_EQ (r.player.getNumChildComponents(), 1); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        // Each row starts from a known highlight, 0xff010203, so the alpha-0 row can show the
        // build did not touch it.
        juce::LookAndFeel::getDefaultLookAndFeel().setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff010203));
        PlayerRig rig;
        rig.build (row.layout, {}, row.colour);
        // The streamed text is built only when the assertion fails, so front() is reached only
        // when there is a message.
        ASSERT_TRUE (rig.messages.empty()) << rig.messages.front();
        row.check (rig);
    }
}

TEST (PlayerGUI, MessageBoxesAndWhatAFailedBuildLeaves)
{
    // Thirty thousand unclosed a elements nest far past the 64 levels the expected message names.
    const std::string deep = [] {
        std::string text;
        for (int i = 0; i < 30000; ++i)
            text += "<a>";
        return text;
    }();
    // The expected wording for these two texts comes from juce::XmlDocument parsing the same
    // input, so it follows the framework's own error text.
    juce::XmlDocument badAttribute (juce::String ("<player><label x></label></player>"));
    badAttribute.getDocumentElement();
    juce::XmlDocument empty (juce::String {});
    empty.getDocumentElement();

    struct Row
    {
        const char* label;
        std::string layout;
        juce::String message;
    };
    const std::vector<Row> rows = {
        { "the parser's own text", "<player><label x></label></player>",
          juce::String ("Layout XML Format Error: ") + badAttribute.getLastParseError() },
        { "an empty layout", "", juce::String ("Layout XML Format Error: ") + empty.getLastParseError() },
        { "text that is no XML: a fixed text", "hello", juce::String ("Layout XML Format Error: ") + layout::noDocumentMessage },
        { "thirty thousand levels", "<player>" + deep, "Layout XML Format Error: The player layout nests its elements more than 64 levels deep." },
        { "a root that is no player", "<layout width=\"10\"><knob/></layout>", "Tolvek Sampler Player: No Player Node found" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        PlayerRig rig;
        // Each row first builds a good layout (a knob, a meter naming image 1, a size, a website
        // and a green highlight), so the bad build has something to clear or keep.
        rig.build ("<Player width=\"300\" height=\"200\" website=\"w\"><knob/>" + imagesOf ({ { "1", juce::Image (juce::Image::ARGB, 2, 2, true) } })
                       + "<meter 1=\"1\"/></Player>",
                   {}, 0xff00ff00);
        ASSERT_EQ (rig.player.getNumChildComponents(), 2);
        ASSERT_EQ (rig.player.images.size(), 1);

        // The failing build brings a new 3 x 3 red background and a blue colour. The checks show
        // it clears widgets and images, takes the new background, and keeps the earlier size,
        // website and menu colours.
        rig.build (row.layout, pngFile (windowtest::solidImage (3, 3, juce::Colours::red)), 0xff0000ff);
        ASSERT_EQ (rig.messages.size(), 1u);
        EXPECT_EQ (rig.messages[0], row.message);
        EXPECT_EQ (rig.player.getNumChildComponents(), 0);
        EXPECT_TRUE (rig.player.knobs.isEmpty());
        EXPECT_TRUE (rig.player.meters.isEmpty());
        EXPECT_TRUE (rig.player.images.isEmpty());
        EXPECT_EQ (rig.player.background.getWidth(), 3) << "the new background";
        EXPECT_EQ (rig.player.getBounds(), juce::Rectangle<int> (0, 0, 300, 200)) << "the size stays";
        EXPECT_EQ (rig.player.website, "w");
        EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(),
                   0xff00ff00u) << "the menu colours stay";
        // Red at the centre of the 300 x 200 player shows the new 3 x 3 background is drawn across
        // the player, not only in its top-left corner.
        EXPECT_EQ (windowtest::snapshot (rig.player).getPixelAt (150, 100).getARGB(), 0xffff0000u) << "the background shows";
    }
}

TEST (PlayerGUI, TheBoxIsTheFrameworksAsynchronousOne)
{
    OSTREL_REQUIRE_DISPLAY();
    CPlayerGUI player (nullptr, nullptr);
    // A root named layout is not a player, so this build raises the no-player box.
    player.buildLayout (CPlayerSource { "<layout/>" });

    // The call has returned with the box up: no modal loop ran inside it.
    auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), CPlayerGUI::noPlayerTitle);
    EXPECT_EQ (box->getNumButtons(), 1);
    // Closes the box by hand; the dispatch loop then lets the framework delete it, after which no
    // component is modal.
    box->exitModalState (0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);   // the box deletes itself
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST (PlayerGUI, WidgetEventsReachTheListener)
{
    PlayerRig rig;
    rig.build (playerLayout ("<knob/><Button 8=\"b\"/><Combo 2=\"1\"/><fader/><keyboard 2=\"5\"/>"));
    auto& player = rig.player;
    // Drops events the build itself raised, so the list starts with the knob.
    rig.listener.take();

    player.knobs[0]->setValue (0.25, juce::sendNotificationSync);
    player.buttons[0]->setState (juce::Button::buttonDown);
    player.comboBoxes[0]->setSelectedId (2, juce::sendNotificationSync);
    // The fader's second argument reaches the listener as isFinal: false for the first call, true
    // for the second.
    player.faders[0]->setValue (0.5f, false, true);
    player.faders[0]->setValue (0.75f, true, true);
    player.keyboardState.noteOn (5, 60, 0.5f);
    player.keyboardState.noteOff (5, 60, 0.0f);
    // The processor feeds host notes from the audio thread: they arrive there.
    std::thread audio ([&player] { player.keyboardState.noteOn (1, 61, 1.0f); });
    // The note-on from the other thread is recorded with that thread's id, once the thread has
    // been joined.
    audio.join();
    player.keyboardState.allNotesOff (0);

    const auto events = rig.listener.take();
    // ASSERT_GE rather than an exact count, since allNotesOff may add events after the eight
    // checked here.
    ASSERT_GE (events.size(), 8u);
    EXPECT_EQ (events[0].kind, "knob");
    EXPECT_EQ (events[0].widget, player.knobs[0]);
    EXPECT_EQ (events[1].kind, "state");
    EXPECT_EQ (events[1].widget, player.buttons[0]);
    EXPECT_EQ (events[2].kind, "combo");
    EXPECT_EQ (events[2].widget, player.comboBoxes[0]);
    EXPECT_EQ (events[3].kind, "fader");
    EXPECT_FALSE (events[3].isFinal);
    EXPECT_EQ (events[4].kind, "fader");
    EXPECT_TRUE (events[4].isFinal);
    EXPECT_EQ (events[5].kind, "note on");
    EXPECT_EQ (events[5].channel, 5);
    EXPECT_EQ (events[5].note, 60);
    EXPECT_FLOAT_EQ (events[5].velocity, 0.5f);
    EXPECT_EQ (events[6].kind, "note off");
    EXPECT_EQ (events[7].kind, "note on");
    EXPECT_EQ (events[7].note, 61);
    // The listener runs on the thread that changed the keyboard state; nothing moves the call to
    // the test thread.
    EXPECT_NE (events[7].thread, std::this_thread::get_id());
}

TEST (PlayerGUI, ClicksOnLabelsAndButtonsReachTheListener)
{
    OSTREL_REQUIRE_DISPLAY();
    PlayerRig rig;
    rig.build ("<Player width=\"200\" height=\"100\"><Label x=\"0\" y=\"0\" width=\"100\" height=\"50\" 8=\"name\"/>"
               "<Button x=\"100\" y=\"50\" width=\"100\" height=\"50\" 8=\"b\"/></Player>");
    auto& player = rig.player;
    // The player needs a desktop peer before mouse events can be fed to it and passed on to its
    // children.
    player.addToDesktop (0);
    player.setVisible (true);
    auto* peer = player.getPeer();
    ASSERT_NE (peer, nullptr);

    // Each mouse event is 20 ms after the last, so the second click on the label comes 40 ms after
    // the first and counts as a double click.
    auto time = juce::Time::getMillisecondCounter();
    auto click = [&] (juce::Point<float> at)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 20);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 20);
    };
    rig.listener.take();
    click ({ 20.0f, 20.0f });
    click ({ 20.0f, 20.0f });
    click ({ 150.0f, 75.0f });
    player.removeFromDesktop();

    std::vector<std::string> kinds;
    // Button state events are dropped, since hover and press give a number of them the test does
    // not fix; the rest are tagged by the widget that sent them.
    for (const auto& event : rig.listener.take())
        if (event.kind != "state")
            kinds.push_back (event.kind + (event.widget == player.labels[0] ? " (label)" : event.widget == player.buttons[0] ? " (button)" : ""));
    // A double click on the label gives two downs and then the double; one click on the button
    // gives one click.
    const std::vector<std::string> expected { "label down (label)", "label down (label)", "label double (label)", "click (button)" };
    EXPECT_EQ (kinds, expected);
}

TEST (PlayerGUI, WorksWithoutAListener)
{
    // false builds the rig without a listener, so the player must drop every widget event and must
    // not fail.
    PlayerRig rig (false);
    rig.build (playerLayout ("<knob/><Button/><Combo 2=\"1\"/><fader/><keyboard/><Label/>"));
    auto& player = rig.player;
    ASSERT_EQ (player.getNumChildComponents(), 6);
    // Without a listener the fader gets no delegate.
    EXPECT_EQ (player.faders[0]->delegate, nullptr);
    player.knobs[0]->setValue (0.25, juce::sendNotificationSync);
    player.buttons[0]->setState (juce::Button::buttonDown);
    player.comboBoxes[0]->setSelectedId (2, juce::sendNotificationSync);
    player.faders[0]->setValue (0.5f, true, true);
    player.keyboardState.noteOn (1, 60, 0.5f);
    player.keyboardState.allNotesOff (0);
    EXPECT_TRUE (rig.listener.take().empty());
}

TEST (PlayerGUI, BackgroundAndFill)
{
    // Left half transparent: the instrument colour shows through there.
    auto halfClear = windowtest::solidImage (10, 10, juce::Colour (0xff102030));
    halfClear.clear ({ 0, 0, 5, 10 }, juce::Colours::transparentBlack);

    struct Row
    {
        const char* label;
        std::vector<uint8_t> background;
        juce::uint32 colour;
        juce::uint32 left, right;   // pixels at (10, 25) and (90, 25) of a 100 x 50 player
    };
    // Worked example: the 10 x 10 image stretched to 100 x 50 maps (10, 25) to source x 1, in the
    // cleared half, so the instrument colour shows there. It maps (90, 25) to source x 9, which is
    // opaque 0xff102030. A background that fails to decode, is too large or is cut short leaves
    // only the fill.
    const std::vector<Row> rows = {
        { "the instrument's background, stretched over the fill", pngFile (halfClear), 0xffaa0000, 0xffaa0000, 0xff102030 },
        { "a background that does not decode: the fill alone", bytesOf ("no image"), 0xff00aa00, 0xff00aa00, 0xff00aa00 },
        { "a background declaring 16000 x 16000: the fill alone", pngDeclaring (16000, 16000), 0xff0000aa, 0xff0000aa, 0xff0000aa },
        { "a background cut short: the fill alone", pngDeclaring (100, 100), 0xff0000bb, 0xff0000bb, 0xff0000bb },
    };
    for (const auto& row : rows)
    {
        PlayerRig rig;
        rig.build ("<Player width=\"100\" height=\"50\"/>", row.background, row.colour);
        // The player is opaque in every row, even when no background decodes, since the fill
        // covers every pixel.
        EXPECT_TRUE (rig.player.isOpaque()) << row.label;
        const auto picture = windowtest::snapshot (rig.player);
        EXPECT_EQ (picture.getPixelAt (10, 25).getARGB(), row.left) << row.label;
        EXPECT_EQ (picture.getPixelAt (90, 25).getARGB(), row.right) << row.label;
    }

    // No background file: the built-in one; before any build, light grey.
    PlayerRig rig;
    // Before any build the player has no size, so its snapshot is empty.
    EXPECT_EQ (windowtest::snapshot (rig.player).getWidth(), 0);
    rig.player.setSize (10, 10);
    // Sized but never built, the player paints light grey.
    EXPECT_EQ (windowtest::snapshot (rig.player).getPixelAt (5, 5).getARGB(), 0xffd3d3d3u);
    // A build with no background file draws the built-in background.
    rig.build ("<Player width=\"593\" height=\"242\"/>");
    EXPECT_EQ (windowtest::snapshot (rig.player).getPixelAt (300, 20), defaultBackgroundImage().getPixelAt (300, 20));
}

TEST (PlayerGUI, BuiltInImagesAreDecodedOncePerBuildAndShared)
{
    PlayerRig rig;
    rig.build (playerLayout ("<vu/><vu/><vu/><vu/><vu/><vu/><vu/><vu/><fader/><fader/><meter/><meter/>"));
    const auto& meters = rig.player.meters;
    // 8 vu elements and 2 meter elements make 10 meters; the two faders are kept apart, in faders.
    ASSERT_EQ (meters.size(), 10);
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ (meters[i]->image.getPixelData(), meters[0]->image.getPixelData()) << "VU meter " << i;
    EXPECT_EQ (meters[9]->image.getPixelData(), meters[8]->image.getPixelData());
    EXPECT_EQ (rig.player.faders[1]->thumbImage.getPixelData(), rig.player.faders[0]->thumbImage.getPixelData());

    // The widgets hold the pixels; the player keeps no copy of its own.
    EXPECT_EQ (meters[0]->image.getReferenceCount(), 8);
}

TEST (PlayerGUI, CapsOnWidgetsAndImages)
{
    std::string widgets;
    // Fifty labels past the cap; only the first maxWidgetsPerLayout become children.
    for (int i = 0; i < wlimits::maxWidgetsPerLayout + 50; ++i)
        widgets += "<Label/>";
    PlayerRig many;
    many.build (playerLayout (widgets));
    EXPECT_EQ (many.player.getNumChildComponents(), wlimits::maxWidgetsPerLayout);

    // More images than a layout keeps, each named by a knob: the first ones stay.
    std::vector<std::pair<std::string, juce::Image>> images;
    std::string knobs;
    // Each knob names its own image, so no image is dropped for being unused, and the cap alone
    // decides which images stay.
    for (int i = 0; i < wlimits::maxImagesPerLayout + 10; ++i)
    {
        images.emplace_back (std::to_string (i), windowtest::solidImage (1, 1, juce::Colours::red));
        knobs += "<knob 1=\"" + std::to_string (i) + "\"/>";
    }
    PlayerRig named;
    named.build (playerLayout (imagesOf (images) + knobs));
    EXPECT_EQ (named.player.images.size(), wlimits::maxImagesPerLayout);
    // Indices start at 0, so maxImagesPerLayout - 1 is the last image kept and maxImagesPerLayout
    // is the first dropped.
    EXPECT_TRUE (named.player.getImageByIndex (wlimits::maxImagesPerLayout - 1).isValid());
    EXPECT_FALSE (named.player.getImageByIndex (wlimits::maxImagesPerLayout).isValid());
}

TEST (PlayerGUI, BuildsFromTheEngine)
{
    TempFolder folder;
    auto file = playableFile();
    // The background colour, background image and layout are written into the instrument file,
    // then read back through MInstrument.
    file.settings.u32 (instrumentField::backgroundColour, 0xff112233);
    file.image = pngFile (windowtest::solidImage (10, 10, juce::Colour (0xff445566)));
    file.layout = ZubText ("<player width=\"100\" height=\"50\" website=\"site\"><knob/><meter/></player>");
    file.write (folder.file ("a.zub"));

    MInstrument engine;
    ASSERT_TRUE (engine.loadFromFile (folder.file ("a.zub")));
    CPlayerGUI player (&engine, nullptr);
    // With no source given, buildLayout reads the layout, background and colour from the engine.
    player.buildLayout();
    EXPECT_EQ (player.getBounds(), juce::Rectangle<int> (0, 0, 100, 50));
    EXPECT_EQ (player.getNumChildComponents(), 2);
    EXPECT_EQ (player.website, "site");
    EXPECT_EQ (player.instrumentColour.getARGB(), 0xff112233u);
    // A pixel at (50, 40) shows the file's background image stretched over the 100 x 50 player.
    EXPECT_EQ (windowtest::snapshot (player).getPixelAt (50, 40).getARGB(), 0xff445566u);

    // A new instrument carries the built-in layout.
    MInstrument fresh;
    // A fresh MInstrument gives the built-in layout: 12 widgets and 593 wide.
    CPlayerGUI builtIn (&fresh, nullptr);
    builtIn.buildLayout();
    EXPECT_EQ (builtIn.getNumChildComponents(), 12);
    EXPECT_EQ (builtIn.getWidth(), 593);

    // Without an engine there is nothing to build from.
    CPlayerGUI none (nullptr, nullptr);
    none.buildLayout();
    EXPECT_EQ (none.getNumChildComponents(), 0);
}
} // namespace
