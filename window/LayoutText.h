// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string_view>

/** From the layout bytes an instrument carries to a parsed XML document, with
    nothing of the bytes trusted: the framework's parser is only given text it
    can read in bounded time, stack and memory. Any thread; no shared state. */
namespace layout
{
/** The bytes as text, one character per byte (ISO 8859-1). An encoding named in
    the XML declaration is not consulted and no byte sequence is refused; a NUL
    byte ends the text, as it ends every text of an instrument file. Linear in
    the byte count, whatever the bytes. */
juce::String textFromBytes (std::string_view bytes);

/** Why the XML parser must not read these layout bytes, or an empty text when it
    may. Refused: more than wlimits::maxLayoutTextBytes bytes, a DOCTYPE or
    ENTITY declaration anywhere (entities that expand into entities grow without
    bound), nesting deeper than wlimits::maxLayoutDepth,
    more than wlimits::maxLayoutNodes nodes or wlimits::maxLayoutAttributes
    attributes, markup hidden in an entity reference, a character reference cut
    off by the end of the text, and text so malformed that the parser would search
    it to the end again and again. The bytes are read the way the framework's
    parser reads them, so these are the counts the parser would meet. */
juce::String findUnsafeLayoutText (std::string_view bytes);

struct ParsedLayout
{
    std::unique_ptr<juce::XmlElement> root;   // null when the text gave no document
    juce::String error;                       // why not; never empty when root is null
};

/** findUnsafeLayoutText, then textFromBytes and the framework's parser. The
    error is the refusal, the parser's own message, or, where the parser gives
    none (text that is no XML at all), noDocumentMessage. */
ParsedLayout parseLayout (std::string_view bytes);

/** Shown when the parser finds no document and says nothing about why. */
extern const char* const noDocumentMessage;
} // namespace layout
