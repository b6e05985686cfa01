// SPDX-License-Identifier: GPL-3.0-or-later
// Layouts and background images made to hurt: each builds into a bounded
// player without crashing. In the address-sanitizer tree every build is also
// held to 100 MB of heap at its peak; each row prints its time and peak.
#include "window/CPlayerGUI.h"
#include "window/CWindowLimits.h"
#include "window/LayoutText.h"
#include "tests/support/HeapPeak.h"
#include "tests/support/LayoutWriter.h"
#include "tests/window/PlayerRig.h"
#include "tests/window/WindowTestSupport.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace testsupport;
using windowtest::PlayerRig;
using windowtest::playerLayout;

// 100 shifted left by 20 is 100 × 1,048,576 = 104,857,600 bytes, the ceiling on each build's heap
// peak, checked only where HeapPeak reports itself available.
constexpr size_t maxPeakBytes = size_t { 100 } << 20;

// Reserves the whole length once, so the 30000-level nests are built without repeated
// reallocation; zero times gives an empty string.
std::string repeat (const std::string& piece, size_t times)
{
    std::string text;
    text.reserve (piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Each file becomes a child element named by its index, so the first file is <0> and is what a
// widget attribute of "0" refers to; the hand-written rows below use the same element shape with a
// byte count before the dot.
std::string imagesHolding (const std::vector<std::vector<uint8_t>>& files)
{
    std::string text = "<Images>";
    for (size_t i = 0; i < files.size(); ++i)
        text += "<" + std::to_string (i) + ">" + memoryBlockText (files[i]) + "</" + std::to_string (i) + ">";
    return text + "</Images>";
}

// A 16 × 8 picture: buttons show half an image's width, so a button made from it is 8 pixels wide,
// which the compressed-texts row checks.
juce::Image picture()
{
    return windowtest::solidImage (16, 8, juce::Colours::orange);
}

// A format error must be the only message and must leave the player with no children at all, not a
// partial build; the ASSERT returns from this helper before messages[0] could be read on an empty
// list.
void expectFormatError (const PlayerRig& rig)
{
    ASSERT_EQ (rig.messages.size(), 1u);
    EXPECT_TRUE (rig.messages[0].startsWith (CPlayerGUI::formatErrorTitle)) << rig.messages[0];
    EXPECT_EQ (rig.player.getNumChildComponents(), 0);
}

// Yields a null image, of width 0, when the entry is not an ImageButton, so the width checks fail
// instead of dereferencing a null pointer.
juce::Image buttonImage (const PlayerRig& rig, int button)
{
    auto* imageButton = dynamic_cast<juce::ImageButton*> (rig.player.buttons[button]);
    return imageButton != nullptr ? imageButton->getNormalImage() : juce::Image();
}

// Two buttons whose attribute "1" names images 0 and 1.
const std::string twoButtons = "<Button 1=\"0\"/><Button 1=\"1\"/>";

/** Buttons naming images 0 and 1 of the largest size: the first shows its left
    half, the second, beyond the pixel budget, the built-in button. */
void expectButtonsOfLargestAndBuiltIn (const PlayerRig& rig)
{
    // Going over the pixel budget is refused silently rather than reported as an error.
    EXPECT_TRUE (rig.messages.empty());
    ASSERT_EQ (rig.player.images.size(), 1);
    // Only the first image is kept; the second would pass the pixel budget.
    EXPECT_EQ (rig.player.images[0].getWidth(), wlimits::maxImageSide);
    ASSERT_EQ (rig.player.buttons.size(), 2);
    EXPECT_EQ (buttonImage (rig, 0).getWidth(), wlimits::maxImageSide / 2);
    EXPECT_EQ (buttonImage (rig, 1).getWidth(), 17) << "the built-in button";
}

/** A button naming image 0 that must have fallen back to the built-in image. */
void expectImageRefused (const PlayerRig& rig)
{
    // A refused image produces neither a message nor an entry in the image list; the button still
    // exists, on its fallback image.
    EXPECT_TRUE (rig.messages.empty());
    EXPECT_TRUE (rig.player.images.isEmpty());
    ASSERT_EQ (rig.player.buttons.size(), 1);
    auto* button = dynamic_cast<juce::ImageButton*> (rig.player.buttons[0]);
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getNormalImage().getWidth(), 17) << "the built-in button";
}

/** Images that spend every image budget at once: all the pixels, the JPEG work
    space and the largest file. The progressive JPEG comes last, so that its work
    space and file meet the pixels of the image before it. Its coefficients, 6
    bytes a pixel, take fifteen sixteenths of the work space; the library's row
    buffers take part of the rest. */
const std::string& everyImageBudget()
{
    // Built once in a function-local static and shared by two rows, so the large PNG and JPEG are
    // encoded only once; the returned reference stays valid for the whole run.
    static const std::string children = [] {
        const int side = wlimits::maxImageSide;
        const int jpegWidth = 1280;
        // Each row of the JPEG costs 6 × 1280 = 7680 bytes of coefficients, so the height is
        // fifteen sixteenths of the work space divided by 7680; with a work space of 16 × 7680
        // bytes it would be 15 rows. Dividing by 16 before multiplying by 15 keeps the product
        // small, at the cost of truncation.
        const auto jpegHeight = static_cast<int> (wlimits::maxJpegWorkBytes / 16 * 15 / (6 * jpegWidth));
        // The PNG takes whatever pixels the JPEG leaves, in whole rows of the largest side, so
        // together they fall short of the pixel budget by less than one row.
        const auto rest = static_cast<int> ((wlimits::maxLayoutPixels - jpegWidth * jpegHeight) / side);
        const auto png = pngFile (windowtest::solidImage (side, rest, juce::Colours::orange));
        auto jpeg = jpegFile (windowtest::solidImage (jpegWidth, jpegHeight, juce::Colours::orange), JpegScans::progressive,
                              JpegColour::full);
        // Padding with zero bytes makes the file exactly the file-size limit, so the file budget
        // is met at its boundary rather than exceeded.
        jpeg.resize (wlimits::maxImageFileBytes);   // whatever follows the end of the image is not read
        return imagesHolding ({ png, jpeg }) + twoButtons;
    }();
    return children;
}

void expectEveryImageBudget (const PlayerRig& rig)
{
    // Both images fit the budgets exactly, so both are kept and nothing is reported.
    EXPECT_TRUE (rig.messages.empty());
    ASSERT_EQ (rig.player.images.size(), 2);
    ASSERT_EQ (rig.player.buttons.size(), 2);
    EXPECT_EQ (buttonImage (rig, 0).getWidth(), wlimits::maxImageSide / 2);
    EXPECT_EQ (buttonImage (rig, 1).getWidth(), 1280 / 2) << "the progressive JPEG";
}

// The references at the end make the parser append to the label's text, past
// the few bytes the framework's strings keep spare: it copies the text, the
// parse's worst case.
const std::string labelHead = "<Label 8=\"";
// Four escaped ampersands, which the label must show as "&&&&".
const std::string labelTail = "&amp;&amp;&amp;&amp;\"/>";

/** Bytes of a layout of these children and a label, besides the label's text. */
size_t labelOverhead (const std::string& children)
{
    // Built with an empty label text, so the size counts everything except the filler.
    return playerLayout (children + labelHead + labelTail).size();
}

/** A layout of the given length in bytes: the children, then a label whose text
    fills the rest with one byte, then four ampersands. */
std::string withLabelFilling (const std::string& children, char filler, size_t length)
{
    // The length must be at least labelOverhead (children), or the subtraction wraps round;
    // callers pass longest or longest + 1.
    return playerLayout (children + labelHead + std::string (length - labelOverhead (children), filler) + labelTail);
}

/** The last label's text: count characters, each the byte filler stands for,
    then the ampersands. */
void expectLabelOf (const PlayerRig& rig, char filler, size_t count)
{
    ASSERT_FALSE (rig.player.labels.isEmpty());
    const auto text = rig.player.labels.getLast()->getText();
    // The four references decode to one character each, hence count + 4.
    ASSERT_EQ (static_cast<size_t> (text.length()), count + 4);
    // Filler goes through unsigned char so '\xe9' compares as 0xE9 rather than a negative value:
    // each byte must come out as the character of the same value.
    EXPECT_EQ (text[0], static_cast<juce::juce_wchar> (static_cast<unsigned char> (filler)));
    EXPECT_TRUE (text.endsWith ("&&&&"));
}

// Every row makes its layout and background, builds a fresh player from them, prints time and heap
// peak, then runs its check.
TEST (PlayerHostileInput, EndsBoundedAndWhole)
{
    // Inputs are functions, so the megabyte-sized texts and files are made one row at a time
    // inside the loop and freed before the next row.
    struct Row
    {
        const char* label;
        std::function<std::string()> layout;
        std::function<std::vector<uint8_t>()> background;
        std::function<void (const PlayerRig&)> check;
    };
    // Captures the file by value and returns a layout maker whose single button names image 0.
    const auto namedImage = [] (const std::vector<uint8_t>& file)
    { return [file] { return playerLayout (imagesHolding ({ file }) + "<Button 1=\"0\"/>"); }; };
    const auto noBackground = [] { return std::vector<uint8_t>(); };
    const auto emptyLayout = [] { return std::string ("<Player/>"); };
    constexpr size_t longest = wlimits::maxLayoutTextBytes;
    // The fixed markup is 8 + 7 + 4 + 3 + 9 = 31 bytes, so filling the comment with longest − 31
    // bytes makes the whole layout exactly longest bytes.
    const size_t layoutFill = longest - std::string ("<player><knob/><!----></player>").size();
    const size_t labelFill = longest - labelOverhead ("");
    // A refused background leaves the background image invalid and posts no message.
    const auto backgroundRefused = [] (const PlayerRig& rig)
    {
        EXPECT_FALSE (rig.player.background.isValid());
        EXPECT_TRUE (rig.messages.empty());
    };

    const std::vector<Row> rows = {
        { "image byte count -1 (aborted the process)",
          [] { return playerLayout ("<Images><0>-1.AAAAAAAA</0></Images><Button 1=\"0\"/>"); }, noBackground, expectImageRefused },
        { "image byte count 400000000 (allocated 400 MB)",
          [] { return playerLayout ("<Images><0>400000000.AAAAAAAA</0></Images><Button 1=\"0\"/>"); }, noBackground, expectImageRefused },
        { "thirty thousand levels (overflowed the stack)", [] { return "<player>" + repeat ("<a>", 30000); }, noBackground, expectFormatError },
        { "entities that expand into entities (grew to gigabytes)",
          [] {
              // a0 is five characters and each later entity holds ten references to the one
              // before, so a9 would expand to 10^9 × 5 = 5,000,000,000 characters; the build must
              // stop with a format error.
              std::string text = "<!DOCTYPE p [<!ENTITY a0 \"laugh\">";
              for (int i = 1; i < 10; ++i)
                  text += "<!ENTITY a" + std::to_string (i) + " \"" + repeat ("&a" + std::to_string (i - 1) + ";", 10) + "\">";
              return text + "]><player website=\"&a9;\"/>";
          },
          noBackground, expectFormatError },
        { "layout PNG declaring 16000 x 16000", namedImage (pngDeclaring (16000, 16000)), noBackground, expectImageRefused },
        { "layout JPEG declaring 16000 x 16000", namedImage (withJpegFrameSize (jpegFile (picture()), 16000, 16000)), noBackground, expectImageRefused },
        { "layout GIF declaring 65535 x 65535", namedImage (gifDeclaring (65535, 65535)), noBackground, expectImageRefused },
        { "layout JPEG whose Huffman table overflows", namedImage (withOversizedHuffmanTable (jpegFile (picture()))), noBackground, expectImageRefused },
        { "layout JPEG of 190 scans", namedImage (jpegFileOfManyScans (picture())), noBackground, expectImageRefused },
        { "layout PNG cut short (crashed the framework's reader)", namedImage (pngDeclaring (64, 64)), noBackground, expectImageRefused },
        { "layout PNG of two hundred compressed texts, a megabyte each (kept them all)",
          namedImage (withCompressedTexts (pngFile (picture()), 200, 1000000)), noBackground,
          [] (const PlayerRig& rig) {
              EXPECT_TRUE (rig.messages.empty());
              ASSERT_EQ (rig.player.images.size(), 1);
              EXPECT_EQ (buttonImage (rig, 0).getWidth(), picture().getWidth() / 2) << "the picture, its texts skipped";
          } },
        { "background PNG declaring 16000 x 16000", emptyLayout, [] { return pngDeclaring (16000, 16000); }, backgroundRefused },
        { "background JPEG declaring 16000 x 16000", emptyLayout,
          [] { return withJpegFrameSize (jpegFile (picture()), 16000, 16000); }, backgroundRefused },
        { "background GIF declaring 65535 x 65535", emptyLayout, [] { return gifDeclaring (65535, 65535); }, backgroundRefused },
        { "background PNG cut short", emptyLayout, [] { return pngDeclaring (64, 64); }, backgroundRefused },
        { "images beyond the pixel budget: one of the largest is tried, the rest refused unread",
          [] {
              // Declares the largest size in its header; only the first such image is attempted,
              // the others are refused without being decoded.
              const auto largest = pngDeclaring (wlimits::maxImageSide, wlimits::maxImageSide);
              return playerLayout (imagesHolding ({ largest, largest, largest, pngFile (picture()) }) + "<meter 1=\"3\"/>");
          },
          noBackground,
          [] (const PlayerRig& rig) {
              // The small fourth image is refused too, because it comes after the budget was
              // spent, so the meter naming image 3 falls back.
              EXPECT_TRUE (rig.player.images.isEmpty()) << "the small image came after the budget ran out";
              EXPECT_EQ (rig.player.meters[0]->image.getWidth(), 2) << "the built-in meter";
          } },
        { "two whole PNGs of the largest size: the first kept, the second beyond the budget",
          [] {
              const auto largest = pngFile (windowtest::solidImage (wlimits::maxImageSide, wlimits::maxImageSide, juce::Colours::orange));
              return playerLayout (imagesHolding ({ largest, largest }) + twoButtons);
          },
          noBackground,
          [] (const PlayerRig& rig) {
              expectButtonsOfLargestAndBuiltIn (rig);
              EXPECT_EQ (buttonImage (rig, 0).getPixelAt (5, 5), juce::Colours::orange);
          } },
        { "two transparent GIFs of the largest size cut short: the first kept, the second beyond the budget",
          [] {
              // The final argument asks for a transparent GIF that is cut short; the first copy is
              // kept with its missing rows left transparent.
              const auto largest = gifDeclaring (wlimits::maxImageSide, wlimits::maxImageSide, true);
              return playerLayout (imagesHolding ({ largest, largest }) + twoButtons);
          },
          noBackground,
          [] (const PlayerRig& rig) {
              expectButtonsOfLargestAndBuiltIn (rig);
              EXPECT_EQ (buttonImage (rig, 0).getPixelAt (5, 5), juce::Colours::transparentBlack) << "the rows the file lacks";
          } },
        { "progressive full-colour JPEG of the largest size (100 MB of coefficients)",
          namedImage (jpegFile (windowtest::solidImage (wlimits::maxImageSide, wlimits::maxImageSide, juce::Colours::orange),
                                JpegScans::progressive, JpegColour::full)),
          noBackground, expectImageRefused },
        { "every image budget spent at once: all the pixels, the JPEG work space, the largest file",
          [] { return playerLayout (everyImageBudget()); }, noBackground, expectEveryImageBudget },
        { "integers that wrap round",
          [] {
              // 99999999999 is beyond the int range of 2,147,483,647, so every attribute below
              // must be clamped to its own limit.
              const std::string big = "99999999999";
              return "<player width=\"" + big + "\" height=\"" + big + "\"><Label x=\"" + big + "\" y=\"-" + big + "\" width=\"" + big
                     + "\" height=\"" + big + "\" 5=\"" + big + "\"/><keyboard 4=\"" + big + "," + big + "\" 2=\"" + big
                     + "\"/><meter 4=\"-" + big + "," + big + "\"/><vu 11=\"" + big + "\"/><Button 10=\"" + big + "\" 1=\"" + big
                     + "\"/><knob 1=\"" + big + "\" 11=\"" + big + "\"/></player>";
          },
          noBackground,
          [] (const PlayerRig& rig) {
              // Player size clamps to 4096; label position clamps to ±4096, keeping the sign of y.
              EXPECT_EQ (rig.player.getBounds(), juce::Rectangle<int> (0, 0, 4096, 4096));
              EXPECT_EQ (rig.player.labels[0]->getBounds(), juce::Rectangle<int> (4096, -4096, 4096, 4096));
              // Keyboard range start clamps to 127 and the MIDI channel to 16.
              EXPECT_EQ (rig.player.keyboards[0]->getRangeStart(), 127);
              EXPECT_EQ (rig.player.keyboards[0]->getMidiChannel(), 16);
              // A negative overflowing minimum saturates to the int minimum, −2,147,483,648,
              // before becoming a float.
              EXPECT_FLOAT_EQ (rig.player.meters[0]->minimumDb, -2147483648.0f);
              EXPECT_EQ (static_cast<int> (rig.player.buttons[0]->getProperties()["10"]), 2147483647);
              // The vu element lands in the meters list after the meter, hence index 1; frame
              // count and the button property saturate at the int maximum.
              EXPECT_EQ (dynamic_cast<RVUMeter*> (rig.player.meters[1])->frameCount, 2147483647);
          } },
        { "font heights that are no numbers",
          [] { return playerLayout ("<Label 7=\"nan\"/><Label 7=\"inf\"/><Label 7=\"1e999\"/><Label 7=\"-1e999\"/>"); }, noBackground,
          [] (const PlayerRig& rig) {
              // NaN, infinities and overflowing heights all fall back to a font height of 12.
              for (auto* label : rig.player.labels)
                  EXPECT_FLOAT_EQ (label->getFont().getHeight(), 12.0f);
          } },
        { "more widgets than a layout makes", [] { return playerLayout (repeat ("<Label/><knob/>", 5000)); }, noBackground,
          [] (const PlayerRig& rig) { EXPECT_EQ (rig.player.getNumChildComponents(), wlimits::maxWidgetsPerLayout); } },
        { "more images than a layout keeps",
          [] {
              // 400 one-pixel images, each named by its own knob, pass every pixel budget, so only
              // the image-count limit can stop them.
              const auto small = pngFile (windowtest::solidImage (1, 1, juce::Colours::red));
              std::string knobs;
              for (int i = 0; i < 400; ++i)
                  knobs += "<knob 1=\"" + std::to_string (i) + "\"/>";
              // The kept images must stop at the per-layout maximum.
              return playerLayout (imagesHolding (std::vector<std::vector<uint8_t>> (400, small)) + knobs);
          },
          noBackground,
          [] (const PlayerRig& rig) { EXPECT_EQ (rig.player.images.size(), wlimits::maxImagesPerLayout); } },
        { "the longest layout, one comment of ASCII",
          [=] { return "<player><knob/><!--" + std::string (layoutFill, 'x') + "--></player>"; }, noBackground,
          [=] (const PlayerRig& rig) { EXPECT_EQ (rig.player.knobs.size(), 1); } },
        { "the longest layout, one comment of upper bytes",
          [=] { return "<player><knob/><!--" + std::string (layoutFill, '\xe9') + "--></player>"; }, noBackground,
          [=] (const PlayerRig& rig) { EXPECT_EQ (rig.player.knobs.size(), 1); } },
        { "the longest layout, a label of ASCII (3 bytes of heap a byte)",
          [=] { return withLabelFilling ("", 'x', longest); }, noBackground,
          [=] (const PlayerRig& rig) { expectLabelOf (rig, 'x', labelFill); } },
        { "the longest layout, a label of upper bytes (6 bytes of heap a byte)",
          [=] { return withLabelFilling ("", '\xe9', longest); }, noBackground,
          [=] (const PlayerRig& rig) { expectLabelOf (rig, '\xe9', labelFill); } },
        { "one byte longer than the longest layout", [=] { return withLabelFilling ("", '\xe9', longest + 1); }, noBackground,
          [] (const PlayerRig& rig) {
              expectFormatError (rig);
              // Shifting right by 20 turns the byte limit into whole megabytes, the figure the
              // error message must end with.
              EXPECT_TRUE (rig.messages[0].endsWith ("larger than " + juce::String (wlimits::maxLayoutTextBytes >> 20) + " MB."))
                  << rig.messages[0];
          } },
        { "forty megabytes of layout (the file format takes fifty)",
          [=] { return "<player><knob/><!--" + std::string (40 << 20, 'x') + "--></player>"; }, noBackground, expectFormatError },
        { "the longest layout, a label of upper bytes, on a background of all the pixels",
          [=] { return withLabelFilling ("", '\xe9', longest); },
          [=] { return pngFile (windowtest::solidImage (wlimits::maxImageSide, wlimits::maxImageSide, juce::Colours::orange)); },
          [=] (const PlayerRig& rig) {
              // A background of the largest size together with the longest label must stay within
              // the heap ceiling.
              EXPECT_EQ (rig.player.background.getWidth(), wlimits::maxImageSide);
              expectLabelOf (rig, '\xe9', labelFill);
          } },
        { "the longest layout: every image budget spent, the rest a label of upper bytes",
          [=] { return withLabelFilling (everyImageBudget(), '\xe9', longest); }, noBackground,
          [=] (const PlayerRig& rig) {
              expectEveryImageBudget (rig);
              // The label gets whatever bytes the image-budget children leave under the longest
              // layout.
              expectLabelOf (rig, '\xe9', longest - labelOverhead (everyImageBudget()));
          } },
        { "a layout cut short deep inside megabytes",
          [] { return repeat ("<a>", 60) + "</" + std::string (8 << 20, 'x'); }, noBackground, expectFormatError },
        { "markup hidden in an entity reference", [] { return "<player>&" + repeat ("<a>", 30000) + ";</player>"; },
          noBackground, expectFormatError },
        { "text that is no XML",
          [] { return std::string ("just words"); }, noBackground,
          [] (const PlayerRig& rig) {
              ASSERT_EQ (rig.messages.size(), 1u);
              // Text with no document must give the format title, a colon and the layout module's
              // no-document message, exactly.
              EXPECT_EQ (rig.messages[0], juce::String (CPlayerGUI::formatErrorTitle) + ": " + layout::noDocumentMessage);
          } },
    };

    // Only true in the address-sanitizer tree; elsewhere peaks are neither printed nor checked.
    const bool measured = HeapPeak::available();
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.label);
        const auto layoutText = row.layout();
        const auto background = row.background();
        CPlayerSource source;
        source.layoutXml = layoutText;
        // An empty vector may or may not return a null data(), so an empty background is passed
        // explicitly as null with size 0, meaning no background.
        source.backgroundImage = background.empty() ? nullptr : background.data();
        source.backgroundImageSize = background.size();
        source.instrumentColour = 0xff202020;
        // A fresh rig per row keeps the messages and widgets of one row out of the next.
        PlayerRig rig;

        size_t peak = 0;
        const auto start = std::chrono::steady_clock::now();
        {
            // The heap scope surrounds only buildLayout, so making the inputs is not counted; the
            // peak is read before the scope closes.
            HeapPeak heap;
            rig.player.buildLayout (source);
            peak = heap.peakBytes();
        }
        const auto elapsed = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
        // The temporary string lives until the end of the full expression, so its c_str stays
        // valid for the printf call.
        std::printf ("  %-90s %8.1f ms %s\n", row.label, elapsed,
                     measured ? (std::to_string (peak >> 20) + " MB").c_str() : "(heap not measured here)");

        // The check runs after the row is printed, so every row's time appears even when its check
        // fails; an ASSERT inside a check returns only from that check and the loop goes on.
        row.check (rig);
        if (measured)
        {
            // Compared only where the heap could be measured, because peak stays 0 elsewhere.
            EXPECT_LE (peak, maxPeakBytes);
        }
    }
}
} // namespace
