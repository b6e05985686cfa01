// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/LayoutWriter.h"

#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>

namespace testsupport
{
namespace
{
// Writes the four bytes most significant first, as PNG lengths and header fields need: 0x0000000d
// becomes 00 00 00 0d.
void put32BigEndian (std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back (static_cast<uint8_t> (value >> shift));
}

// Bitwise CRC-32 with the reflected polynomial PNG uses, computed one byte at a time without a
// table; the well-known check input "123456789" gives 0xcbf43926.
uint32_t crc32 (const uint8_t* data, size_t size)
{
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is folded in only when a one bit is shifted out.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

// Appends one chunk: the length counts only the data, while the CRC covers the four type
// characters and the data but not the length, hence the separate typed buffer. type must point at
// four characters; empty data gives a 12-byte chunk.
void pngChunk (std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    put32BigEndian (out, static_cast<uint32_t> (data.size()));
    std::vector<uint8_t> typed (type, type + 4);
    typed.insert (typed.end(), data.begin(), data.end());
    out.insert (out.end(), typed.begin(), typed.end());
    put32BigEndian (out, crc32 (typed.data(), typed.size()));
}

/** Compresses with the library; a script of scans, when given, replaces its own. */
std::vector<uint8_t> writeJpeg (const juce::Image& image, JpegScans kind, JpegColour colour,
                                const std::vector<jpeg_scan_info>* scans)
{
    jpeg_compress_struct info {};
    jpeg_error_mgr errors {};
    // The library's standard error manager handles a fatal error by printing it and exiting the
    // process rather than throwing.
    info.err = jpeg_std_error (&errors);
    jpeg_create_compress (&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // The library allocates the output buffer as it grows and reports its address and length
    // through these two variables; the buffer is freed below once it has been copied.
    jpeg_mem_dest (&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION> (image.getWidth());
    info.image_height = static_cast<JDIMENSION> (image.getHeight());
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Defaults are chosen from in_color_space, so it and input_components must be set first; the
    // defaults give YCbCr with chroma at half resolution each way.
    jpeg_set_defaults (&info);
    jpeg_set_quality (&info, 95, TRUE);
    // Sampling factors of 1 on every component keep colour at full resolution instead of the
    // default halving.
    if (colour == JpegColour::full)
        for (int component = 0; component < info.num_components; ++component)
            info.comp_info[component].h_samp_factor = info.comp_info[component].v_samp_factor = 1;
    if (kind == JpegScans::progressive)
        jpeg_simple_progression (&info);
    // A given script replaces whatever jpeg_simple_progression set up; it is read during
    // compression, so the caller's vector must outlive this call.
    if (scans != nullptr)
    {
        info.scan_info = scans->data();
        info.num_scans = static_cast<int> (scans->size());
    }
    jpeg_start_compress (&info, TRUE);
    // One RGB row of three samples per pixel, reused for every scanline; any alpha in the image is
    // dropped.
    std::vector<JSAMPLE> row (static_cast<size_t> (image.getWidth()) * 3);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = pixels.getPixelColour (x, y);
            row[static_cast<size_t> (x) * 3] = pixel.getRed();
            row[static_cast<size_t> (x) * 3 + 1] = pixel.getGreen();
            row[static_cast<size_t> (x) * 3 + 2] = pixel.getBlue();
        }
        JSAMPROW rows[] = { row.data() };
        jpeg_write_scanlines (&info, rows, 1);
    }
    jpeg_finish_compress (&info);
    // The bytes are copied out before the compressor is destroyed and the library's buffer freed.
    std::vector<uint8_t> bytes (buffer, buffer + size);
    jpeg_destroy_compress (&info);
    std::free (buffer);
    return bytes;
}

/** Offset of the first marker segment of one of the kinds, walking the segments
    from the start of image. */
size_t findJpegSegment (const std::vector<uint8_t>& jpeg, std::initializer_list<uint8_t> kinds)
{
    // Starts past the two-byte start-of-image marker; each segment is 0xff, its kind, then a
    // big-endian length that counts its own two bytes but not the marker's, hence the 2 added
    // below.
    size_t at = 2;
    // The walk stops at the first byte that is not 0xff, such as entropy-coded data after a start
    // of scan, or when fewer than four bytes remain; a kind not met before then throws.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xff)
    {
        for (const auto kind : kinds)
            if (jpeg[at + 1] == kind)
                return at;
        // A segment at offset 2 with length 16 moves the walk to offset 20.
        at += 2 + static_cast<size_t> ((jpeg[at + 2] << 8) | jpeg[at + 3]);
    }
    throw std::runtime_error ("no such JPEG segment");
}
} // namespace

// One byte 0xff gives "1.", then "+" for its low six bits (63) and "C" for the two bits left over
// (3): "1.+C".
std::string memoryBlockText (const std::vector<uint8_t>& bytes)
{
    static const char characters[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string text = std::to_string (bytes.size()) + ".";
    uint32_t bits = 0;
    int bitCount = 0;
    for (const auto byte : bytes)
    {
        // Each new byte goes above the bits left over, so characters are taken from the lowest
        // bits first.
        bits |= static_cast<uint32_t> (byte) << bitCount;
        bitCount += 8;
        while (bitCount >= 6)
        {
            text += characters[bits & 63];
            bits >>= 6;
            bitCount -= 6;
        }
    }
    // Fewer than six leftover bits still make one more character, with zero high bits.
    if (bitCount > 0)
        text += characters[bits & 63];
    return text;
}

std::vector<uint8_t> pngFile (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    const auto* data = static_cast<const uint8_t*> (out.getData());
    return std::vector<uint8_t> (data, data + out.getDataSize());
}

std::vector<uint8_t> jpegFile (const juce::Image& image, JpegScans scans, JpegColour colour)
{
    // With no script, the library picks the scans from kind alone.
    return writeJpeg (image, scans, colour, nullptr);
}

std::vector<uint8_t> jpegFileOfManyScans (const juce::Image& image)
{
    // The first scan carries the DC coefficients of all three components together (Ss = Se = 0),
    // then 3 x 63 scans each carry one AC coefficient of one component, 190 in all; Ah and Al of
    // zero mean no successive approximation.
    std::vector<jpeg_scan_info> scans;
    scans.push_back ({ 3, { 0, 1, 2, 0 }, 0, 0, 0, 0 });
    for (int component = 0; component < 3; ++component)
        for (int coefficient = 1; coefficient < 64; ++coefficient)
            scans.push_back ({ 1, { component, 0, 0, 0 }, coefficient, coefficient, 0, 0 });
    // baseline here only keeps jpeg_simple_progression from running; the script decides the scans.
    return writeJpeg (image, JpegScans::baseline, JpegColour::halved, &scans);
}

std::vector<uint8_t> withJpegFrameSize (std::vector<uint8_t> jpeg, uint16_t width, uint16_t height)
{
    // After the marker (2 bytes), length (2) and precision (1), the frame header holds height and
    // then width as big-endian 16-bit values at offsets 5 to 8.
    const auto frame = findJpegSegment (jpeg, { 0xc0, 0xc1, 0xc2 });
    jpeg[frame + 5] = static_cast<uint8_t> (height >> 8);
    jpeg[frame + 6] = static_cast<uint8_t> (height);
    jpeg[frame + 7] = static_cast<uint8_t> (width >> 8);
    jpeg[frame + 8] = static_cast<uint8_t> (width);
    return jpeg;
}

std::vector<uint8_t> withOversizedHuffmanTable (std::vector<uint8_t> jpeg)
{
    // In a Huffman table segment the byte at offset 4 holds the table's class and index, and the
    // sixteen counts of codes per length follow at offsets 5 to 20; each is set to 255.
    const auto table = findJpegSegment (jpeg, { 0xc4 });
    for (size_t i = 0; i < 16; ++i)
        jpeg[table + 5 + i] = 255;
    return jpeg;
}

std::vector<uint8_t> withCompressedTexts (std::vector<uint8_t> png, int chunks, size_t textBytes)
{
    std::vector<uint8_t> text { 'a', 0, 0 };   // keyword, its end, deflate
    {
        // The inner scope destroys the compressor, so its last bytes are flushed into deflated
        // before they are read.
        juce::MemoryOutputStream deflated;
        {
            juce::GZIPCompressorOutputStream zlib (deflated, 9);   // the zlib format, as PNG wants it
            const std::string letters (textBytes, 'x');
            zlib.write (letters.data(), letters.size());
        }
        const auto* data = static_cast<const uint8_t*> (deflated.getData());
        text.insert (text.end(), data, data + deflated.getDataSize());
    }
    std::vector<uint8_t> texts;
    for (int i = 0; i < chunks; ++i)
        pngChunk (texts, "zTXt", text);
    // The header chunk always carries 13 bytes, so this is 33, right after it; each inserted chunk
    // adds 12 + text.size() bytes.
    const size_t afterHeader = 8 + 4 + 4 + 13 + 4;   // signature, then the header's length, type, fields and CRC
    png.insert (png.begin() + static_cast<ptrdiff_t> (afterHeader), texts.begin(), texts.end());
    return png;
}

std::vector<uint8_t> pngDeclaring (uint32_t width, uint32_t height)
{
    std::vector<uint8_t> png { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

    std::vector<uint8_t> header;
    put32BigEndian (header, width);
    put32BigEndian (header, height);
    header.insert (header.end(), { 8, 6, 0, 0, 0 });   // 8 bits, RGBA, deflate, adaptive, not interlaced
    pngChunk (png, "IHDR", header);

    // One row (filter byte and zero pixels) as a zlib stream of one stored block.
    const size_t rowBytes = std::min<size_t> (1 + static_cast<size_t> (width) * 4, 65535);
    // A stored block's length is 16 bits little-endian followed by its one's complement, which is
    // why rowBytes is capped at 65535; from a width of 16384 on, the row is cut short.
    std::vector<uint8_t> data { 0x78, 0x01, 0x01,
                                static_cast<uint8_t> (rowBytes), static_cast<uint8_t> (rowBytes >> 8),
                                static_cast<uint8_t> (~rowBytes), static_cast<uint8_t> (~rowBytes >> 8) };
    data.insert (data.end(), rowBytes, 0);
    // For n zero bytes the low sum stays 1 and the high sum gains 1 per byte, giving n mod 65521:
    // width 2 gives 9 bytes and 0x00090001.
    const uint32_t adler = static_cast<uint32_t> (((rowBytes % 65521) << 16) | 1);   // all zero bytes
    put32BigEndian (data, adler);
    // One row of data whatever height the header declares.
    pngChunk (png, "IDAT", data);
    pngChunk (png, "IEND", {});
    return png;
}

std::vector<uint8_t> smallGif()
{
    return {
        'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x81, 0, 0,      // 2 x 2 screen, four global colours
        0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff,
        ',', 0, 0, 0, 0, 2, 0, 2, 0, 0,                           // one 2 x 2 image
        2, 3, 0x44, 0x34, 0x05, 0,                                // LZW: clear, 0, 1, 2, 3, end
        ';'
    };
}

std::vector<uint8_t> gifDeclaring (uint16_t width, uint16_t height, bool transparent)
{
    std::vector<uint8_t> gif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0 };
    // The graphic control block must come before the image descriptor it applies to.
    if (transparent)
        gif.insert (gif.end(), { '!', 0xf9, 4, 1, 0, 0, 0, 0 });   // graphic control: colour 0 transparent
    // Width and height are stored little-endian, as all GIF numbers are: a width of 300 becomes
    // 0x2c, 0x01.
    gif.insert (gif.end(), {
        ',', 0, 0, 0, 0,
        static_cast<uint8_t> (width), static_cast<uint8_t> (width >> 8),
        static_cast<uint8_t> (height), static_cast<uint8_t> (height >> 8), 0,
        2, 1, 0x44, 0,
        ';'
    });
    return gif;
}

std::vector<uint8_t> bytesOf (const std::string& text)
{
    // The string's characters as bytes, with no terminator.
    return std::vector<uint8_t> (text.begin(), text.end());
}
} // namespace testsupport
