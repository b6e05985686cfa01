// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/LayoutImages.h"

#include "window/CWindowLimits.h"

#include <csetjmp>
#include <cstdio>   // jpeglib.h needs FILE
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <gif_lib.h>
#include <png.h>

namespace layout
{
namespace
{
//==============================================================================
// The framework's memory-block text form.

bool isBlank (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Six-bit values of the characters from '+' (43) to 'z' (122), as the framework
// writes them (".", "A".."Z", "a".."z", "0".."9", "+" for 0..63); the other
// characters of that span carry 0 but still take their six bits.
constexpr int firstTableChar = 43;
constexpr int tableSize = 80;
constexpr unsigned char sixBitValues[tableSize] = {
    63, 0, 0, 0, 0, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 0, 0, 0, 0, 0, 0, 0,
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
    0, 0, 0, 0, 0, 0, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52
};

bool isDataChar (char c)
{
    const int index = static_cast<unsigned char> (c) - firstTableChar;
    return index >= 0 && index < tableSize;
}

//==============================================================================
// Headers.

uint32_t bigEndian32 (const unsigned char* p)
{
    return (uint32_t { p[0] } << 24) | (uint32_t { p[1] } << 16) | (uint32_t { p[2] } << 8) | p[3];
}

enum class Format { none, png, jpeg, gif };

/** Which decoder takes the bytes, tried in the framework's order, so the files
    it reads are read here the same way. */
Format formatOf (const unsigned char* bytes, size_t size)
{
    if (size <= 4)
        return Format::none;   // the framework looks at nothing this short
    if (bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G')
        return Format::png;
    if (size >= 24 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return Format::jpeg;
    if (bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F')
        return Format::gif;
    return Format::none;
}

/** The PNG library reads the signature, then insists on the header chunk first. */
DeclaredImageSize pngSize (const unsigned char* bytes, size_t size)
{
    static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    if (size < 24 || std::memcmp (bytes, signature, sizeof (signature)) != 0 || std::memcmp (bytes + 12, "IHDR", 4) != 0)
        return {};
    const auto width = bigEndian32 (bytes + 16);
    const auto height = bigEndian32 (bytes + 20);
    if (width > 0x7fffffffu || height > 0x7fffffffu)
        return {};
    return { true, static_cast<int> (width), static_cast<int> (height) };
}

//==============================================================================
// JPEG through the library itself, with its fatal errors caught: every call
// that can fail runs inside a function that sets the jump target and holds no
// object with a destructor.

struct JpegReader
{
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    std::jmp_buf failed;
};

void jpegFail (j_common_ptr info)
{
    std::longjmp (reinterpret_cast<JpegReader*> (info->client_data)->failed, 1);
}

void jpegIgnoreMessage (j_common_ptr) {}
void jpegIgnoreWarning (j_common_ptr, int) {}

// Each scan of a progressive file walks every block of the image again.
void jpegCountScans (j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr> (info)->input_scan_number > wlimits::maxJpegScans)
        jpegFail (info);
}

bool jpegCreate (JpegReader& reader)
{
    if (setjmp (reader.failed) != 0)
        return false;
    jpeg_create_decompress (&reader.info);
    reader.info.mem->max_memory_to_use = wlimits::maxJpegWorkBytes;
    reader.progress.progress_monitor = jpegCountScans;
    reader.info.progress = &reader.progress;
    return true;
}

bool jpegReadHeader (JpegReader& reader, const unsigned char* bytes, size_t size)
{
    if (setjmp (reader.failed) != 0)
        return false;
    jpeg_mem_src (&reader.info, bytes, static_cast<unsigned long> (size));
    if (jpeg_read_header (&reader.info, TRUE) != JPEG_HEADER_OK)
        return false;
    reader.info.out_color_space = JCS_RGB;
    jpeg_calc_output_dimensions (&reader.info);
    return true;
}

/** Reads every row into an RGB pixel buffer of the output size. */
bool jpegReadPixels (JpegReader& reader, unsigned char* pixels, int lineStride, int pixelStride)
{
    if (setjmp (reader.failed) != 0)
        return false;
    if (! jpeg_start_decompress (&reader.info) || reader.info.output_components != 3)
        return false;
    const auto width = reader.info.output_width;
    JSAMPARRAY row = (*reader.info.mem->alloc_sarray) (reinterpret_cast<j_common_ptr> (&reader.info), JPOOL_IMAGE, width * 3, 1);
    for (JDIMENSION y = 0; y < reader.info.output_height; ++y)
    {
        if (jpeg_read_scanlines (&reader.info, row, 1) != 1)
            return false;
        const unsigned char* source = row[0];
        unsigned char* destination = pixels + static_cast<ptrdiff_t> (lineStride) * y;
        for (JDIMENSION x = 0; x < width; ++x, source += 3, destination += pixelStride)
            reinterpret_cast<juce::PixelRGB*> (destination)->setARGB (0xff, source[0], source[1], source[2]);
    }
    jpeg_finish_decompress (&reader.info);
    return true;
}

class JpegDecoder
{
public:
    JpegDecoder()
    {
        reader.info.err = jpeg_std_error (&reader.errors);
        reader.errors.error_exit = jpegFail;
        reader.errors.output_message = jpegIgnoreMessage;
        reader.errors.emit_message = jpegIgnoreWarning;
        reader.info.client_data = &reader;
        created = jpegCreate (reader);
    }

    ~JpegDecoder()
    {
        // Destroying only frees the library's pools; it reports no errors.
        if (created)
            jpeg_destroy_decompress (&reader.info);
    }

    DeclaredImageSize readSize (const unsigned char* bytes, size_t size)
    {
        if (! created || ! jpegReadHeader (reader, bytes, size))
            return {};
        if (reader.info.output_width > 0x7fffffffu || reader.info.output_height > 0x7fffffffu)
            return {};
        return { true, static_cast<int> (reader.info.output_width), static_cast<int> (reader.info.output_height) };
    }

    /** After readSize: the pixels, or a null image. */
    juce::Image readImage()
    {
        juce::Image image (juce::Image::RGB, static_cast<int> (reader.info.output_width),
                           static_cast<int> (reader.info.output_height), false);
        bool ok = false;
        {
            const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
            ok = jpegReadPixels (reader, pixels.getLinePointer (0), pixels.lineStride, pixels.pixelStride);
        }
        return ok ? image : juce::Image();
    }

private:
    JpegReader reader {};
    bool created = false;

    JUCE_DECLARE_NON_COPYABLE (JpegDecoder)
};

//==============================================================================
// PNG through the library itself, for the same reason: the framework's reader
// sets a jump target inside its error callback, which has returned by the time
// the library jumps to it, so any damaged file crashes it.

struct PngSource
{
    const unsigned char* bytes;
    size_t size;
    size_t position;
};

void pngFail (png_structp png, png_const_charp)
{
    png_longjmp (png, 1);
}

void pngIgnoreWarning (png_structp, png_const_charp) {}

void pngRead (png_structp png, png_bytep destination, size_t count)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));
    if (source->size - source->position < count)
        png_error (png, "cut short");
    std::memcpy (destination, source->bytes + source->position, count);
    source->position += count;
}

/** Largest ancillary chunk the library may hold (text, colour profiles): the
    player uses none, so small ones do. */
constexpr png_alloc_size_t maxPngChunkBytes = 1 << 20;

/** Text, suggested palette and unknown chunks the library may keep, counted the
    library's way: one keeps none. It would keep a thousand, each compressed text
    inflated to a megabyte from a kilobyte of the file, and the player reads none. */
constexpr png_uint_32 pngChunkCacheNone = 1;

/** Reads the header and sets every conversion to 8-bit BGRA rows. */
bool pngReadHeader (png_structp png, png_infop info, png_uint_32& width, png_uint_32& height)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;
    png_read_info (png, info);
    int bitDepth = 0, colourType = 0;
    png_get_IHDR (png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    if (bitDepth == 16)
        png_set_strip_16 (png);
    if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8 || png_get_valid (png, info, PNG_INFO_tRNS) != 0)
        png_set_expand (png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (png);
    png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
    png_set_bgr (png);
    png_set_interlace_handling (png);
    png_read_update_info (png, info);
    return png_get_rowbytes (png, info) == static_cast<size_t> (width) * 4;
}

bool pngReadRows (png_structp png, png_bytepp rows)
{
    if (setjmp (png_jmpbuf (png)) != 0)
        return false;
    png_read_image (png, rows);
    return true;
}

class PngDecoder
{
public:
    PngDecoder (const unsigned char* bytes, size_t size) : source { bytes, size, 0 }
    {
        png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngIgnoreWarning);
        if (png != nullptr)
            info = png_create_info_struct (png);
        if (info == nullptr)
            return;
        png_set_read_fn (png, &source, pngRead);
        png_set_user_limits (png, wlimits::maxImageSide, wlimits::maxImageSide);
        png_set_chunk_malloc_max (png, maxPngChunkBytes);
        png_set_chunk_cache_max (png, pngChunkCacheNone);
    }

    ~PngDecoder() { png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr); }

    /** The pixels at the size the header declares, or a null image. */
    juce::Image readImage()
    {
        png_uint_32 width = 0, height = 0;
        if (info == nullptr || ! pngReadHeader (png, info, width, height) || width == 0 || height == 0
            || width > static_cast<png_uint_32> (wlimits::maxImageSide) || height > static_cast<png_uint_32> (wlimits::maxImageSide))
            return {};

        // Rows go straight into the image, whose pixels are BGRA bytes, then
        // take the premultiplied alpha the image keeps.
        juce::Image image (juce::Image::ARGB, static_cast<int> (width), static_cast<int> (height), false);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        if (pixels.pixelStride != 4)
            return {};
        std::vector<png_bytep> rows (height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = pixels.getLinePointer (static_cast<int> (y));
        if (! pngReadRows (png, rows.data()))
            return {};
        for (png_uint_32 y = 0; y < height; ++y)
        {
            auto* pixel = reinterpret_cast<juce::PixelARGB*> (rows[y]);
            for (png_uint_32 x = 0; x < width; ++x)
                pixel[x].premultiply();
        }
        return image;
    }

private:
    PngSource source;
    png_structp png = nullptr;
    png_infop info = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PngDecoder)
};

//==============================================================================
// GIF through giflib: the framework's reader indexes before its code buffer and
// follows cyclic code chains past the end of its stack.

struct GifSource
{
    const unsigned char* bytes;
    size_t size;
    size_t position;
};

int gifRead (GifFileType* gif, GifByteType* destination, int count)
{
    auto* source = static_cast<GifSource*> (gif->UserData);
    const auto available = std::min (static_cast<size_t> (std::max (count, 0)), source->size - source->position);
    std::memcpy (destination, source->bytes + source->position, available);
    source->position += available;
    return static_cast<int> (available);
}

/** The first image of a GIF file, sized by its own descriptor, with the
    transparent colour of the graphic control block before it. */
class GifDecoder
{
public:
    GifDecoder (const unsigned char* bytes, size_t size) : source { bytes, size, 0 }
    {
        int error = 0;
        gif = DGifOpen (&source, gifRead, &error);
    }

    ~GifDecoder()
    {
        int error = 0;
        if (gif != nullptr)
            DGifCloseFile (gif, &error);
    }

    /** Reads up to the first image descriptor. */
    DeclaredImageSize readSize()
    {
        if (gif == nullptr)
            return {};
        for (;;)
        {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType (gif, &record) == GIF_ERROR)
                return {};
            if (record == IMAGE_DESC_RECORD_TYPE)
            {
                if (DGifGetImageDesc (gif) == GIF_ERROR)
                    return {};
                atImage = true;
                return { true, gif->Image.Width, gif->Image.Height };
            }
            if (record != EXTENSION_RECORD_TYPE)
                return {};   // the end of the file before any image

            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension (gif, &code, &block) == GIF_ERROR)
                return {};
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr)
            {
                GraphicsControlBlock control {};
                if (DGifExtensionToGCB (block[0], block + 1, &control) != GIF_ERROR)
                    transparent = control.TransparentColor;
            }
            while (block != nullptr)
                if (DGifGetExtensionNext (gif, &block) == GIF_ERROR)
                    return {};
        }
    }

    /** After readSize: the pixels. A file cut short leaves the rows it lacks empty,
        as the framework's reader did. */
    juce::Image readImage()
    {
        if (! atImage)
            return {};
        const int width = gif->Image.Width;
        const int height = gif->Image.Height;
        const ColorMapObject* colours = gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;

        juce::PixelARGB palette[256];
        for (int i = 0; i < 256; ++i)
        {
            if (colours != nullptr && i < colours->ColorCount && i != transparent)
                palette[i].setARGB (0xff, colours->Colors[i].Red, colours->Colors[i].Green, colours->Colors[i].Blue);
            else
                palette[i].setARGB (i == transparent ? 0 : 0xff, 0, 0, 0);
        }

        juce::Image image (transparent >= 0 ? juce::Image::ARGB : juce::Image::RGB, width, height, true);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        std::vector<GifPixelType> line (static_cast<size_t> (width));

        // Interlaced files store every eighth row from 0, every eighth from 4,
        // every fourth from 2, then every second from 1.
        static const int firstRow[] = { 0, 4, 2, 1 };
        static const int rowStep[] = { 8, 8, 4, 2 };
        const bool interlaced = gif->Image.Interlace;
        for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
        {
            for (int y = interlaced ? firstRow[pass] : 0; y < height; y += interlaced ? rowStep[pass] : 1)
            {
                if (DGifGetLine (gif, line.data(), width) == GIF_ERROR)
                    return image;
                auto* destination = pixels.getLinePointer (y);
                for (int x = 0; x < width; ++x, destination += pixels.pixelStride)
                {
                    const auto& colour = palette[line[static_cast<size_t> (x)]];
                    if (pixels.pixelFormat == juce::Image::ARGB)
                        reinterpret_cast<juce::PixelARGB*> (destination)->set (colour);
                    else
                        reinterpret_cast<juce::PixelRGB*> (destination)->set (colour);
                }
            }
        }
        return image;
    }

private:
    GifSource source;
    GifFileType* gif = nullptr;
    int transparent = NO_TRANSPARENT_COLOR;
    bool atImage = false;

    JUCE_DECLARE_NON_COPYABLE (GifDecoder)
};

bool withinLimits (const DeclaredImageSize& declared, int64_t pixelsLeft)
{
    return declared.known && declared.width > 0 && declared.height > 0
           && declared.width <= wlimits::maxImageSide && declared.height <= wlimits::maxImageSide
           && static_cast<int64_t> (declared.width) * declared.height <= pixelsLeft;
}
} // namespace

//==============================================================================
bool decodeMemoryBlockText (const juce::String& text, size_t maxBytes, juce::MemoryBlock& out)
{
    out.reset();
    const char* p = text.toRawUTF8();
    const char* const end = p + text.getNumBytesAsUTF8();

    while (p < end && isBlank (*p))
        ++p;
    if (p == end || *p < '0' || *p > '9')
        return false;
    size_t count = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p)
    {
        count = count * 10 + static_cast<size_t> (*p - '0');
        if (count > maxBytes)
            return false;
    }
    while (p < end && isBlank (*p))
        ++p;
    if (p == end || *p != '.' || count == 0)
        return false;
    ++p;

    size_t dataChars = 0;
    for (const char* q = p; q < end; ++q)
        dataChars += isDataChar (*q) ? 1 : 0;
    if (count > dataChars * 6 / 8)
        return false;   // more bytes than the characters hold

    out.setSize (count, false);
    auto* destination = static_cast<unsigned char*> (out.getData());
    size_t written = 0;
    uint32_t bits = 0;
    int bitCount = 0;
    // Six bits per character, the first character in the lowest bits of the first byte.
    for (; p < end && written < count; ++p)
    {
        if (! isDataChar (*p))
            continue;
        bits |= static_cast<uint32_t> (sixBitValues[static_cast<unsigned char> (*p) - firstTableChar]) << bitCount;
        bitCount += 6;
        if (bitCount >= 8)
        {
            destination[written++] = static_cast<unsigned char> (bits & 0xff);
            bits >>= 8;
            bitCount -= 8;
        }
    }
    return written == count;
}

DeclaredImageSize readDeclaredImageSize (const void* data, size_t size)
{
    if (data == nullptr)
        return {};
    const auto* bytes = static_cast<const unsigned char*> (data);
    switch (formatOf (bytes, size))
    {
        case Format::png:  return pngSize (bytes, size);
        case Format::jpeg: return JpegDecoder().readSize (bytes, size);
        case Format::gif:  return GifDecoder (bytes, size).readSize();
        case Format::none: break;
    }
    return {};
}

juce::Image decodeImageWithinLimits (const void* data, size_t size, int64_t& pixelsLeft)
{
    if (data == nullptr)
        return {};
    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto format = formatOf (bytes, size);

    // Every attempt is charged, whether or not the rest of the file decodes: a
    // file cut short still costs the decoder its full-size buffers.
    auto charge = [&pixelsLeft] (const DeclaredImageSize& declared)
    {
        if (! withinLimits (declared, pixelsLeft))
            return false;
        pixelsLeft -= static_cast<int64_t> (declared.width) * declared.height;
        return true;
    };

    switch (format)
    {
        case Format::png:
        {
            if (! charge (pngSize (bytes, size)))
                return {};
            return PngDecoder (bytes, size).readImage();
        }
        case Format::jpeg:
        {
            JpegDecoder decoder;
            if (! charge (decoder.readSize (bytes, size)))
                return {};
            return decoder.readImage();
        }
        case Format::gif:
        {
            GifDecoder decoder (bytes, size);
            if (! charge (decoder.readSize()))
                return {};
            return decoder.readImage();
        }
        case Format::none:
            break;
    }
    return {};
}
} // namespace layout
