// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the layout fuzz target into the folder given: the
// built-in layout, a layout of every widget kind with PNG, JPEG and GIF images,
// small forms of the hostile layouts (deep nesting, entities, lying byte counts,
// image headers that declare too much) and layouts followed by a NUL and a
// background image file.
#include "resources/DefaultLayout.h"
#include "tests/support/LayoutWriter.h"
#include "tests/support/TestFiles.h"

#include <string>

using namespace testsupport;

namespace
{
// Builds a strip of frames stacked top to bottom, each frameSide square and filled with its own
// colour whose red steps by 40 per frame; strip (8, 4) is 8 x 32 with reds 0, 40, 80 and 120.
juce::Image strip (int frameSide, int frames)
{
    juce::Image image (juce::Image::ARGB, frameSide, frameSide * frames, true);
    for (int k = 0; k < frames; ++k)
        image.clear ({ 0, k * frameSide, frameSide, frameSide }, juce::Colour (static_cast<juce::uint8> (40 * k), static_cast<juce::uint8> (128), static_cast<juce::uint8> (200), static_cast<juce::uint8> (255)));
    return image;
}

// Wraps an image file in an element named by its index, so index 1 gives "<1>", the text from
// memoryBlockText, then "</1>".
std::string image (int index, const std::vector<uint8_t>& file)
{
    return "<" + std::to_string (index) + ">" + memoryBlockText (file) + "</" + std::to_string (index) + ">";
}

// Joins times copies of piece; zero or a negative count gives an empty string.
std::string repeat (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}
} // namespace

int main (int argc, char** argv)
{
    testsupport::SeedCorpus corpus;
    if (! corpus.open (argc, argv))
        return 2;
    // No seed here contains a NUL except those built with one below, so these texts reach the
    // layout side alone with the 1 x 1 background.
    auto seed = [&] (const std::string& text) { corpus.add (bytesOf (text)); };

    const auto small = juce::Image (juce::Image::ARGB, 4, 4, true);
    seed (resources::defaultPlayerLayout);
    // One layout that uses every widget kind and refers to all three images, so a mutation can
    // reach any widget's attributes and each image decoder.
    seed ("<player width=\"200\" height=\"120\" website=\"https://example.org\"><images>" + image (1, pngFile (strip (8, 4)))
          + image (2, jpegFile (juce::Image (juce::Image::RGB, 8, 4, true))) + image (3, smallGif()) + "</images>"
          "<Label x=\"1\" y=\"2\" width=\"50\" height=\"12\" 5=\"36\" 6=\"DejaVu Sans\" 7=\"10\" 8=\"x\" 2=\"1\" 9=\"3\" 16777957=\"ff00ff00\"/>"
          "<keyboard y=\"60\" width=\"100\" height=\"30\" 4=\"48,71\" 2=\"2\" 3=\"1\" 16797796=\"ffffffe0\"/>"
          "<knob 1=\"1\" 11=\"4\" 2=\"3\" 16782198=\"ff0000ff\"/><knob 2=\"207\"/>"
          "<Combo x=\"60\" width=\"40\" height=\"12\" 2=\"200\" 16780132=\"ffffff00\"/>"
          "<Button 8=\"T\" 3=\"1\" 2=\"201\" 16777572=\"ff4040ff\"/><Button 1=\"2\" 2=\"9\"/><Button 2=\"10\" 10=\"64\"/>"
          "<fader 1=\"3\" 3=\"1\" 2=\"100\" 9=\"1\"/><meter 4=\"-40,0\" 3=\"1\" 2=\"1\"/><vu 11=\"10\" 2=\"33\"/></player>");
    // Seventy nested elements, none closed, for the depth limit and the parser's handling of an
    // unterminated tree.
    seed ("<player>" + repeat ("<a>", 70) + "</player>");
    // An entity that expands to another one twice, the small form of nested entity expansion.
    seed ("<!DOCTYPE p [<!ENTITY a \"aa\"><!ENTITY b \"&a;&a;\">]><player website=\"&b;\"/>");
    // Images whose text gives a negative count and a huge count ahead of four bytes of data.
    seed ("<player><images><0>-1.AAAA</0><1>400000000.AAAA</1></images><Button 1=\"0\"/><meter 1=\"1\"/></player>");
    // Small image files whose headers declare far larger sides than the data hold.
    seed ("<player><images>" + image (0, pngDeclaring (16000, 16000)) + image (1, gifDeclaring (65535, 65535))
          + image (2, withJpegFrameSize (jpegFile (small), 16000, 16000)) + "</images><Button 1=\"0\"/><vu 1=\"1\"/><fader 1=\"2\"/></player>");
    // Sizes that overflow an int, a negative height, a nan size and a keyboard range given high to
    // low.
    seed ("<player width=\"99999999999\" height=\"-5\"><Label x=\"99999999999\" 7=\"nan\" 5=\"-1\"/><keyboard 4=\"95,36\" 2=\"0\"/></player>");
    seed ("<player>&#x41;&lt;<![CDATA[<x>]]><!-- c --><?pi x?><a x='1'>&amp;</a></player>");
    seed ("just words");
    // A NUL ends the layout, so the 6 x 12 PNG that follows becomes the background.
    seed (std::string ("<player/>") + '\0' + std::string (reinterpret_cast<const char*> (pngFile (strip (6, 2)).data()), pngFile (strip (6, 2)).size()));
    const auto jpeg = jpegFile (juce::Image (juce::Image::RGB, 8, 8, true), JpegScans::progressive);
    seed (std::string ("<player><knob/></player>") + '\0' + std::string (jpeg.begin(), jpeg.end()));
    const auto gif = smallGif();
    seed (std::string ("<player/>") + '\0' + std::string (gif.begin(), gif.end()));
    // A NUL with nothing after it gives a background of zero bytes, since size minus nul minus 1
    // is 0.
    seed (std::string ("<player/>") + '\0');
    return 0;
}
