// SPDX-License-Identifier: GPL-3.0-or-later
// Paths between file-system bytes and the framework's strings: every byte
// string comes back as it was, and UTF-8 names stay the text they are.
#include "processor/CPathBytes.h"

#include <gtest/gtest.h>

TEST (PathBytes, EveryByteStringComesBackAndTextStaysText)
{
    struct Row
    {
        const char* label;
        std::string bytes;
        bool isText;   // well-formed UTF-8 without characters of the escape range
    };
    const std::vector<Row> rows = {
        { "ASCII", "/home/u/lib/a.zub", true },
        { "UTF-8", "/home/u/caf\xc3\xa9/\xe2\x82\xac\xf0\x9f\x8e\xb9.zub", true },
        { "Latin-1", "/home/u/caf\xe9.zub", false },
        { "stray continuation byte", "/a\x80z", false },
        { "character cut short", "/a\xc3", false },
        { "overlong slash", "/a\xc0\xafz", false },
        { "surrogate", "/a\xed\xa0\x80z", false },
        { "a real character of the escape range", "/a\xf4\x8f\xbd\x81z", false },
        { "the last character there is", "/a\xf4\x8f\xbf\xbf", false },
        { "beyond Unicode", "/a\xf4\x90\x80\x80", false },
        { "every high byte", [] { std::string all = "/"; for (int b = 0x80; b <= 0xff; ++b) all += static_cast<char> (b); return all; }(), false },
        { "empty", "", true },
    };
    std::vector<juce::String> paths;
    for (const auto& row : rows)
    {
        const auto path = pathFromBytes (row.bytes);
        EXPECT_EQ (bytesOfPath (path), row.bytes) << row.label;
        if (row.isText)
        {
            EXPECT_EQ (path, juce::String::fromUTF8 (row.bytes.data(), static_cast<int> (row.bytes.size()))) << row.label;
        }
        paths.push_back (path);
    }
    // Different bytes, different paths: no two files share a name in the library.
    for (size_t i = 0; i < paths.size(); ++i)
        for (size_t j = i + 1; j < paths.size(); ++j)
            EXPECT_NE (paths[i], paths[j]) << rows[i].label << " / " << rows[j].label;
}
