// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/CPathBytes.h"

namespace
{
// Byte b is kept as the character escapeBase + b.
constexpr uint32_t escapeBase = 0x10ff00;
// The escape range U+10FF00..U+10FFFF holds 256 characters, one for each byte value.
constexpr uint32_t escapeLast = escapeBase + 0xff;

/** Length of the well-formed UTF-8 character at text[at] (no overlong forms,
    no surrogates), with its code point; 0 when there is none. */
size_t characterAt (const std::string& text, size_t at, uint32_t& codePoint)
{
    // The caller must pass at < text.size().
    const auto lead = static_cast<uint8_t> (text[at]);
    if (lead < 0x80)
    {
        codePoint = lead;
        return 1;
    }
    size_t extra = 0;
    if ((lead & 0xe0) == 0xc0) { extra = 1; codePoint = lead & 0x1fu; }
    else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; }
    else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; }
    else
        return 0;
    // The lead byte needs extra continuation bytes after it. A two-byte lead that is the last byte
    // gives size - at = 1 <= 1, so it returns 0.
    if (text.size() - at <= extra)
        return 0;
    for (size_t k = 1; k <= extra; ++k)
    {
        const auto next = static_cast<uint8_t> (text[at + k]);
        if ((next & 0xc0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3fu);
    }
    // Rejects overlong forms by length. For example, C0 80 decodes to 0, which is below 0x80, so
    // it returns 0.
    static constexpr uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
    if (codePoint < smallest[extra] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        return 0;
    return extra + 1;
}

// Encodes c, at most 0x10ffff, as one to four UTF-8 bytes. Here c is always escapeBase + byte,
// which takes the four-byte branch.
void appendUtf8 (std::string& out, uint32_t c)
{
    if (c < 0x80)
    {
        out.push_back (static_cast<char> (c));
    }
    else if (c < 0x800)
    {
        out.push_back (static_cast<char> (0xc0 | (c >> 6)));
        out.push_back (static_cast<char> (0x80 | (c & 0x3f)));
    }
    else if (c < 0x10000)
    {
        out.push_back (static_cast<char> (0xe0 | (c >> 12)));
        out.push_back (static_cast<char> (0x80 | ((c >> 6) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | (c & 0x3f)));
    }
    else
    {
        out.push_back (static_cast<char> (0xf0 | (c >> 18)));
        out.push_back (static_cast<char> (0x80 | ((c >> 12) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | ((c >> 6) & 0x3f)));
        out.push_back (static_cast<char> (0x80 | (c & 0x3f)));
    }
}

/** The escape character of the UTF-8 text at text[at], with its byte; the
    four bytes F4 8F BC..BF 80..BF are exactly U+10FF00..U+10FFFF. */
bool escapedByteAt (const char* text, size_t size, size_t at, uint8_t& byte)
{
    // Assumes at <= size. Fewer than four bytes left cannot hold an escape.
    if (size - at < 4)
        return false;
    const auto* b = reinterpret_cast<const uint8_t*> (text + at);
    if (b[0] != 0xf4 || b[1] != 0x8f || (b[2] & 0xfc) != 0xbc || (b[3] & 0xc0) != 0x80)
        return false;
    // Example: byte 0xA5 was stored as U+10FFA5, whose bytes are F4 8F BE A5. Here (0xBE & 3) << 6
    // = 0x80 and 0xA5 & 0x3f = 0x25, giving 0xA5.
    byte = static_cast<uint8_t> (((b[2] & 0x03) << 6) | (b[3] & 0x3f));
    return true;
}
} // namespace

juce::String pathFromBytes (const std::string& bytes)
{
    std::string utf8;
    utf8.reserve (bytes.size());
    size_t at = 0;
    while (at < bytes.size())
    {
        uint32_t codePoint = 0;
        const size_t length = characterAt (bytes, at, codePoint);
        // A well-formed character outside the escape range is copied unchanged.
        if (length > 0 && (codePoint < escapeBase || codePoint > escapeLast))
        {
            utf8.append (bytes, at, length);
            at += length;
            continue;
        }
        // A stray byte, or a character that would read as an escape: each byte escaped.
        const size_t count = length > 0 ? length : 1;
        for (size_t k = 0; k < count; ++k)
            appendUtf8 (utf8, escapeBase + static_cast<uint8_t> (bytes[at + k]));
        at += count;
    }
    // utf8 is well-formed by construction, so the conversion keeps every character.
    return juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size()));
}

std::string bytesOfPath (const juce::String& path)
{
    const char* utf8 = path.toRawUTF8();
    const size_t size = path.getNumBytesAsUTF8();
    std::string bytes;
    bytes.reserve (size);
    for (size_t at = 0; at < size;)
    {
        uint8_t byte = 0;
        // Four bytes in escape form yield the byte they stand for. Every other byte is copied as
        // it is, so ordinary text comes back as its UTF-8.
        if (escapedByteAt (utf8, size, at, byte))
        {
            bytes.push_back (static_cast<char> (byte));
            at += 4;
        }
        else
        {
            bytes.push_back (utf8[at]);
            ++at;
        }
    }
    return bytes;
}
