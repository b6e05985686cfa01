// SPDX-License-Identifier: GPL-3.0-or-later
// Layout images: the memory-block text form with its byte count checked, the
// sizes image files declare, and decoding only within the per-image and
// per-layout limits.
#include "window/CWindowLimits.h"
#include "window/LayoutImages.h"
#include "tests/support/LayoutWriter.h"
#include "tests/window/WindowTestSupport.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace testsupport;

// Returns each byte value 0..255 once, in order, so a decode test covers every value.
std::vector<uint8_t> allByteValues()
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back (static_cast<uint8_t> (i));
    return bytes;
}

// Builds an opaque picture with a red left half and a blue right half. For an odd width the blue
// half is one column wider, so width 7 gives red columns 0–2 and blue columns 3–6.
juce::Image testPicture (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear ({ 0, 0, width / 2, height }, juce::Colour (0xffff0000));
    image.clear ({ width / 2, 0, width - width / 2, height }, juce::Colour (0xff0000ff));
    return image;
}

// Checks decodeMemoryBlockText on text of the form: decimal byte count, a full stop, then base64
// data. Decoding succeeds only when the count is plain unsigned digits, greater than 0, no larger
// than maxBytes and no larger than the data can hold. On failure, out stays empty.
TEST (LayoutImages, MemoryBlockText)
{
    const auto all = allByteValues();
    juce::MemoryBlock frameworkBlock (all.data(), all.size());

    struct Row
    {
        const char* label;
        juce::String text;
        size_t maxBytes;
        bool decodes;
        std::vector<uint8_t> expected;
    };
    // The first row uses the framework's own encoder, so the reader is held compatible with
    // juce::MemoryBlock::toBase64Encoding. "3.AAAA" has four characters, which is 24 bits, enough
    // for the three bytes promised.
    const std::vector<Row> rows = {
        { "the framework's own encoding of every byte value", frameworkBlock.toBase64Encoding(), 1000, true, all },
        { "the documented form", memoryBlockText ({ 1, 2, 3, 250 }), 1000, true, { 1, 2, 3, 250 } },
        { "blanks around the count", " \n 3 .AAAA", 1000, true, { 0x41, 0x10, 0x04 } },
        { "characters outside the table are skipped", "3.AA\n AA", 1000, true, { 0x41, 0x10, 0x04 } },
        { "a count the text can hold", "3.AAAA", 1000, true, { 0x41, 0x10, 0x04 } },
        { "a count beyond what the text holds", "4.AAAA", 1000, false, {} },
        { "a negative count (aborted the process)", "-1.AAAA", 1000, false, {} },
        { "400 megabytes promised by ten characters", "400000000.AAAAAAAAAA", size_t { 1 } << 40, false, {} },
        { "a count beyond the cap", "3.AAAA", 2, false, {} },
        { "a count of twenty digits", "99999999999999999999999.AAAA", size_t { 1 } << 40, false, {} },
        { "a zero count", "0.", 1000, false, {} },
        { "no count", ".AAAA", 1000, false, {} },
        { "a signed count", "+3.AAAA", 1000, false, {} },
        { "a count with other characters", "3x.AAAA", 1000, false, {} },
        { "no full stop", "12", 1000, false, {} },
        { "empty", "", 1000, false, {} },
    };
    for (const auto& row : rows)
    {
        juce::MemoryBlock out;
        ASSERT_EQ (layout::decodeMemoryBlockText (row.text, row.maxBytes, out), row.decodes) << row.label;
        if (! row.decodes)
        {
            // A refused text must leave the output block empty, not partly filled.
            EXPECT_EQ (out.getSize(), 0u) << row.label;
            continue;
        }
        const auto* data = static_cast<const uint8_t*> (out.getData());
        EXPECT_EQ (std::vector<uint8_t> (data, data + out.getSize()), row.expected) << row.label;
    }

    // And the framework reads what the documented form writes.
    juce::MemoryBlock read;
    // This checks the other direction: the framework's fromBase64Encoding must read what
    // memoryBlockText writes.
    ASSERT_TRUE (read.fromBase64Encoding (juce::String (memoryBlockText (all))));
    EXPECT_EQ (read, frameworkBlock);
}

// Checks readDeclaredImageSize, which reads width and height from file headers without decoding
// pixels. Sizes far past the decode limits are still reported, and unrecognised or truncated bytes
// give known false with 0 x 0.
TEST (LayoutImages, DeclaredSizes)
{
    auto png = pngFile (testPicture (7, 5));
    auto notFirst = png;
    // Offset 12 is where the first chunk's type starts, after the 8-byte PNG signature and the
    // 4-byte chunk length.
    std::memcpy (notFirst.data() + 12, "tEXt", 4);   // a chunk before the header: the library refuses the file
    auto shortSignature = png;
    // Altering the first byte breaks the PNG signature.
    shortSignature[0] = 'x';
    const auto gif = smallGif();

    struct Row
    {
        const char* label;
        std::vector<uint8_t> bytes;
        bool known;
        int width, height;
    };
    const std::vector<Row> rows = {
        { "PNG", png, true, 7, 5 },
        { "PNG header of 16000 x 16000", pngDeclaring (16000, 16000), true, 16000, 16000 },
        { "PNG with another chunk first", notFirst, false, 0, 0 },
        { "PNG without its signature", shortSignature, false, 0, 0 },
        { "PNG cut inside its header", std::vector<uint8_t> (png.begin(), png.begin() + 20), false, 0, 0 },
        { "JPEG", jpegFile (testPicture (9, 4)), true, 9, 4 },
        { "JPEG frame of 16000 x 16000", withJpegFrameSize (jpegFile (testPicture (9, 4)), 16000, 16000), true, 16000, 16000 },
        { "GIF", smallGif(), true, 2, 2 },
        { "GIF image of 65535 x 65535", gifDeclaring (65535, 65535), true, 65535, 65535 },
        { "GIF cut before its image", std::vector<uint8_t> (gif.begin(), gif.begin() + 28), false, 0, 0 },
        { "other bytes", bytesOf ("not an image at all"), false, 0, 0 },
        { "four bytes", bytesOf ("xPNG"), false, 0, 0 },
    };
    for (const auto& row : rows)
    {
        const auto declared = layout::readDeclaredImageSize (row.bytes.data(), row.bytes.size());
        EXPECT_EQ (declared.known, row.known) << row.label;
        EXPECT_EQ (declared.width, row.width) << row.label;
        EXPECT_EQ (declared.height, row.height) << row.label;
    }
}

// Checks decodeImageWithinLimits against the per-image side limit and the per-layout pixel budget.
// pixelsLeft is both read and reduced by the pixels charged for each attempt.
TEST (LayoutImages, DecodingWithinLimits)
{
    const int64_t budget = wlimits::maxLayoutPixels;
    // Width times height for an image at the side limit, computed in 64 bits so the product cannot
    // overflow int.
    const int64_t largest = int64_t { wlimits::maxImageSide } * wlimits::maxImageSide;

    struct Row
    {
        const char* label;
        std::vector<uint8_t> bytes;
        int64_t pixelsLeft;
        bool decodes;
        int64_t charged;   // pixels taken from the budget
        std::function<void (const juce::Image&)> check;
    };
    // An exact pixel check for lossless formats.
    const auto sameAsPicture = [] (const juce::Image& image)
    {
        EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xffff0000u);
        EXPECT_EQ (image.getPixelAt (image.getWidth() - 1, 0).getARGB(), 0xff0000ffu);
    };
    // Loose bounds for JPEG, whose lossy coding shifts colours near the edges.
    const auto nearPicture = [] (const juce::Image& image)
    {
        const auto left = image.getPixelAt (0, 0);
        const auto right = image.getPixelAt (image.getWidth() - 1, 0);
        EXPECT_GT (left.getRed(), 200);
        EXPECT_LT (left.getBlue(), 60);
        EXPECT_GT (right.getBlue(), 200);
        EXPECT_LT (right.getRed(), 60);
    };
    const std::vector<Row> rows = {
        { "PNG", pngFile (testPicture (7, 5)), budget, true, 35, sameAsPicture },
        { "PNG larger than the pixels left", pngFile (testPicture (7, 5)), 34, false, 0, nullptr },
        { "PNG declaring 16000 x 16000 (2 GB to decode)", pngDeclaring (16000, 16000), budget, false, 0, nullptr },
        { "PNG one pixel too wide", pngDeclaring (wlimits::maxImageSide + 1, 1), budget, false, 0, nullptr },
        { "PNG of the largest size, cut short: refused by the decoder, still charged",
          pngDeclaring (wlimits::maxImageSide, wlimits::maxImageSide), budget, false, largest, nullptr },
        { "baseline JPEG", jpegFile (testPicture (16, 8)), budget, true, 128, nearPicture },
        { "progressive JPEG", jpegFile (testPicture (16, 8), JpegScans::progressive), budget, true, 128, nearPicture },
        { "progressive full-colour JPEG of 1280 x 1024, a large player background",
          jpegFile (testPicture (1280, 1024), JpegScans::progressive, JpegColour::full), budget, true, 1280 * 1024, nearPicture },
        { "JPEG of 190 scans", jpegFileOfManyScans (testPicture (16, 8)), budget, false, 128, nullptr },
        { "JPEG frame of 16000 x 16000", withJpegFrameSize (jpegFile (testPicture (16, 8)), 16000, 16000), budget, false, 0, nullptr },
        { "JPEG whose Huffman table overflows its array", withOversizedHuffmanTable (jpegFile (testPicture (16, 8))), budget, false, 0, nullptr },
        { "GIF", smallGif(), budget, true, 4,
          [] (const juce::Image& image) {
              EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xffff0000u);
              EXPECT_EQ (image.getPixelAt (1, 0).getARGB(), 0xff00ff00u);
              EXPECT_EQ (image.getPixelAt (0, 1).getARGB(), 0xff0000ffu);
              EXPECT_EQ (image.getPixelAt (1, 1).getARGB(), 0xffffffffu);
          } },
        { "GIF image of 65535 x 65535 (12 GB to decode)", gifDeclaring (65535, 65535), budget, false, 0, nullptr },
        { "GIF image without width", gifDeclaring (0, 5), budget, false, 0, nullptr },
        { "other bytes", bytesOf ("not an image at all"), budget, false, 0, nullptr },
    };
    for (const auto& row : rows)
    {
        // A local copy keeps the row unchanged so the charge is the difference afterwards. For
        // example, a 7 x 5 PNG charges 35, and with only 34 pixels left it is refused and charges
        // nothing.
        int64_t pixelsLeft = row.pixelsLeft;
        const auto image = layout::decodeImageWithinLimits (row.bytes.data(), row.bytes.size(), pixelsLeft);
        ASSERT_EQ (image.isValid(), row.decodes) << row.label;
        // A file that passes the size checks is charged even when decoding then fails. The
        // truncated largest PNG and the 190-scan JPEG both fail after being charged.
        EXPECT_EQ (row.pixelsLeft - pixelsLeft, row.charged) << row.label;
        // Rows that are expected to fail have no check.
        if (row.check != nullptr)
        {
            SCOPED_TRACE (row.label);
            row.check (image);
        }
    }
}
} // namespace
