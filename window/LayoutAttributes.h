// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

/** How a player layout element's attributes become widget state and widget
    properties. Attribute names are short decimal keys, matched exactly; each
    key the player stores is also the name of the widget property that holds its
    value, which is how the editor finds out what a widget is bound to.
    Message thread only (the appliers touch components). */
namespace layout
{
/** Property and attribute names. */
namespace key
{
constexpr const char* imageIndex = "1";          // int: the layout image a widget draws
constexpr const char* controlFunction = "2";     // int, or text (a web address)
constexpr const char* styleFlag = "3";           // bool
constexpr const char* valueRange = "4";          // text "low,high"
constexpr const char* justificationFlags = "5";  // int, labels only
constexpr const char* fontName = "6";            // text
constexpr const char* fontHeight = "7";          // double
constexpr const char* widgetText = "8";          // text
constexpr const char* groupMask = "9";           // text: a decimal number, bit i = group i
constexpr const char* noteNumber = "10";         // int, buttons only
constexpr const char* frameCount = "11";         // int
/** Property of a layout image: the index text it was stored under. */
constexpr const char* imagePath = "path";
} // namespace key

//==============================================================================
// Readers. Every reader takes text as the layout gives it and never fails.

/** Leading blanks, an optional sign, then the decimal digits up to the first other
    character; a text without digits reads as 0. Values beyond the int range read
    as the nearest int. */
int readInteger (const juce::String& text);
/** The attribute read as an integer, or defaultValue when it is absent. */
int readInteger (const juce::XmlElement& element, const char* name, int defaultValue);
/** The framework's decimal reading, or defaultValue when absent. May be nan or inf. */
double readReal (const juce::XmlElement& element, const char* name, double defaultValue);
/** False when absent; otherwise true exactly when the first non-blank character
    is 1, t, T, y or Y. */
bool readBoolean (const juce::XmlElement& element, const char* name);
/** The attribute's text, or defaultValue when absent. */
juce::String readText (const juce::XmlElement& element, const char* name, const juce::String& defaultValue = {});
/** Every hexadecimal digit in order (either case), other characters skipped,
    accumulated into 32 bits: the last eight digits count. Taken as ARGB. */
juce::uint32 readHexColour (const juce::String& text);

//==============================================================================
/** The colour ids a layout may set, in the order they are applied. The attribute
    that sets one is named by the id plus 100, in decimal. */
const std::array<int, 15>& layoutColourIds();
/** The attribute name of a colour id: its value plus 100, in decimal. */
juce::String colourAttributeName (int colourId);

/** The items of a combo box bound to a control function, in order (item id =
    position + 1, so item index i stands for stored value i). Empty for a control
    function that has no list. */
juce::StringArray comboItemsFor (int controlFunction);

//==============================================================================
// Appliers, run by the player in this order for every widget it makes. Each acts
// on the widget according to its type and does nothing on the others.

/** Position from "x" and "y" (default 0), size from "width" and "height" (defaults
    given), all kept within wlimits::maxLayoutSide. */
void applyBounds (juce::Component& widget, const juce::XmlElement& element, int defaultWidth, int defaultHeight);
void applyJustification (juce::Component& widget, const juce::XmlElement& element);
void applyFont (juce::Component& widget, const juce::XmlElement& element);
void applyRange (juce::Component& widget, const juce::XmlElement& element);
void applyNoteNumber (juce::Component& widget, const juce::XmlElement& element);
void applyColours (juce::Component& widget, const juce::XmlElement& element);
void applyText (juce::Component& widget, const juce::XmlElement& element);
void applyFlag (juce::Component& widget, const juce::XmlElement& element);
void applyBinding (juce::Component& widget, const juce::XmlElement& element);
void applyFrameCount (juce::Component& widget, const juce::XmlElement& element);

/** Every applier in its order, with the default size 50 x 50. */
void applyAll (juce::Component& widget, const juce::XmlElement& element);

/** The size a widget element gets when it names none. */
constexpr int defaultWidgetSide = 50;
} // namespace layout
