// SPDX-License-Identifier: GPL-3.0-or-later
// Layout attributes: the readers, the colour ids and their attribute names, the
// combo-box item lists, and the appliers' rules as a player built from a
// one-widget layout shows them.
#include "window/CPlayerGUI.h"
#include "window/DefaultImages.h"
#include "window/LayoutAttributes.h"
#include "tests/window/PlayerRig.h"
#include "tests/window/WindowTestSupport.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
std::unique_ptr<juce::XmlElement> element (const std::string& xml)
{
    auto parsed = juce::parseXML (juce::String (xml));
    if (parsed == nullptr)
        throw std::runtime_error ("test layout does not parse: " + xml);
    return parsed;
}

// Checks readInteger on text. It accepts leading whitespace and one sign, then reads digits up to
// the first non-digit. Text without leading digits gives 0, and values beyond the int range
// saturate at its limits. For example, "12abc" stops at 'a' and gives 12, " 3.9" stops at the full
// stop and gives 3, and "1e3" gives 1 because no exponent is read.
TEST (LayoutReaders, Integers)
{
    struct Row
    {
        const char* text;
        int expected;
    };
    // Each row pairs an attribute text with the int that readInteger must return. The "0x1F" row
    // shows that only decimal digits are read, so it stops after the 0 and gives 0.
    const std::vector<Row> rows = {
        { "42", 42 },
        { "  42", 42 },
        { "\t\n-7", -7 },
        { "+9", 9 },
        { "12abc", 12 },
        { " 3.9", 3 },
        { "007", 7 },
        { "1e3", 1 },
        { "abc", 0 },
        { "", 0 },
        { "-", 0 },
        { "+ 5", 0 },          // a blank after the sign ends the number before its digits
        { "0x1F", 0 },
        { "2147483647", std::numeric_limits<int>::max() },
        { "-2147483648", std::numeric_limits<int>::min() },
        { "2147483648", std::numeric_limits<int>::max() },
        { "99999999999", std::numeric_limits<int>::max() },   // once wrapped round to 1215752191
        { "-99999999999", std::numeric_limits<int>::min() },
        { "123456789012345678901234567890", std::numeric_limits<int>::max() },
    };
    // The row text is streamed after a failing expectation so the report names the row that broke.
    for (const auto& row : rows)
        EXPECT_EQ (layout::readInteger (juce::String (row.text)), row.expected) << '"' << row.text << '"';

    // The element overload separates two cases. An absent attribute returns the caller's default.
    // A present one is parsed as text, so an empty value gives 0 rather than the default.
    const auto e = element (R"(<w a="5" b=""/>)");
    EXPECT_EQ (layout::readInteger (*e, "a", -1), 5);
    EXPECT_EQ (layout::readInteger (*e, "b", -1), 0) << "present but empty reads as 0, not the default";
    EXPECT_EQ (layout::readInteger (*e, "c", -1), -1) << "absent gives the default";
    EXPECT_EQ (layout::readInteger (*e, "A", -1), -1) << "names match exactly, case included";
}

// Checks readReal, readBoolean and readText against one element that holds every case as a
// separate attribute, with several attributes left absent on purpose.
TEST (LayoutReaders, RealsBooleansAndTexts)
{
    const auto e = element (R"(<w r="1.5" n="nan" i="inf" m="-inf" big="1e999" junk="abc")"
                            R"( t1="yes" t2="True" t3="1" t4=" y" t5="t" t6="Yes")"
                            R"( f1="on" f2="false" f3="2" f4="" f5="no" s="text"/>)");
    // readReal accepts "nan", "inf" and "-inf" as written and lets an out-of-range exponent become
    // non-finite. Callers that need a finite number must test for it themselves, as the
    // font-height rows in the appliers test show.
    EXPECT_DOUBLE_EQ (layout::readReal (*e, "r", 12.0), 1.5);
    EXPECT_TRUE (std::isnan (layout::readReal (*e, "n", 12.0)));
    EXPECT_EQ (layout::readReal (*e, "i", 12.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ (layout::readReal (*e, "m", 12.0), -std::numeric_limits<double>::infinity());
    EXPECT_FALSE (std::isfinite (layout::readReal (*e, "big", 12.0)));
    // Text with no number reads as 0.0. Only an absent attribute gives the default of 12.
    EXPECT_DOUBLE_EQ (layout::readReal (*e, "junk", 12.0), 0.0);
    EXPECT_DOUBLE_EQ (layout::readReal (*e, "absent", 12.0), 12.0);

    // Every true row begins, after any leading blank, with y, t or 1 in either case. Every false
    // row begins with some other character or is empty or absent, so "on" and "2" are false.
    for (const char* name : { "t1", "t2", "t3", "t4", "t5", "t6" })
        EXPECT_TRUE (layout::readBoolean (*e, name)) << name;
    for (const char* name : { "f1", "f2", "f3", "f4", "f5", "absent" })
        EXPECT_FALSE (layout::readBoolean (*e, name)) << name;

    // readText returns the raw value. Its default applies only when the attribute is missing, so a
    // present empty value stays empty.
    EXPECT_EQ (layout::readText (*e, "s"), "text");
    EXPECT_EQ (layout::readText (*e, "absent", "-1"), "-1");
    EXPECT_EQ (layout::readText (*e, "f4", "-1"), "") << "present and empty is not absent";
}

// Checks readHexColour. It takes hexadecimal digits from anywhere in the text, skips every other
// character and keeps the last eight digits as ARGB. Six digits therefore leave the alpha byte at
// 0, and a "0x" prefix adds only its 0 digit, which drops out once eight digits follow.
TEST (LayoutReaders, HexadecimalColours)
{
    struct Row
    {
        const char* text;
        juce::uint32 expected;
    };
    // Text with no hexadecimal digits, whether empty or not, gives 0, which is fully transparent
    // black.
    const std::vector<Row> rows = {
        { "ff0000", 0x00ff0000 },          // six digits: alpha 0
        { "ffff0000", 0xffff0000 },
        { "FFFF0000", 0xffff0000 },
        { "#ff00ff00", 0xff00ff00 },
        { "#FF00FF00", 0xff00ff00 },
        { "0xff0000ff", 0xff0000ff },
        { "0X80112233", 0x80112233 },      // the leading 0 falls out with the ninth digit
        { "123456789", 0x23456789 },       // the last eight digits count
        { "ff 00 ff 00", 0xff00ff00 },     // other characters are skipped
        { "7fdadadc", 0x7fdadadc },
        { "", 0 },
        { "zz", 0 },
    };
    for (const auto& row : rows)
        EXPECT_EQ (layout::readHexColour (juce::String (row.text)), row.expected) << '"' << row.text << '"';
}

// Checks four things. layoutColourIds must list fifteen colour ids in a fixed order. Each id must
// equal the framework's enum value for that role. colourAttributeName must map each id to the
// attribute name the layout uses. Finally, one value per attribute is round-tripped through
// applyColours.
TEST (LayoutColourIds, FifteenIdsInOrderWithTheirAttributeNames)
{
    struct Row
    {
        int id;
        int frameworkId;
        const char* attribute;
    };
    // Row order matters: position i must match the i-th entry of layoutColourIds, not just appear
    // somewhere in it.
    const std::vector<Row> rows = {
        { 0x1001312, juce::Slider::rotarySliderOutlineColourId, "16782198" },
        { 0x1001311, juce::Slider::rotarySliderFillColourId, "16782197" },
        { 0x1000100, juce::TextButton::buttonColourId, "16777572" },
        { 0x1000101, juce::TextButton::buttonOnColourId, "16777573" },
        { 0x1000281, juce::Label::textColourId, "16777957" },
        { 0x1005000, juce::MidiKeyboardComponent::whiteNoteColourId, "16797796" },
        { 0x1005001, juce::MidiKeyboardComponent::blackNoteColourId, "16797797" },
        { 0x1005003, juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, "16797799" },
        { 0x1005004, juce::MidiKeyboardComponent::keyDownOverlayColourId, "16797800" },
        { 0x1005002, juce::MidiKeyboardComponent::keySeparatorLineColourId, "16797798" },
        { 0x1000a00, juce::ComboBox::textColourId, "16779876" },
        { 0x1000c00, juce::ComboBox::outlineColourId, "16780388" },
        { 0x1000d00, juce::ComboBox::buttonColourId, "16780644" },
        { 0x1000e00, juce::ComboBox::arrowColourId, "16780900" },
        { 0x1000b00, juce::ComboBox::backgroundColourId, "16780132" },
    };
    const auto& ids = layout::layoutColourIds();
    // ASSERT stops the test here if the count differs, because the loop below indexes ids by row
    // position.
    ASSERT_EQ (ids.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ (ids[i], rows[i].id) << "position " << i + 1;
        // Comparing the literal id with the framework constant makes any change in the framework's
        // enum values fail here. Without this check, such a change would silently alter which
        // colour an attribute sets.
        EXPECT_EQ (rows[i].frameworkId, rows[i].id) << "position " << i + 1;
        EXPECT_EQ (layout::colourAttributeName (ids[i]), rows[i].attribute) << "position " << i + 1;
    }

    // Each attribute sets its colour on the widget and stores it as lower-case
    // hexadecimal without leading zeros.
    juce::String xml = "<w";
    // Each attribute gets a distinct value, 0x01020300 + i, written as "0x0" followed by
    // upper-case digits. Row 0 gives "0x01020300" and row 14 gives "0x0102030E". The extra zero
    // and the capitals check that reading accepts them and that the stored form is normalised.
    for (size_t i = 0; i < rows.size(); ++i)
        xml << " " << rows[i].attribute << "=\"0x0" << juce::String::toHexString (static_cast<int> (0x01020300 + i)).toUpperCase() << "\"";
    xml << "/>";
    const auto e = element (xml.toStdString());
    juce::Component widget;
    // applyColours runs on a plain Component, so colours are set whatever kind of widget receives
    // them.
    layout::applyColours (widget, *e);
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto argb = static_cast<juce::uint32> (0x01020300 + i);
        EXPECT_EQ (widget.findColour (rows[i].id).getARGB(), argb) << rows[i].attribute;
        // The stored property is compared with toHexString of the same value, which is lower case
        // without leading zeros, for example "1020300" for row 0.
        EXPECT_EQ (widget.getProperties()[rows[i].attribute].toString(), juce::String::toHexString (static_cast<int> (argb)))
            << rows[i].attribute;
    }
}

// Checks CPlayerGUI::fillComboItems. The value of attribute "2" picks a fixed item list, and items
// are numbered from 1 in list order. Any value without a list leaves the box empty, including
// numbers just outside each listed range, a negative number and text.
TEST (LayoutComboLists, EveryControlFunctionGivesItsItems)
{
    const std::vector<const char*> divisions = {
        "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/2 Triplet (1/3)", "1/4 Triplet (1/6)",
        "1/8 Triplet (1/12)", "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)"
    };
    std::vector<const char*> pairs;
    // The names live in a static vector built once, so the const char* pointers pushed into pairs
    // stay valid for the whole test. Pointers into temporary strings would dangle.
    static const std::vector<std::string> pairNames = [] {
        std::vector<std::string> names;
        for (int i = 1; i <= 16; ++i)
            names.push_back (std::to_string (i));
        return names;
    }();
    for (const auto& name : pairNames)
        pairs.push_back (name.c_str());

    struct Row
    {
        const char* function;
        std::vector<const char*> items;
    };
    // Functions 200 and 201 share the divisions list. The rows 0, 8, 103 and 202 each sit just
    // past a listed range and must give no items.
    const std::vector<Row> rows = {
        { "1", { "Low", "Mid", "High" } },
        { "2", { "Normal", "Weak", "Strong" } },
        { "3", { "Poly", "Mono", "Legato" } },
        { "4", { "Triangle", "Sin", "Saw", "Square", "Exponent" } },
        { "5", { "None", "Pitch", "Expression", "Pan" } },
        { "6", { "None", "Mod Wheel", "After Touch", "Velocity" } },
        { "7", { "None", "Low Pass", "High Pass" } },
        { "100", { "Always", "Channel", "Note", "Controller", "Program", "Manual" } },
        { "101", { "Stack", "Round Robin", "Random Robin", "Total Random" } },
        { "102", pairs },
        { "200", divisions },
        { "201", divisions },
        { "0", {} },
        { "8", {} },
        { "103", {} },
        { "202", {} },
        { "-1", {} },
        { "http://example.com", {} },
    };
    for (const auto& row : rows)
    {
        // Each row builds a fresh element and box so that items from one row cannot carry into the
        // next.
        const auto e = element (std::string ("<Combo 2=\"") + row.function + "\"/>");
        juce::ComboBox box;
        CPlayerGUI::fillComboItems (box, *e);
        // ASSERT on the count guards the indexing into row.items below.
        ASSERT_EQ (box.getNumItems(), static_cast<int> (row.items.size())) << "function " << row.function;
        for (int i = 0; i < box.getNumItems(); ++i)
        {
            EXPECT_EQ (box.getItemText (i), row.items[static_cast<size_t> (i)]) << "function " << row.function;
            // Ids run 1, 2, 3 … because the framework's ComboBox reserves id 0 to mean no
            // selection.
            EXPECT_EQ (box.getItemId (i), i + 1) << "function " << row.function;
        }
    }
    // The combo box without "2" has no items and no binding.
    juce::ComboBox unbound;
    // A combo box without "2" gets no items and no "2" property.
    CPlayerGUI::fillComboItems (unbound, *element ("<Combo/>"));
    EXPECT_EQ (unbound.getNumItems(), 0);
    EXPECT_FALSE (unbound.getProperties().contains ("2"));
}

//==============================================================================
// The appliers' rules, each row a layout of one widget built into a player.

/** A player built from a layout of the given widgets. */
struct Built : windowtest::PlayerRig
{
    // Constructing a Built runs the whole player build through PlayerRig, so each row's check sees
    // the finished single widget.
    explicit Built (const std::string& widgets) : PlayerRig (false) { build (windowtest::playerLayout (widgets)); }

    // Returns the property set of the widget from only(). This is where the appliers record the
    // values they read, after any clamping or defaulting.
    const juce::NamedValueSet& properties() const { return only().getProperties(); }
};

// Each row is a one-widget layout built into its own player and checked by a lambda. Together the
// rows fix how each applier treats missing, empty, out-of-range and wrongly typed values, and
// which widget kinds each attribute reaches.
TEST (LayoutAppliers, EdgeCases)
{
    struct Row
    {
        const char* label;
        std::string widget;
        std::function<void (const Built&)> check;
    };
    const std::vector<Row> rows = {
        { "a label without 5 is justified top left", R"(<Label 8="x"/>)",
          [] (const Built& b) {
              // A label without 5 gets justification flags of 0, and 0 is also what it stores for
              // 5.
              EXPECT_EQ (dynamic_cast<juce::Label&> (b.only()).getJustificationType().getFlags(), 0);
              EXPECT_EQ (static_cast<int> (b.properties()["5"]), 0);
          } },
        { "a label with 5 = 36 is centred", R"(<Label 5="36"/>)",
          [] (const Built& b) {
              // The value of 5 is used as justification flags. 36 equals
              // juce::Justification::centred, which is horizontallyCentred (4) plus
              // verticallyCentred (32).
              EXPECT_EQ (dynamic_cast<juce::Label&> (b.only()).getJustificationType().getFlags(), juce::Justification::centred);
          } },
        { "only labels get the justification property", R"(<knob 5="36"/>)",
          [] (const Built& b) { EXPECT_FALSE (b.properties().contains ("5")); } },
        { "six hexadecimal digits set a transparent colour", R"(<Label 16777957="ff0000"/>)",
          [] (const Built& b) {
              // Six digits leave alpha at 0, so the colour is transparent. The stored text matches
              // the input because it has no leading zeros to drop.
              EXPECT_EQ (b.only().findColour (juce::Label::textColourId).getARGB(), 0x00ff0000u);
              EXPECT_EQ (b.properties()["16777957"].toString(), "ff0000");
          } },
        { "eight digits with # set the alpha; the property is lower case", R"(<Label 16777957="#FF00FF00"/>)",
          [] (const Built& b) {
              EXPECT_EQ (b.only().findColour (juce::Label::textColourId).getARGB(), 0xff00ff00u);
              EXPECT_EQ (b.properties()["16777957"].toString(), "ff00ff00");
          } },
        { "eight digits with 0x; leading zeros dropped from the property", R"(<Label 16777957="0X0000FF00"/>)",
          [] (const Built& b) {
              // "0X0000FF00" reads as 0x0000ff00. The stored text drops the four leading zeros and
              // becomes "ff00".
              EXPECT_EQ (b.only().findColour (juce::Label::textColourId).getARGB(), 0x0000ff00u);
              EXPECT_EQ (b.properties()["16777957"].toString(), "ff00");
          } },
        { "a colour of zero is stored as 0", R"(<Label 16777957="00000000"/>)",
          [] (const Built& b) { EXPECT_EQ (b.properties()["16777957"].toString(), "0"); } },
        { "colours apply whatever the widget's kind", R"(<meter 16777957="ff123456"/>)",
          [] (const Built& b) { EXPECT_EQ (b.only().findColour (juce::Label::textColourId).getARGB(), 0xff123456u); } },
        { "a keyboard's 4 sets its keys; 2 its channel", R"(<keyboard 4="36,95" 2="3"/>)",
          [] (const Built& b) {
              // Attribute 4 on a keyboard is split at the comma into the first and last key, and
              // the original text is stored unchanged.
              auto& keyboard = dynamic_cast<CPlayerKeyboard&> (b.only());
              EXPECT_EQ (keyboard.getRangeStart(), 36);
              EXPECT_EQ (keyboard.getRangeEnd(), 95);
              // Attribute 2 serves as both the keyboard's MIDI channel and its stored integer
              // binding.
              EXPECT_EQ (keyboard.getMidiChannel(), 3);
              EXPECT_EQ (b.properties()["4"].toString(), "36,95");
              EXPECT_EQ (static_cast<int> (b.properties()["2"]), 3);
          } },
        { "a keyboard bound to 0 plays on channel 1", R"(<keyboard 2="0"/>)",
          [] (const Built& b) { EXPECT_EQ (dynamic_cast<CPlayerKeyboard&> (b.only()).getMidiChannel(), 1); } },
        { "a keyboard without 2 plays on channel 1", R"(<keyboard/>)",
          [] (const Built& b) { EXPECT_EQ (dynamic_cast<CPlayerKeyboard&> (b.only()).getMidiChannel(), 1); } },
        { "a keyboard bound past 16 plays on channel 16", R"(<keyboard 2="99999999999"/>)",
          [] (const Built& b) { EXPECT_EQ (dynamic_cast<CPlayerKeyboard&> (b.only()).getMidiChannel(), 16); } },
        { "keyboard keys are limited to 0..127", R"(<keyboard 4="-5,300"/>)",
          [] (const Built& b) {
              // Keys are clamped to the MIDI note range, so -5 becomes 0 and 300 becomes 127.
              auto& keyboard = dynamic_cast<CPlayerKeyboard&> (b.only());
              EXPECT_EQ (keyboard.getRangeStart(), 0);
              EXPECT_EQ (keyboard.getRangeEnd(), 127);
          } },
        { "a meter's 4 sets its dB range", R"(<meter 4="-40,6"/>)",
          [] (const Built& b) {
              // Attribute 4 on a meter is read as two reals separated by a comma: the lowest and
              // highest dB values.
              auto& meter = dynamic_cast<RLevelMeter&> (b.only());
              EXPECT_FLOAT_EQ (meter.minimumDb, -40.0f);
              EXPECT_FLOAT_EQ (meter.maximumDb, 6.0f);
          } },
        { "a range without a comma has 0 for its top", R"(<vu 4="-12"/>)",
          [] (const Built& b) {
              // With no comma, the single number is the bottom of the range and the top defaults
              // to 0 dB.
              auto& meter = dynamic_cast<RLevelMeter&> (b.only());
              EXPECT_FLOAT_EQ (meter.minimumDb, -12.0f);
              EXPECT_FLOAT_EQ (meter.maximumDb, 0.0f);
          } },
        { "flag yes latches a button", R"(<Button 3="yes"/>)",
          [] (const Built& b) { EXPECT_TRUE (dynamic_cast<juce::Button&> (b.only()).getClickingTogglesState()); } },
        { "flag True latches a button", R"(<Button 3="True"/>)",
          [] (const Built& b) { EXPECT_TRUE (dynamic_cast<juce::Button&> (b.only()).getClickingTogglesState()); } },
        { "flag 1 latches a button", R"(<Button 3="1"/>)",
          [] (const Built& b) {
              EXPECT_TRUE (dynamic_cast<juce::Button&> (b.only()).getClickingTogglesState());
              // The flag is stored as a boolean property as well as applied, so "1" stores true.
              EXPECT_TRUE (static_cast<bool> (b.properties()["3"]));
          } },
        { "flag on clears", R"(<Button 3="on"/>)",
          [] (const Built& b) { EXPECT_FALSE (dynamic_cast<juce::Button&> (b.only()).getClickingTogglesState()); } },
        { "flag false clears", R"(<Button 3="false"/>)",
          [] (const Built& b) { EXPECT_FALSE (dynamic_cast<juce::Button&> (b.only()).getClickingTogglesState()); } },
        { "flag 2 clears", R"(<Button 3="2"/>)",
          [] (const Built& b) {
              EXPECT_FALSE (dynamic_cast<juce::Button&> (b.only()).getClickingTogglesState());
              // "2" is not a true value, so the button stays non-latching and false is stored.
              EXPECT_FALSE (static_cast<bool> (b.properties()["3"]));
          } },
        { "no flag: a keyboard shows no note names", R"(<keyboard/>)",
          [] (const Built& b) {
              EXPECT_FALSE (dynamic_cast<CPlayerKeyboard&> (b.only()).showCLabels);
              // Attribute 3 is stored as false even when absent, and on a keyboard it controls the
              // C note names.
              EXPECT_FALSE (static_cast<bool> (b.properties()["3"]));
          } },
        { "flag on a keyboard: note names", R"(<keyboard 3="1"/>)",
          [] (const Built& b) { EXPECT_TRUE (dynamic_cast<CPlayerKeyboard&> (b.only()).showCLabels); } },
        { "flag on a meter: LED mode", R"(<meter 3="1"/>)",
          [] (const Built& b) { EXPECT_TRUE (dynamic_cast<RLevelMeter&> (b.only()).ledMode); } },
        { "no flag: a fader stays vertical", R"(<fader/>)",
          [] (const Built& b) { EXPECT_TRUE (dynamic_cast<RFader&> (b.only()).isVertical); } },
        { "flag on a fader: horizontal", R"(<fader 3="1"/>)",
          [] (const Built& b) { EXPECT_FALSE (dynamic_cast<RFader&> (b.only()).isVertical); } },
        { "a button's note 0 is 60", R"(<Button 10="0"/>)",
          [] (const Built& b) { EXPECT_EQ (static_cast<int> (b.properties()["10"]), 60); } },
        { "a button's note without digits is 60", R"(<Button 10="abc"/>)",
          [] (const Built& b) { EXPECT_EQ (static_cast<int> (b.properties()["10"]), 60); } },
        { "other notes are stored as read", R"(<Button 10="200"/>)",
          [] (const Built& b) { EXPECT_EQ (static_cast<int> (b.properties()["10"]), 200); } },
        { "a button without 10 has no note", R"(<Button/>)",
          [] (const Built& b) { EXPECT_FALSE (b.properties().contains ("10")); } },
        { "a label with 10 gets no note", R"(<Label 10="64"/>)",
          [] (const Built& b) { EXPECT_FALSE (b.properties().contains ("10")); } },
        { "11 = 1 leaves a VU meter's frames but writes the property", R"(<vu 11="1"/>)",
          [] (const Built& b) {
              // 11 = 1 leaves the frame count taken from the built-in strip and keeps the
              // element's default width of 50, yet it still stores 1.
              auto& vu = dynamic_cast<RVUMeter&> (b.only());
              EXPECT_EQ (vu.frameCount, 60) << "the built-in strip's height over its width";
              EXPECT_EQ (static_cast<int> (b.properties()["11"]), 1);
              EXPECT_EQ (vu.getWidth(), 50) << "the element's default size stays";
          } },
        { "11 resizes a VU meter to one frame", R"(<vu 11="10"/>)",
          [] (const Built& b) {
              // A count of 10 sets frameCount to 10 and resizes the widget to the 100 x 600 bounds
              // checked here.
              auto& vu = dynamic_cast<RVUMeter&> (b.only());
              EXPECT_EQ (vu.frameCount, 10);
              EXPECT_EQ (vu.getBounds(), juce::Rectangle<int> (0, 0, 100, 600));
          } },
        { "11 = 0 writes nothing", R"(<vu 11="0"/>)",
          [] (const Built& b) { EXPECT_FALSE (b.properties().contains ("11")); } },
        { "a group mask of -1 is no property", R"(<knob 9="-1"/>)",
          [] (const Built& b) { EXPECT_FALSE (b.properties().contains ("9")); } },
        { "a group mask of 5 is stored", R"(<knob 9="5"/>)",
          [] (const Built& b) { EXPECT_EQ (b.properties()["9"].toString(), "5"); } },
        { "an empty group mask is stored empty", R"(<knob 9=""/>)",
          [] (const Built& b) {
              ASSERT_TRUE (b.properties().contains ("9"));
              EXPECT_EQ (b.properties()["9"].toString(), "");
          } },
        { "a combo box bound to 102 offers 1 to 16", R"(<Combo 2="102"/>)",
          [] (const Built& b) {
              // The built combo box receives the same items as fillComboItems gives for 102, which
              // are "1" to "16".
              auto& box = dynamic_cast<juce::ComboBox&> (b.only());
              ASSERT_EQ (box.getNumItems(), 16);
              EXPECT_EQ (box.getItemText (0), "1");
              EXPECT_EQ (box.getItemText (15), "16");
          } },
        { "a combo box bound to 8 is empty", R"(<Combo 2="8"/>)",
          [] (const Built& b) { EXPECT_EQ (dynamic_cast<juce::ComboBox&> (b.only()).getNumItems(), 0); } },
        { "a web address is a text binding", R"(<Button 2="http://example.com/a?b=1"/>)",
          [] (const Built& b) {
              // Binding 2 is stored as an integer only when it is unsigned digits after optional
              // blanks. Anything else that is not empty, such as an address or "-5", is stored as
              // text, and an empty value stores nothing.
              const auto& value = b.properties()["2"];
              EXPECT_TRUE (value.isString());
              EXPECT_EQ (value.toString(), "http://example.com/a?b=1");
          } },
        { "101 is an integer binding", R"(<Button 2="101"/>)",
          [] (const Built& b) {
              EXPECT_TRUE (b.properties()["2"].isInt());
              EXPECT_EQ (static_cast<int> (b.properties()["2"]), 101);
          } },
        { "a blank before the digits still makes an integer", R"(<Button 2=" 7"/>)",
          [] (const Built& b) { EXPECT_EQ (static_cast<int> (b.properties()["2"]), 7); } },
        { "a negative number is text", R"(<Button 2="-5"/>)",
          [] (const Built& b) { EXPECT_EQ (b.properties()["2"].toString(), "-5"); EXPECT_TRUE (b.properties()["2"].isString()); } },
        { "an empty binding is no property", R"(<Button 2=""/>)",
          [] (const Built& b) { EXPECT_FALSE (b.properties().contains ("2")); } },
        { "text goes to a button", R"(<Button 8="Panic"/>)",
          [] (const Built& b) {
              // Text 8 sets the caption of buttons and labels and is stored on every widget, as an
              // empty string when absent.
              EXPECT_EQ (dynamic_cast<juce::Button&> (b.only()).getButtonText(), "Panic");
              EXPECT_EQ (b.properties()["8"].toString(), "Panic");
          } },
        { "text goes to a label", R"(<Label 8="Piano"/>)",
          [] (const Built& b) { EXPECT_EQ (dynamic_cast<juce::Label&> (b.only()).getText(), "Piano"); } },
        { "every widget gets the text property, empty when absent", R"(<knob/>)",
          [] (const Built& b) { EXPECT_EQ (b.properties()["8"].toString(), ""); } },
        { "a label's font", R"(<Label 6="DejaVu Sans" 7="20.5"/>)",
          [] (const Built& b) {
              // Typeface 6 and height 7 apply to labels. When absent, the default sans-serif
              // typeface is used at height 12.
              const auto font = dynamic_cast<juce::Label&> (b.only()).getFont();
              EXPECT_EQ (font.getTypefaceName(), "DejaVu Sans");
              EXPECT_FLOAT_EQ (font.getHeight(), 20.5f);
              EXPECT_EQ (b.properties()["6"].toString(), "DejaVu Sans");
              EXPECT_DOUBLE_EQ (static_cast<double> (b.properties()["7"]), 20.5);
          } },
        { "no font: the default typeface at 12", R"(<Label/>)",
          [] (const Built& b) {
              const auto font = dynamic_cast<juce::Label&> (b.only()).getFont();
              EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
              EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
              EXPECT_DOUBLE_EQ (static_cast<double> (b.properties()["7"]), 12.0);
          } },
        { "a font height that is no finite number falls back to 12", R"(<Label 7="nan"/>)",
          [] (const Built& b) {
              // A height that is NaN or infinite is replaced by 12 both in the font and in the
              // stored property.
              EXPECT_FLOAT_EQ (dynamic_cast<juce::Label&> (b.only()).getFont().getHeight(), 12.0f);
              EXPECT_DOUBLE_EQ (static_cast<double> (b.properties()["7"]), 12.0);
          } },
        { "an infinite font height falls back to 12", R"(<Label 7="-inf"/>)",
          [] (const Built& b) { EXPECT_FLOAT_EQ (dynamic_cast<juce::Label&> (b.only()).getFont().getHeight(), 12.0f); } },
        { "a huge font height takes the framework's limit", R"(<Label 7="1e300"/>)",
          [] (const Built& b) { EXPECT_FLOAT_EQ (dynamic_cast<juce::Label&> (b.only()).getFont().getHeight(), 10000.0f); } },
        { "font properties on any widget", R"(<fader 6="x" 7="9"/>)",
          [] (const Built& b) {
              EXPECT_EQ (b.properties()["6"].toString(), "x");
              EXPECT_DOUBLE_EQ (static_cast<double> (b.properties()["7"]), 9.0);
          } },
        { "bounds from the element", R"(<Label x="10" y="-20" width="30" height="40"/>)",
          [] (const Built& b) { EXPECT_EQ (b.only().getBounds(), juce::Rectangle<int> (10, -20, 30, 40)); } },
        { "bounds are kept within the largest player", R"(<Label x="99999999999" y="-99999999999" width="99999999999" height="-3"/>)",
          [] (const Built& b) { EXPECT_EQ (b.only().getBounds(), juce::Rectangle<int> (4096, -4096, 4096, 0)); } },
    };
    for (const auto& row : rows)
    {
        // SCOPED_TRACE tags every failure inside the row's lambda with its label.
        SCOPED_TRACE (row.label);
        Built built (row.widget);
        // messages.front() is evaluated only when this assertion fails, which is when the list is
        // non-empty.
        ASSERT_TRUE (built.messages.empty()) << built.messages.front();
        row.check (built);
    }
}

TEST (LayoutAppliers, AComboBoxBindingReadTwiceLeavesWhatOneReadingLeaves)
{
    // Building a combo box reads binding 2 twice: once in fillComboItems and again in the
    // appliers. This test compares the result with a single applyBinding on a plain component.
    const auto e = element (R"(<Combo 2="4" 9="6"/>)");
    juce::Component once;
    layout::applyBinding (once, *e);

    Built built (R"(<Combo 2="4" 9="6"/>)");   // fillComboItems, then the appliers
    const auto& twice = built.properties();
    for (const char* name : { "2", "9" })
        EXPECT_EQ (twice[name], once.getProperties()[name]) << name;
    // Function 4 selects the five-item waveform list, and it must not be added twice.
    EXPECT_EQ (dynamic_cast<juce::ComboBox&> (built.only()).getNumItems(), 5);
}

TEST (LayoutAppliers, AppliersLeaveOtherWidgetKindsAlone)
{
    // Every applier on a plain component: only the properties every widget gets.
    const auto e = element (R"(<w x="1" y="2" width="3" height="4" 3="1" 4="1,2" 5="36" 6="f" 7="8" 8="t" 10="64" 11="5" 2="7" 9="3"/>)");
    juce::Component widget;
    layout::applyAll (widget, *e);
    EXPECT_EQ (widget.getBounds(), juce::Rectangle<int> (1, 2, 3, 4));
    const auto& p = widget.getProperties();
    // 5 is written only for labels and 10 only for buttons. Every other attribute listed is stored
    // on any widget.
    EXPECT_FALSE (p.contains ("5"));
    EXPECT_FALSE (p.contains ("10"));
    for (const char* name : { "2", "3", "4", "6", "7", "8", "9", "11" })
        EXPECT_TRUE (p.contains (name)) << name;
}
} // namespace
