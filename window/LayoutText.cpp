// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/LayoutText.h"

#include "window/CWindowLimits.h"

#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace layout
{
const char* const noDocumentMessage = "The player layout is not XML: no element was found in it.";

namespace
{
constexpr auto npos = std::string_view::npos;

std::string_view upToFirstNul (std::string_view bytes)
{
    return bytes.substr (0, bytes.find ('\0'));
}

juce::juce_wchar charAt (std::string_view text, size_t at)
{
    return at < text.size() ? static_cast<juce::juce_wchar> (static_cast<unsigned char> (text[at])) : 0;
}

/** The text at a position begins with the pattern, letters compared as the
    parser compares them (by their upper case). */
bool startsWithIgnoringCase (std::string_view text, size_t at, std::string_view pattern)
{
    if (at > text.size() || text.size() - at < pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i)
        if (juce::CharacterFunctions::toUpperCase (charAt (text, at + i))
            != juce::CharacterFunctions::toUpperCase (static_cast<juce::juce_wchar> (pattern[i])))
            return false;
    return true;
}

/** Finds a declaration anywhere, not only where the parser would read one: a layout
    has no use for either, and refusing every occurrence needs no parsing. */
bool hasDeclaration (std::string_view text)
{
    for (size_t at = text.find ("<!"); at != npos; at = text.find ("<!", at + 2))
        if (startsWithIgnoringCase (text, at + 2, "doctype") || startsWithIgnoringCase (text, at + 2, "entity"))
            return true;
    return false;
}

/** Reads layout text (one character per byte, as textFromBytes makes it) along
    the very path the framework's XML parser takes through it, without building
    anything: where an element opens and closes, where a quoted value, comment,
    processing instruction, character data section or reference ends. The parser
    recurses once per open element, so the deepest nesting met here is the depth
    of its recursion; it allocates a node per element and text piece and one per
    attribute, counted here the same way. Where the parser's path leaves the text
    (a reference that runs off its end) or would loop over it again and again
    (a failed search, repeated by every open element), the text is refused. Every
    step mirrors one of the parser's; the reading is iterative and linear. */
class ParserPath
{
public:
    explicit ParserPath (std::string_view textToRead) : text (textToRead) {}

    /** Empty when the parser may read the text, else why it may not. */
    juce::String check()
    {
        if (text.empty())
            return {};   // the parser answers that at once

        // The document's header.
        skipWhiteSpace();
        if (startsWith (pos, "<?xml"))
        {
            const auto end = search (pos, "?>");
            if (end == npos)
                return problem;   // a malformed header ends the parse here
            pos = end + 2;
            skipWhiteSpace();
        }

        // The document element and everything below it.
        if (readElementHead() != Head::withChildren)
            return problem;
        depth = 1;
        while (depth > 0 && problem.isEmpty())
        {
            switch (readChildStep())
            {
                case Step::next:
                    break;
                case Step::descend:
                    ++depth;   // readElementHead refused the element if it lay too deep
                    break;
                case Step::leave:
                    --depth;
                    break;
            }
        }
        return problem;
    }

private:
    enum class Head { none, empty, withChildren };
    enum class Step { next, descend, leave };

    juce::juce_wchar at (size_t i) const { return charAt (text, i); }
    juce::juce_wchar current() const { return at (pos); }

    bool startsWith (size_t from, std::string_view pattern) const
    {
        return from <= text.size() && text.substr (from).substr (0, pattern.size()) == pattern;
    }

    static bool isWhiteSpace (juce::juce_wchar c) { return juce::CharacterFunctions::isWhitespace (c); }

    // The parser's own table of name characters, and its rule above it.
    static bool isIdentifierChar (juce::juce_wchar c)
    {
        static const uint32_t legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
        if (c < 160)
            return (legalChars[c >> 5] & (uint32_t { 1 } << (c & 31))) != 0;
        return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
    }

    size_t endOfToken (size_t from) const
    {
        while (isIdentifierChar (at (from)))
            ++from;
        return from;
    }

    void refuse (const juce::String& why)
    {
        if (problem.isEmpty())
            problem = why;
    }

    /** Notes an element or attribute name; the parser pools each distinct one. */
    bool countName (size_t start, size_t end)
    {
        names.insert (text.substr (start, end - start));
        if (static_cast<int> (names.size()) > wlimits::maxLayoutNames)
            refuse ("The player layout uses more than " + juce::String (wlimits::maxLayoutNames) + " different names.");
        return problem.isEmpty();
    }

    bool countNode()
    {
        if (++nodes > wlimits::maxLayoutNodes)
            refuse ("The player layout holds more than " + juce::String (wlimits::maxLayoutNodes) + " elements and texts.");
        return problem.isEmpty();
    }

    /** Where the pattern next occurs from a position, npos when nowhere. The parser
        searches to the end of the text and, on failure, every open element may search
        again from about the same place: failed searches are charged to a budget. */
    size_t search (size_t from, std::string_view pattern)
    {
        auto& knownMissingFrom = pattern == "-->" ? noCommentEndFrom : (pattern == "?>" ? noInstructionEndFrom : noTagEndFrom);
        const auto found = from >= knownMissingFrom ? npos : text.find (pattern, from);
        if (found == npos)
        {
            knownMissingFrom = std::min (knownMissingFrom, from);
            failedSearchBytes += text.size() - std::min (from, text.size());
            if (failedSearchBytes > maxFailedSearchBytes)
                refuse ("The player layout is cut short or malformed in a way that would take too long to read.");
        }
        return found;
    }

    juce::juce_wchar readNextChar()
    {
        const auto c = current();
        if (c == 0)
            outOfData = true;
        else
            ++pos;
        return c;
    }

    void skipWhiteSpace()
    {
        for (;;)
        {
            while (isWhiteSpace (current()))
                ++pos;
            if (current() == 0)
            {
                outOfData = true;
                return;
            }
            if (current() == '<')
            {
                if (at (pos + 1) == '!' && at (pos + 2) == '-' && at (pos + 3) == '-')
                {
                    pos += 4;
                    const auto end = search (pos, "-->");
                    if (end == npos)
                    {
                        outOfData = true;
                        return;
                    }
                    pos = end + 3;
                    continue;
                }
                if (at (pos + 1) == '?')
                {
                    pos += 2;
                    const auto end = search (pos, "?>");
                    if (end == npos)
                    {
                        outOfData = true;
                        return;
                    }
                    pos = end + 2;
                    continue;
                }
            }
            return;
        }
    }

    void readReference()
    {
        ++pos;   // the ampersand
        if (startsWithIgnoringCase (text, pos, "amp;")) { pos += 4; return; }
        if (startsWithIgnoringCase (text, pos, "quot;")) { pos += 5; return; }
        if (startsWithIgnoringCase (text, pos, "apos;")) { pos += 5; return; }
        if (startsWithIgnoringCase (text, pos, "lt;")) { pos += 3; return; }
        if (startsWithIgnoringCase (text, pos, "gt;")) { pos += 3; return; }

        if (current() == '#')
        {
            ++pos;
            if (current() == 'x' || current() == 'X')
            {
                ++pos;
                for (int digits = 0; current() != ';'; ++pos)
                    if (juce::CharacterFunctions::getHexDigitValue (current()) < 0 || ++digits > 8)
                        break;
                // The parser steps over the character that ended the digits, even
                // when that is the end of the text.
                if (current() == 0)
                    refuse ("The player layout ends inside a character reference.");
                ++pos;
            }
            else if (current() >= '0' && current() <= '9')
            {
                for (int digits = 0;; ++pos)
                {
                    const auto c = current();
                    if (c == 0)
                        return;
                    if (c == ';' || ++digits > 12)
                        break;
                }
                ++pos;
            }
            return;
        }

        // Any other name is looked up and, being unknown, stands for itself; a
        // name that starts with markup would then be parsed as elements, outside
        // the path read here.
        const auto semicolon = text.find (';', pos);
        if (semicolon == npos)
        {
            outOfData = true;
            return;
        }
        if (semicolon - pos >= 2 && current() == '<')
            refuse ("The player layout hides markup in an entity reference.");
        pos = semicolon + 1;
    }

    void readQuotedValue()
    {
        const auto quote = readNextChar();
        const size_t valueStart = pos;
        while (! outOfData && problem.isEmpty())
        {
            const auto c = readNextChar();
            if (c == quote)
                return;
            --pos;   // also after the end of the text, as the parser does

            if (c == '&')
            {
                // The parser appends the text before a reference and the reference
                // to the value, and each append measures the value read so far
                // (two bytes for each byte at most): many references late in a
                // long value cost time quadratic in its length.
                referenceAppendBytes += 2 * 2 * (pos - valueStart);
                if (referenceAppendBytes > maxReferenceAppendBytes)
                    refuse ("The player layout has more references in its values than it can read in time.");
                readReference();
                continue;
            }
            for (;;)
            {
                const auto d = current();
                if (d == quote)
                {
                    ++pos;
                    return;
                }
                if (d == '&')
                    break;
                if (d == 0)
                {
                    outOfData = true;
                    break;
                }
                ++pos;
            }
        }
    }

    /** An element's start: its name and attributes up to ">" or "/>". */
    Head readElementHead()
    {
        skipWhiteSpace();
        if (outOfData || current() != '<')
            return Head::none;

        ++pos;
        auto end = endOfToken (pos);
        if (end == pos)
        {
            skipWhiteSpace();
            end = endOfToken (pos);
            if (end == pos)
                return Head::none;
        }
        if (depth + 1 > wlimits::maxLayoutDepth)
            refuse ("The player layout nests its elements more than " + juce::String (wlimits::maxLayoutDepth)
                    + " levels deep.");
        if (! countNode() || ! countName (pos, end))
            return Head::empty;
        pos = end;

        for (;;)
        {
            skipWhiteSpace();
            const auto c = current();
            if (c == '/' && at (pos + 1) == '>')
            {
                pos += 2;
                return Head::empty;
            }
            if (c == '>')
            {
                ++pos;
                return Head::withChildren;
            }
            if (! isIdentifierChar (c))
                return Head::empty;

            const auto nameStart = pos;
            pos = endOfToken (pos);
            const auto nameEnd = pos;
            skipWhiteSpace();
            if (readNextChar() != '=')
                return Head::empty;
            skipWhiteSpace();
            if (current() != '"' && current() != '\'')
                return Head::empty;

            if (++attributes > wlimits::maxLayoutAttributes)
                refuse ("The player layout holds more than " + juce::String (wlimits::maxLayoutAttributes) + " attributes.");
            if (! countName (nameStart, nameEnd))
                return Head::empty;
            readQuotedValue();
            if (problem.isNotEmpty())
                return Head::empty;
        }
    }

    /** A run of character data up to the next markup; false when the parser leaves
        the element there (the end of the text). */
    bool readTextRun()
    {
        if (! countNode())
            return false;
        for (;;)
        {
            const auto c = current();
            if (c == '<')
            {
                if (at (pos + 1) == '!' && at (pos + 2) == '-' && at (pos + 3) == '-')
                {
                    pos += 4;
                    const auto end = search (pos, "-->");
                    if (end == npos)
                    {
                        outOfData = true;
                        return false;
                    }
                    pos = end + 3;
                    continue;
                }
                return true;
            }
            if (c == 0)
            {
                outOfData = true;
                return false;
            }
            if (c == '&')
            {
                readReference();
                if (problem.isNotEmpty())
                    return false;
                continue;
            }
            for (;; ++pos)
            {
                const auto d = current();
                if (d == '<' || d == '&')
                    break;
                if (d == 0)
                {
                    outOfData = true;
                    return false;
                }
            }
        }
    }

    /** One pass of the parser's loop over an open element's content. */
    Step readChildStep()
    {
        const auto before = pos;
        skipWhiteSpace();
        if (outOfData)
            return Step::leave;

        if (current() == '<')
        {
            const auto next = at (pos + 1);
            if (next == '/')
            {
                const auto close = search (pos, ">");
                if (close != npos)
                    pos = close + 1;
                return Step::leave;
            }
            if (next == '!' && startsWith (pos + 2, "[CDATA["))
            {
                pos += 9;
                for (;; ++pos)
                {
                    const auto c = current();
                    if (c == 0)
                    {
                        outOfData = true;
                        break;
                    }
                    if (c == ']' && at (pos + 1) == ']' && at (pos + 2) == '>')
                    {
                        countNode();
                        pos += 3;
                        break;
                    }
                }
                return Step::next;
            }
            switch (readElementHead())
            {
                case Head::none:         return Step::leave;
                case Head::empty:        return Step::next;
                case Head::withChildren: return Step::descend;
            }
        }

        pos = before;
        return readTextRun() ? Step::next : Step::leave;
    }

    /** Text a failed search may cover in all before the text is refused: about a
        hundred milliseconds of the parser's searching. */
    static constexpr size_t maxFailedSearchBytes = size_t { 32 } << 20;

    /** Bytes the parser may measure again while it appends the pieces of quoted
        values around references: about a tenth of a second of its reading, and
        room for a few references at the end of a value as long as a layout may be.
        A real layout's values are short and hold few references. */
    static constexpr size_t maxReferenceAppendBytes = size_t { 256 } << 20;
    size_t referenceAppendBytes = 0;

    std::string_view text;
    size_t pos = 0;
    bool outOfData = false;
    int depth = 0;   // open elements around the one being read: the parser's recursion
    int nodes = 0;
    int attributes = 0;
    size_t failedSearchBytes = 0;
    size_t noCommentEndFrom = npos;
    size_t noInstructionEndFrom = npos;
    size_t noTagEndFrom = npos;
    std::unordered_set<std::string_view> names;
    juce::String problem;
};
} // namespace

juce::String textFromBytes (std::string_view bytes)
{
    bytes = upToFirstNul (bytes);
    if (bytes.empty())
        return {};

    // Each byte is the code point of one character, which UTF-8 stores in one
    // byte below 0x80 and in two from there.
    size_t encodedBytes = bytes.size();
    for (const char b : bytes)
        encodedBytes += static_cast<unsigned char> (b) >> 7;

    // Written straight into the string's own buffer, runs of ASCII eight at a time.
    juce::String text;
    text.preallocateBytes (encodedBytes + 1);
    auto* out = text.getCharPointer().getAddress();
    const auto* in = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto* const end = in + bytes.size();
    while (in < end)
    {
        if (end - in >= 8)
        {
            uint64_t word;
            std::memcpy (&word, in, 8);
            if ((word & 0x8080808080808080ull) == 0)
            {
                std::memcpy (out, in, 8);
                in += 8;
                out += 8;
                continue;
            }
        }
        const auto c = *in++;
        if (c < 0x80)
        {
            *out++ = static_cast<char> (c);
        }
        else
        {
            *out++ = static_cast<char> (0xc0 | (c >> 6));
            *out++ = static_cast<char> (0x80 | (c & 0x3f));
        }
    }
    *out = 0;
    return text;
}

juce::String findUnsafeLayoutText (std::string_view bytes)
{
    bytes = upToFirstNul (bytes);
    if (bytes.size() > wlimits::maxLayoutTextBytes)
        return "The player layout is larger than " + juce::String (wlimits::maxLayoutTextBytes >> 20) + " MB.";
    if (hasDeclaration (bytes))
        return "The player layout declares a document type or entities, which a layout may not.";
    return ParserPath (bytes).check();
}

ParsedLayout parseLayout (std::string_view bytes)
{
    ParsedLayout parsed;
    parsed.error = findUnsafeLayoutText (bytes);
    if (parsed.error.isNotEmpty())
        return parsed;

    juce::XmlDocument document (textFromBytes (bytes));
    parsed.root = document.getDocumentElement();
    if (parsed.root == nullptr)
    {
        parsed.error = document.getLastParseError();
        if (parsed.error.isEmpty())
            parsed.error = noDocumentMessage;
    }
    return parsed;
}
} // namespace layout
