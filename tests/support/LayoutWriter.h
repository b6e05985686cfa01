// SPDX-License-Identifier: GPL-3.0-or-later
// Test-side writers of what a player layout carries: image files (whole ones,
// and headers that declare more than they hold) and the framework's memory-block
// text form of bytes, written by its documented format:
//
//   "<byte count>.<characters>"   six bits per character, the first character in
//   the lowest bits of the first byte, values 0..63 written with the characters
//   ".", "A".."Z", "a".."z", "0".."9", "+"
//
// PNG and JPEG files of real images come from the system's libpng (through the
// framework) and libjpeg; the crafted headers are written byte by byte.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport
{
std::string memoryBlockText (const std::vector<uint8_t>& bytes);

std::vector<uint8_t> pngFile (const juce::Image& image);

/** One baseline scan, or the library's usual progressive script of about ten. */
enum class JpegScans { baseline, progressive };
/** Colour at half the resolution each way (the library's default), or at full. */
enum class JpegColour { halved, full };

/** A JPEG of the image. */
std::vector<uint8_t> jpegFile (const juce::Image& image, JpegScans scans = JpegScans::baseline,
                               JpegColour colour = JpegColour::halved);
/** A progressive JPEG of the image in 190 scans: the DC coefficients, then every
    AC coefficient of every component in a scan of its own. */
std::vector<uint8_t> jpegFileOfManyScans (const juce::Image& image);
/** The JPEG with the frame header's size replaced. */
std::vector<uint8_t> withJpegFrameSize (std::vector<uint8_t> jpeg, uint16_t width, uint16_t height);
/** The JPEG with its first Huffman table claiming 16 x 255 codes, far beyond the
    256 a table may hold. */
std::vector<uint8_t> withOversizedHuffmanTable (std::vector<uint8_t> jpeg);

/** The PNG with compressed text chunks (zTXt) right after its header, each of
    them textBytes letters that deflate to about a thousandth of that. */
std::vector<uint8_t> withCompressedTexts (std::vector<uint8_t> png, int chunks, size_t textBytes);

/** The start of an RGBA PNG declaring width x height: signature, header chunk,
    one row of image data, end chunk. A decoder sizes its buffers from the header
    before it finds the data short. */
std::vector<uint8_t> pngDeclaring (uint32_t width, uint32_t height);

/** A GIF of one image, 2 x 2 pixels: red, green / blue, white. */
std::vector<uint8_t> smallGif();
/** A GIF whose logical screen is 1 x 1 and whose first image descriptor declares
    width x height, with one byte of image data. A transparent one has a graphic
    control block before the image naming colour 0 transparent, so that a decoder
    keeps an alpha channel. */
std::vector<uint8_t> gifDeclaring (uint16_t width, uint16_t height, bool transparent = false);

std::vector<uint8_t> bytesOf (const std::string& text);
} // namespace testsupport
