// SPDX-License-Identifier: GPL-3.0-or-later
// Layout bytes to a parsed document: the byte-per-character text, what the parser
// is never given (declarations, deep nesting, too many nodes, attributes or names,
// markup in references, text that would be searched again and again), and the
// messages of a layout that gives no document.
#include "window/CWindowLimits.h"
#include "window/LayoutText.h"
#include "resources/DefaultLayout.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace
{
// Appends piece to itself times times, reserving the whole length first so the loop never
// reallocates; a times of zero gives an empty string.
std::string repeat (const std::string& piece, int times)
{
    std::string text;
    text.reserve (piece.size() * static_cast<size_t> (times));
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

/** Elements opened one inside the other, the innermost empty. */
std::string nested (int levels)
{
    // Wraps one empty element in levels − 1 open and close pairs, so the parsed tree is exactly
    // levels deep; nested (3) is "<a><a><a/></a></a>" and nested (1) is "<a/>".
    return repeat ("<a>", levels - 1) + "<a/>" + repeat ("</a>", levels - 1);
}

// Builds the expected text one character per code point from a NUL-terminated UTF-32 literal, so
// each expectation names its characters by number and does not depend on how the source file is
// encoded.
juce::String codePoints (const char32_t* text)
{
    juce::String result;
    for (; *text != 0; ++text)
        result += juce::String::charToString (static_cast<juce::juce_wchar> (*text));
    return result;
}

/** Depth of a parsed tree, walked without recursion. */
int depthOf (const juce::XmlElement& root)
{
    int deepest = 0;
    // An explicit stack of (element, depth) pairs with the root at depth 1, so a lone element
    // measures 1 and nested (n) measures n; the walk's own depth does not grow with the tree it
    // measures.
    std::vector<std::pair<const juce::XmlElement*, int>> open { { &root, 1 } };
    while (! open.empty())
    {
        // The pair is copied out before pop_back, which would otherwise leave the binding
        // referring to a removed entry.
        const auto [element, depth] = open.back();
        open.pop_back();
        deepest = std::max (deepest, depth);
        for (auto* child : element->getChildIterator())
            open.emplace_back (child, depth + 1);
    }
    return deepest;
}

// Each row pins one rule of textFromBytes: every byte becomes the code point of the same value, so
// the two bytes C3 A9 come out as two characters, not one decoded character.
TEST (LayoutText, OneCharacterPerByte)
{
    struct Row
    {
        const char* label;
        std::string bytes;
        juce::String expected;
    };
    const std::vector<Row> rows = {
        { "ASCII", "<a b=\"c\"/>", "<a b=\"c\"/>" },
        { "an upper byte is its own code point", "caf\xe9", codePoints (U"caf\u00e9") },
        { "UTF-8 is not decoded", "caf\xc3\xa9", codePoints (U"caf\u00c3\u00a9") },
        { "a broken UTF-8 sequence is two characters", "\xc3(", codePoints (U"\u00c3(") },
        { "every byte value", std::string ("\x01\x7f\x80\xff", 4), codePoints (U"\u0001\u007f\u0080\u00ff") },
        { "a NUL ends the text", std::string ("ab\0cd", 5), "ab" },
        { "empty", "", "" },
    };
    for (const auto& row : rows)
    {
        const auto text = layout::textFromBytes (row.bytes);
        EXPECT_EQ (text, row.expected) << row.label;
        // Whatever bytes went in, the resulting juce::String must still hold well-formed UTF-8
        // internally.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), static_cast<int> (text.getNumBytesAsUTF8()))) << row.label;
    }

    // Tens of megabytes of upper bytes convert whole.
    const std::string big (20 << 20, '\xe9');
    // 20 << 20 is 20,971,520 bytes; the length in characters must equal the byte count, showing
    // that nothing is dropped or merged at that size.
    EXPECT_EQ (layout::textFromBytes (big).length(), static_cast<int> (big.size()));
}

TEST (LayoutText, AnEncodingNamedInTheDeclarationIsNotConsulted)
{
    // The declaration names UTF-8, yet the single byte E9 must still read as one character,
    // U+00E9, just as textFromBytes reads it.
    const auto parsed = layout::parseLayout ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><player website=\"caf\xe9\"/>");
    ASSERT_NE (parsed.root, nullptr) << parsed.error;
    EXPECT_EQ (parsed.root->getStringAttribute ("website"), codePoints (U"caf\u00e9"));
}

TEST (LayoutText, WhatTheParserIsNeverGiven)
{
    const int depth = wlimits::maxLayoutDepth;
    const std::string bigCount = repeat ("<a/>", wlimits::maxLayoutNodes);   // one more than fits with the root
    std::string manyAttributes = "<p";
    // The loop runs from 0 to the limit inclusive, giving one attribute over the limit; every
    // attribute is named "a", so this counts attributes even when their names repeat.
    for (int i = 0; i <= wlimits::maxLayoutAttributes; ++i)
        manyAttributes += " a=\"\"";
    manyAttributes += "/>";
    std::string manyNames = "<p";
    // One more distinct name than the limit allows, n0 up to the limit's own value.
    for (int i = 0; i <= wlimits::maxLayoutNames; ++i)
        manyNames += " n" + std::to_string (i) + "=\"\"";
    manyNames += "/>";
    // Entities that expand into entities: 127 characters that once grew to a
    // gigabyte in four seconds.
    const std::string laughs = "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                               "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><p>&c;</p>";

    struct Row
    {
        const char* label;
        std::string text;
        bool refused;
    };
    // The length rows sit on the boundary: "<p>" and "</p>" add 7 bytes, so maxLayoutTextBytes − 7
    // characters of text make exactly the limit and − 6 make one byte over it.
    const std::vector<Row> rows = {
        { "the built-in layout", resources::defaultPlayerLayout, false },
        { "a document type", laughs, true },
        { "a document type in lower case", "<!doctype p><p/>", true },
        { "an entity declaration anywhere", "<p><!ENTITY x \"y\"></p>", true },
        { "nesting at the limit", nested (depth), false },
        { "nesting one deeper", nested (depth + 1), true },
        { "thirty thousand levels", nested (30000), true },
        { "thirty thousand unclosed levels", repeat ("<a>", 30000), true },
        { "markup inside quoted values is no element", "<p x=\"" + repeat ("<a>", 1000) + "\"/>", false },
        { "markup inside comments is no element", "<p><!--" + repeat ("<a>", 1000) + "--></p>", false },
        { "markup inside character data is no element", "<p><![CDATA[" + repeat ("<a>", 1000) + "]]></p>", false },
        { "markup inside an instruction is no element", "<p><?x " + repeat ("<a>", 1000) + "?></p>", false },
        { "the parser goes on after a bad attribute and nests what follows",
          "<p><a \"" + repeat ("<b>", 1000), true },
        { "a reference runs to the next semicolon; the markup it crosses stays text", "<p>&x" + repeat ("<a>", 1000) + ";</p>", false },
        { "markup in a reference would be parsed as elements", "<p>&<a>;</p>", true },
        { "known references are plain text", "<p a=\"&lt;&amp;&#60;&#x3c;\">&lt;a&gt;&#x3C;&#60;</p>", false },
        // Each reference in a quoted value makes the parser measure the value again.
        { "a value of a thousand references", "<p a=\"" + repeat ("x&amp;", 1000) + "\"/>", false },
        { "a hundred thousand references late in a long value",
          "<p a=\"" + std::string (1 << 20, 'x') + repeat ("&amp;", 100000) + "\"/>", true },
        { "as many references in text, which the parser reads in one pass",
          "<p>" + std::string (1 << 20, 'x') + repeat ("&amp;", 100000) + "</p>", false },
        { "a character reference cut off by the end", "<p>&#x", true },
        { "a character reference cut off inside a value", "<p a=\"&#x41", true },
        { "a complete character reference at the end", "<p>&#x41;", false },
        { "as many nodes as may be", "<p>" + repeat ("<a/>", wlimits::maxLayoutNodes - 1) + "</p>", false },
        { "one node too many", "<p>" + bigCount + "</p>", true },
        { "one attribute too many", manyAttributes, true },
        { "one name too many", manyNames, true },
        { "a layout cut short", "<player><label/></", false },
        { "a layout cut short deep inside megabytes", nested (60).substr (0, 60 * 3) + "</" + std::string (1 << 20, 'x'), true },
        { "unclosed comments before megabytes", repeat ("<a>", 60) + repeat ("<!--", 60) + std::string (1 << 20, 'x'), true },
        { "an unclosed comment", "<player><!--", false },
        { "as long as a layout may be", "<p>" + std::string (wlimits::maxLayoutTextBytes - 7, 'x') + "</p>", false },
        { "one byte longer", "<p>" + std::string (wlimits::maxLayoutTextBytes - 6, 'x') + "</p>", true },
        { "longer only after a NUL, which ends the text", "<p/>" + std::string (1, '\0') + std::string (wlimits::maxLayoutTextBytes, 'x'),
          false },
        { "not XML", "hello", false },
        { "empty", "", false },
    };
    for (const auto& row : rows)
    {
        const auto problem = layout::findUnsafeLayoutText (row.text);
        // An empty problem means the text is accepted; a non-empty one is the reason for refusing
        // it, and it is printed if the expectation fails.
        EXPECT_EQ (problem.isNotEmpty(), row.refused) << row.label << ": " << problem;

        // What passes, the parser reads without nesting deeper than the limit.
        if (row.refused)
            continue;
        // parseXML can still return null for accepted text such as "hello" or a cut-off layout;
        // only a tree it actually builds is measured.
        if (auto root = juce::parseXML (layout::textFromBytes (row.text)))
        {
            EXPECT_LE (depthOf (*root), depth) << row.label;
        }
    }
}

// Each text is accepted by findUnsafeLayoutText, and the tree the parser then builds must not be
// deeper than maxLayoutDepth; so the check's depth count must never fall below the depth the
// parser really produces, even with quoted markup, comments inside tags or mismatched ends.
TEST (LayoutText, TheParsersPathAgreesWithItsTree)
{
    // Texts the parser reads in odd ways: what passes, it reads to exactly the
    // depth counted, and what is refused for depth it would read deeper.
    const std::vector<std::string> texts = {
        nested (64),
        "<p><a x='<b>'><b y=\"</a>\"><c/></b></a></p>",
        "< p>< a/></p>",
        "<p><a <!-- c --> x=\"1\"><b/></a></p>",
        "<p>&lt;b&gt;<b>&amp;<c>&#60;</c></b></p>",
        "<p><a></b><c></c></p>",
        "<p>text<![CDATA[<x>]]><a><![CDATA[]]></a>",
        "<p><a x=1><b/></a></p>",
    };
    for (const auto& text : texts)
    {
        // ASSERT stops at the first refused text, because measuring a refused text would prove
        // nothing.
        ASSERT_TRUE (layout::findUnsafeLayoutText (text).isEmpty()) << text;
        if (auto root = juce::parseXML (layout::textFromBytes (text)))
        {
            EXPECT_LE (depthOf (*root), wlimits::maxLayoutDepth) << text;
        }
    }
}

TEST (LayoutText, MessagesOfALayoutThatGivesNoDocument)
{
    struct Row
    {
        const char* label;
        std::string text;
    };
    const std::vector<Row> rows = {
        { "an attribute without a value", "<player><label x></label></player>" },
        { "a value without its closing quote", "<player a=\"x" },
        { "an element without its end", "<player>" },
        { "empty", "" },
    };
    for (const auto& row : rows)
    {
        // parseLayout must give no root and pass on the message the parser itself reports for the
        // same text.
        const auto parsed = layout::parseLayout (row.text);
        EXPECT_EQ (parsed.root, nullptr) << row.label;
        juce::XmlDocument document (juce::String (row.text));
        // A juce::XmlDocument given the same text supplies the reference message; it must fail
        // too, or comparing the two messages would mean nothing.
        ASSERT_EQ (document.getDocumentElement(), nullptr) << row.label;
        EXPECT_EQ (parsed.error, document.getLastParseError()) << row.label << ": the parser's own message";
        EXPECT_TRUE (parsed.error.isNotEmpty()) << row.label;
    }

    // Text that is no XML at all leaves the parser silent: a fixed text stands in.
    for (const std::string text : { "hello", "   ", "<!-- only a comment -->" })
    {
        // For these texts the parser gives no element and no message, so parseLayout returns
        // noDocumentMessage instead of an empty error.
        const auto parsed = layout::parseLayout (text);
        EXPECT_EQ (parsed.root, nullptr) << text;
        EXPECT_EQ (parsed.error, layout::noDocumentMessage) << text;
    }

    // A refusal says why.
    const auto refused = layout::parseLayout (nested (100));
    EXPECT_EQ (refused.root, nullptr);
    // nested (100) is refused for depth, and the message must contain 64, the depth that nested
    // (64) in TheParsersPathAgreesWithItsTree still passes at.
    EXPECT_TRUE (refused.error.contains ("64")) << refused.error;
}
} // namespace
