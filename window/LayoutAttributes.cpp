// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/LayoutAttributes.h"

#include "window/CKnob.h"
#include "window/CPlayerKeyboard.h"
#include "window/CWindowLimits.h"
#include "window/RFader.h"
#include "window/RLevelMeter.h"

#include <cmath>
#include <limits>

namespace layout
{
namespace
{
// Blanks are the ASCII ones only: a layout's bytes are read one per character,
// and which of the upper 128 count as space must not depend on the host's locale.
bool isBlank (juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isDigit (juce::juce_wchar c)
{
    return c >= '0' && c <= '9';
}

// The terminating null is not blank, so the loop always stops there at the latest; an empty or
// all-blank text gives a pointer to its end.
juce::String::CharPointerType skipBlanks (juce::String::CharPointerType p)
{
    while (isBlank (*p))
        ++p;
    return p;
}

// Returns -1 for any non-hex character, so readHexColour can skip that character rather than stop
// at it.
int hexDigitValue (juce::juce_wchar c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int> (c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int> (c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int> (c - 'A' + 10);
    return -1;
}

// The stored text is lowercase with no padding: 0x00ff0000 gives "ff0000", and zero gives "0".
juce::String lowerHex (juce::uint32 value)
{
    return juce::String::toHexString (static_cast<juce::int64> (value));
}
} // namespace

//==============================================================================
int readInteger (const juce::String& text)
{
    auto p = skipBlanks (text.getCharPointer());
    bool negative = false;
    // Only one sign is taken, so "--5" stops at the second '-' and reads as 0.
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    // Accumulated in 64 bits and held at one past the int range, so a long run of
    // digits saturates instead of wrapping round.
    constexpr juce::int64 limit = juce::int64 { std::numeric_limits<int>::max() } + 1;
    juce::int64 value = 0;
    for (; isDigit (*p); ++p)
        value = std::min (limit, value * 10 + static_cast<juce::int64> (*p - '0'));

    // "-2147483648" reaches the limit exactly and negates to the lowest int. "2147483648" also
    // reaches the limit but is brought back to the highest int below.
    if (negative)
        return static_cast<int> (-value);   // -limit is exactly the lowest int
    return static_cast<int> (std::min (value, limit - 1));
}

int readInteger (const juce::XmlElement& element, const char* name, int defaultValue)
{
    // A present but empty or non-numeric attribute reads as 0, not as defaultValue.
    if (! element.hasAttribute (name))
        return defaultValue;
    return readInteger (element.getStringAttribute (name));
}

double readReal (const juce::XmlElement& element, const char* name, double defaultValue)
{
    // The framework parses this text itself, so nan or inf can come back; applyFont guards against
    // that.
    return element.getDoubleAttribute (name, defaultValue);
}

bool readBoolean (const juce::XmlElement& element, const char* name)
{
    if (! element.hasAttribute (name))
        return false;
    // Only the first non-blank character decides: "yes", "True" and "1" are true, while "0", "no"
    // and a blank value are false.
    const auto first = *skipBlanks (element.getStringAttribute (name).getCharPointer());
    return first == '1' || first == 't' || first == 'T' || first == 'y' || first == 'Y';
}

juce::String readText (const juce::XmlElement& element, const char* name, const juce::String& defaultValue)
{
    return element.getStringAttribute (name, defaultValue);
}

juce::uint32 readHexColour (const juce::String& text)
{
    juce::uint32 value = 0;
    // Every character that is not a hex digit is skipped, so "#ff112233" gives 0xff112233. With
    // more than eight digits the earliest are shifted out: "123456789" keeps 0x23456789. Six
    // digits such as "ff0000" leave the alpha byte at 0.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const int digit = hexDigitValue (*p);
        if (digit >= 0)
            value = (value << 4) | static_cast<juce::uint32> (digit);
    }
    return value;
}

//==============================================================================
const std::array<int, 15>& layoutColourIds()
{
    // Built once. applyColours walks it in this order, and each id names its own attribute, so the
    // ids must stay distinct.
    static const std::array<int, 15> ids {
        juce::Slider::rotarySliderOutlineColourId,
        juce::Slider::rotarySliderFillColourId,
        juce::TextButton::buttonColourId,
        juce::TextButton::buttonOnColourId,
        juce::Label::textColourId,
        juce::MidiKeyboardComponent::whiteNoteColourId,
        juce::MidiKeyboardComponent::blackNoteColourId,
        juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
        juce::MidiKeyboardComponent::keyDownOverlayColourId,
        juce::MidiKeyboardComponent::keySeparatorLineColourId,
        juce::ComboBox::textColourId,
        juce::ComboBox::outlineColourId,
        juce::ComboBox::buttonColourId,
        juce::ComboBox::arrowColourId,
        juce::ComboBox::backgroundColourId,
    };
    return ids;
}

juce::String colourAttributeName (int colourId)
{
    // For example, an id of 5000 is read from the attribute named "5100".
    return juce::String (colourId + 100);
}

juce::StringArray comboItemsFor (int controlFunction)
{
    // The delay list is built once and copied into each result, because functions 200 and 201
    // share it.
    static const juce::StringArray delayDivisions {
        "Use time", "1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64",
        "1/2 Triplet (1/3)", "1/4 Triplet (1/6)", "1/8 Triplet (1/12)",
        "1/16 Triplet (1/24)", "1/32 Triplet (1/48)", "1/64 Triplet (1/96)"
    };

    // Any number without a case, such as 0, 8 or 150, falls to the empty list.
    switch (controlFunction)
    {
        case 1:   return { "Low", "Mid", "High" };
        case 2:   return { "Normal", "Weak", "Strong" };
        case 3:   return { "Poly", "Mono", "Legato" };
        case 4:   return { "Triangle", "Sin", "Saw", "Square", "Exponent" };
        case 5:   return { "None", "Pitch", "Expression", "Pan" };
        case 6:   return { "None", "Mod Wheel", "After Touch", "Velocity" };
        case 7:   return { "None", "Low Pass", "High Pass" };
        case 100: return { "Always", "Channel", "Note", "Controller", "Program", "Manual" };
        case 101: return { "Stack", "Round Robin", "Random Robin", "Total Random" };
        case 102:
        {
            juce::StringArray pairs;
            // Sixteen items "1" to "16", so item index 0 shows "1".
            for (int pair = 1; pair <= 16; ++pair)
                pairs.add (juce::String (pair));
            return pairs;
        }
        case 200:
        case 201: return delayDivisions;
        default:  return {};
    }
}

//==============================================================================
void applyBounds (juce::Component& widget, const juce::XmlElement& element, int defaultWidth, int defaultHeight)
{
    // A position may go as low as -side, which places the widget partly outside its parent. Sizes
    // are floored at 0, so width="-20" gives an empty widget.
    constexpr int side = wlimits::maxLayoutSide;
    widget.setBounds (juce::jlimit (-side, side, readInteger (element, "x", 0)),
                      juce::jlimit (-side, side, readInteger (element, "y", 0)),
                      juce::jlimit (0, side, readInteger (element, "width", defaultWidth)),
                      juce::jlimit (0, side, readInteger (element, "height", defaultHeight)));
}

void applyJustification (juce::Component& widget, const juce::XmlElement& element)
{
    // Only labels are affected; any other widget keeps both its state and its properties
    // unchanged.
    auto* label = dynamic_cast<juce::Label*> (&widget);
    if (label == nullptr)
        return;

    // An absent attribute gives 0, an empty set of flags, and that 0 is still recorded as the
    // property.
    const int flags = readInteger (element, key::justificationFlags, 0);
    label->setJustificationType (juce::Justification (flags));
    widget.getProperties().set (key::justificationFlags, flags);
}

void applyFont (juce::Component& widget, const juce::XmlElement& element)
{
    const auto name = readText (element, key::fontName);
    double height = readReal (element, key::fontHeight, wlimits::defaultFontHeight);
    // A nan or inf height falls back to the default before it is used or stored.
    if (! std::isfinite (height))
        height = wlimits::defaultFontHeight;

    if (auto* label = dynamic_cast<juce::Label*> (&widget))
    {
        // Limited while still a double: a huge height narrowed to float would be
        // infinite before the framework could limit it.
        const auto limited = static_cast<float> (juce::jlimit (wlimits::minFontHeight, wlimits::maxFontHeight, height));
        label->setFont (juce::Font (name.isEmpty() ? juce::Font::getDefaultSansSerifFontName() : name,
                                    "Regular", limited));
    }
    // The name, which may be empty, and the height before limiting are stored for every widget
    // type. The editor therefore sees what the layout said, not what the label got.
    widget.getProperties().set (key::fontName, name);
    widget.getProperties().set (key::fontHeight, height);
}

void applyRange (juce::Component& widget, const juce::XmlElement& element)
{
    const auto text = readText (element, key::valueRange);
    if (text.isEmpty())
        return;

    // "-60,6" gives low -60 and high 6. "36" has no comma and gives low 36 and high 0.
    const int comma = text.indexOfChar (',');
    const int low = readInteger (comma < 0 ? text : text.substring (0, comma));
    const int high = comma < 0 ? 0 : readInteger (text.substring (comma + 1));

    if (auto* keyboard = dynamic_cast<juce::MidiKeyboardComponent*> (&widget))
    {
        // Each end is limited to the MIDI note range on its own, so "-5,200" becomes 0 and 127.
        keyboard->setAvailableRange (juce::jlimit (0, 127, low), juce::jlimit (0, 127, high));
    }
    else if (auto* meter = dynamic_cast<RLevelMeter*> (&widget))
    {
        // The meter takes the decibel values as read, without limits.
        meter->setMinimumDb (static_cast<float> (low));
        meter->setMaximumDb (static_cast<float> (high));
    }
    // The text is stored as written, even on widgets that are neither keyboards nor meters.
    widget.getProperties().set (key::valueRange, text);
}

void applyNoteNumber (juce::Component& widget, const juce::XmlElement& element)
{
    const auto text = readText (element, key::noteNumber);
    // Only buttons carry a note; any other widget, or an empty text, leaves the property unset.
    if (text.isEmpty() || dynamic_cast<juce::Button*> (&widget) == nullptr)
        return;

    // 0, or a text without digits, stands for middle C.
    const int note = readInteger (text);
    // "64" stores 64, while "C4" or "0" stores 60; a negative number is stored unchanged.
    widget.getProperties().set (key::noteNumber, note == 0 ? 60 : note);
}

void applyColours (juce::Component& widget, const juce::XmlElement& element)
{
    // A colour is set only when its attribute is present and non-empty; the widget keeps its
    // current colour for every other id.
    for (const int id : layoutColourIds())
    {
        const auto name = colourAttributeName (id);
        const auto text = readText (element, name.toRawUTF8());
        if (text.isEmpty())
            continue;

        const auto argb = readHexColour (text);
        // The property shares the attribute's name, but its value is normalised: "#FF00FF00" is
        // stored as "ff00ff00".
        widget.setColour (id, juce::Colour (argb));
        widget.getProperties().set (juce::Identifier (name), lowerHex (argb));
    }
}

void applyText (juce::Component& widget, const juce::XmlElement& element)
{
    // An absent attribute reads as empty, so it clears any text the button or label already had.
    const auto text = readText (element, key::widgetText);
    if (auto* button = dynamic_cast<juce::Button*> (&widget))
        button->setButtonText (text);
    else if (auto* label = dynamic_cast<juce::Label*> (&widget))
        label->setText (text, juce::dontSendNotification);
    widget.getProperties().set (key::widgetText, text);
}

void applyFlag (juce::Component& widget, const juce::XmlElement& element)
{
    // An absent flag reads false and is still applied: a button stops toggling on click, and a
    // fader gets setVertical (true).
    const bool flag = readBoolean (element, key::styleFlag);
    if (auto* button = dynamic_cast<juce::Button*> (&widget))
        button->setClickingTogglesState (flag);
    else if (auto* keyboard = dynamic_cast<CPlayerKeyboard*> (&widget))
        keyboard->setShowCLabels (flag);
    else if (auto* meter = dynamic_cast<RLevelMeter*> (&widget))
        meter->setLedMode (flag);
    else if (auto* fader = dynamic_cast<RFader*> (&widget))
        fader->setVertical (! flag);
    widget.getProperties().set (key::styleFlag, flag);
}

void applyBinding (juce::Component& widget, const juce::XmlElement& element)
{
    // "-1" stands for no group list: the editor then acts on the current group.
    const auto groups = readText (element, key::groupMask, "-1");
    // Both an absent attribute and an explicit "-1" leave the property unset.
    if (groups != "-1")
        widget.getProperties().set (key::groupMask, groups);

    // Without the attribute the control function property is left as it was.
    if (! element.hasAttribute (key::controlFunction))
        return;

    const auto text = readText (element, key::controlFunction);
    // Classified by the first non-blank character only. "7abc" stores the int 7, while "-3" does
    // not start with a digit and is stored as the text "-3".
    if (isDigit (*skipBlanks (text.getCharPointer())))
    {
        const int function = readInteger (text);
        widget.getProperties().set (key::controlFunction, function);
        // A keyboard plays on the channel its function names; 0 and anything
        // beyond the sixteen channels go to the nearest one.
        if (auto* keyboard = dynamic_cast<juce::MidiKeyboardComponent*> (&widget))
            keyboard->setMidiChannel (juce::jlimit (1, 16, function));
    }
    else if (text.isNotEmpty())
    {
        // A blank-only text is not empty, so it is stored as text too.
        widget.getProperties().set (key::controlFunction, text);
    }
}

void applyFrameCount (juce::Component& widget, const juce::XmlElement& element)
{
    // Absent or 0 keeps the widget's own frame count and records nothing; negative counts are
    // passed on as they are.
    const int count = readInteger (element, key::frameCount, 0);
    if (count == 0)
        return;

    if (auto* vu = dynamic_cast<RVUMeter*> (&widget))
        vu->setFrameCount (count);
    else if (auto* knob = dynamic_cast<CKnob*> (&widget))
        knob->setFrameCount (count);
    widget.getProperties().set (key::frameCount, count);
}

void applyAll (juce::Component& widget, const juce::XmlElement& element)
{
    // All ten run for every widget regardless of its type. Each one filters by dynamic_cast, so
    // the only state they share is the widget and its property set.
    applyBounds (widget, element, defaultWidgetSide, defaultWidgetSide);
    applyJustification (widget, element);
    applyFont (widget, element);
    applyRange (widget, element);
    applyNoteNumber (widget, element);
    applyColours (widget, element);
    applyText (widget, element);
    applyFlag (widget, element);
    applyBinding (widget, element);
    applyFrameCount (widget, element);
}
} // namespace layout
