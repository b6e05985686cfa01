// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MSoundFile.h"

#include "engine/MEmbeddedSoundFile.h"
#include "platform/Files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <memory>
#include <new>
#include <vector>

namespace msound
{
uint8_t* threadScratch()
{
    // A small thread_local (one pointer) with the memory on the heap: each
    // thread that reads sound files (loading, streaming) gets its own.
    thread_local std::unique_ptr<uint8_t[]> scratch;
    if (scratch == nullptr)
        scratch.reset (new (std::nothrow) uint8_t[waveReadChunkBytes]);
    return scratch.get();
}

uint64_t readStepFrames (uint64_t frames, uint64_t blockAlign)
{
    if (blockAlign == 0 || blockAlign > waveReadChunkBytes)
        return 0;
    const uint64_t perStep = waveReadChunkBytes / blockAlign;
    return std::min (frames, perStep);
}

bool checkedMultiply (uint64_t a, uint64_t b, uint64_t& result)
{
    return ! __builtin_mul_overflow (a, b, &result);
}

bool checkedAdd (uint64_t a, uint64_t b, uint64_t& result)
{
    return ! __builtin_add_overflow (a, b, &result);
}

namespace
{
inline int32_t stored24 (const uint8_t* b)
{
    // The three bytes in the top of a 32-bit word: its sign is the sample's.
    return static_cast<int32_t> ((uint32_t) b[0] << 8 | (uint32_t) b[1] << 16 | (uint32_t) b[2] << 24);
}

inline int32_t stored32 (const uint8_t* b)
{
    return static_cast<int32_t> ((uint32_t) b[0] | (uint32_t) b[1] << 8 | (uint32_t) b[2] << 16 | (uint32_t) b[3] << 24);
}

inline int16_t stored16 (const uint8_t* b)
{
    return static_cast<int16_t> ((uint16_t) b[0] | (uint16_t) b[1] << 8);
}

// 24-bit data are the common studio format and the slowest to unpack one byte
// at a time: with SSSE3 one shuffle spreads four samples into the top three
// bytes of four 32-bit lanes. Each returns how many values it converted; the
// scalar loops do the rest (and everything on other processors).
#if defined(__x86_64__)
bool haveSsse3()
{
    static const bool present = __builtin_cpu_supports ("ssse3");
    return present;
}

// Whole groups of four values whose 16-byte load stays inside the input
// (it reads four bytes past the twelve it uses).
inline size_t safeGroups (size_t values)
{
    return values >= 6 ? (values - 2) / 4 : 0;
}

__attribute__ ((target ("ssse3"))) inline __m128i spread24 (const uint8_t* in)
{
    const __m128i order = _mm_setr_epi8 (-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    return _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (in)), order);
}

__attribute__ ((target ("ssse3"))) size_t pcm24ToFloatVector (const uint8_t* in, float* out, size_t values)
{
    const __m128 scale = _mm_set1_ps (0x1p-31f);
    const size_t done = 4 * safeGroups (values);
    for (size_t i = 0; i < done; i += 4)
        _mm_storeu_ps (out + i, _mm_mul_ps (_mm_cvtepi32_ps (spread24 (in + 3 * i)), scale));
    return done;
}

__attribute__ ((target ("ssse3"))) inline __m128i top16TowardZero (__m128i v)
{
    // v / 65536 truncated toward zero: negative values get 65535 added first.
    const __m128i bias = _mm_srli_epi32 (_mm_srai_epi32 (v, 31), 16);
    return _mm_srai_epi32 (_mm_add_epi32 (v, bias), 16);
}

__attribute__ ((target ("ssse3"))) size_t pcm24ToShortVector (const uint8_t* in, int16_t* out, size_t values)
{
    const size_t done = 8 * (safeGroups (values) / 2);
    for (size_t i = 0; i < done; i += 8)
    {
        const __m128i low = top16TowardZero (spread24 (in + 3 * i));
        const __m128i high = top16TowardZero (spread24 (in + 3 * i + 12));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + i), _mm_packs_epi32 (low, high));
    }
    return done;
}
#endif
} // namespace

void pcmToShort (const uint8_t* in, int16_t* out, size_t values, int bytesPerSample)
{
    switch (bytesPerSample)
    {
        case 1:
            for (size_t i = 0; i < values; ++i)
                out[i] = static_cast<int16_t> ((in[i] - 128) * 256);
            break;
        case 2:
            for (size_t i = 0; i < values; ++i)
                out[i] = stored16 (in + 2 * i);
            break;
        case 3:
        {
            size_t i = 0;
#if defined(__x86_64__)
            if (haveSsse3())
                i = pcm24ToShortVector (in, out, values);
#endif
            for (; i < values; ++i)
                out[i] = static_cast<int16_t> (stored24 (in + 3 * i) / 65536);
            break;
        }
        case 4:
            for (size_t i = 0; i < values; ++i)
                out[i] = static_cast<int16_t> (stored32 (in + 4 * i) / 65536);
            break;
        default:
            std::fill (out, out + values, int16_t (0));
            break;
    }
}

void pcmToFloat (const uint8_t* in, float* out, size_t values, int bytesPerSample)
{
    switch (bytesPerSample)
    {
        case 1:
            for (size_t i = 0; i < values; ++i)
                out[i] = static_cast<float> (in[i] - 128) * (1.0f / 128.0f);
            break;
        case 2:
            for (size_t i = 0; i < values; ++i)
                out[i] = static_cast<float> (stored16 (in + 2 * i)) * (1.0f / 32768.0f);
            break;
        case 3:
        {
            size_t i = 0;
#if defined(__x86_64__)
            if (haveSsse3())
                i = pcm24ToFloatVector (in, out, values);
#endif
            for (; i < values; ++i)
                out[i] = static_cast<float> (stored24 (in + 3 * i)) * 0x1p-31f;
            break;
        }
        case 4:
            for (size_t i = 0; i < values; ++i)
                out[i] = static_cast<float> (stored32 (in + 4 * i)) * 0x1p-31f;
            break;
        default:
            std::fill (out, out + values, 0.0f);
            break;
    }
}

void floatToShort (const uint8_t* in, int16_t* out, size_t values)
{
    for (size_t i = 0; i < values; ++i)
    {
        const uint32_t bits = static_cast<uint32_t> (stored32 (in + 4 * i));
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        const float scaled = f * 32768.0f;
        if (! std::isfinite (f))
            out[i] = 0;
        else if (scaled >= 32767.0f)
            out[i] = 32767;
        else if (scaled <= -32768.0f)
            out[i] = -32768;
        else
            out[i] = static_cast<int16_t> (scaled);
    }
}

void replaceNonFinite (float* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (! std::isfinite (values[i]))
            values[i] = 0.0f;
}

bool streamSize (std::FILE* stream, uint64_t& size)
{
    const off_t here = ftello (stream);
    if (here < 0 || fseeko (stream, 0, SEEK_END) != 0)
        return false;
    const off_t end = ftello (stream);
    const bool restored = fseeko (stream, here, SEEK_SET) == 0;
    if (end < 0 || ! restored)
        return false;
    size = static_cast<uint64_t> (end);
    return true;
}
} // namespace msound

std::FILE* openFileForReading (const std::string& utf8Path)
{
    if (utf8Path.empty() || utf8Path.size() >= msound::maxPathBytes
        || utf8Path.find ('\0') != std::string::npos)
        return nullptr;

    std::string path (utf8Path);
    std::replace (path.begin(), path.end(), '\\', '/');
    return platform::openForReading (path.c_str());
}

MSoundFile::~MSoundFile() = default;

std::string MSoundFile::getFileName()
{
    const std::string path = getPath();
    const size_t separator = path.find_last_of ("\\/");
    fileName = separator == std::string::npos ? path : path.substr (separator + 1);
    return fileName;
}

namespace
{
// Frames per write of writeEmbedded: bounds its memory for long samples.
constexpr uint64_t embedWriteFrames = 65536;

int64_t readInto (MSoundFile& sound, int16_t* out, uint64_t frames) { return sound.readShortFrames (out, frames); }
int64_t readInto (MSoundFile& sound, float* out, uint64_t frames) { return sound.readFloatFrames (out, frames); }

template <typename Sample>
bool writeFrames (MSoundFile& sound, std::FILE* stream)
{
    const uint64_t channels = static_cast<uint64_t> (sound.getNumChannels());
    std::vector<Sample> buffer (embedWriteFrames * channels);
    sound.seekFrame (0);
    for (uint64_t left = sound.getNumFrames(); left > 0;)
    {
        const uint64_t frames = std::min (left, embedWriteFrames);
        // Frames the file no longer holds come back as zeros, so the data
        // always match the frame count written in the header.
        readInto (sound, buffer.data(), frames);
        const size_t values = static_cast<size_t> (frames * channels);
        if (std::fwrite (buffer.data(), sizeof (Sample), values, stream) != values)
            return false;
        left -= frames;
    }
    return true;
}
} // namespace

bool MSoundFile::writeEmbedded (std::FILE* stream, int32_t bytesPerSample)
{
    if (stream == nullptr || (bytesPerSample != 2 && bytesPerSample != 4))
        return false;

    // Open before the header is written, so that the header describes the
    // data that follow it.
    const bool openedHere = ! isOpen();
    if (openedHere && ! open (getPath(), nullptr, 0))
        return false;

    ZUBEmbeddedSampleHeader header;
    header.bytesPerSample = bytesPerSample;
    header.sampleRate = getSampleRate();
    header.numChannels = getNumChannels();
    header.numFrames = static_cast<int64_t> (getNumFrames());

    bool written = header.isValid();
    if (written)
    {
        uint8_t bytes[ZUBEmbeddedSampleHeader::size];
        header.encode (bytes);
        written = std::fwrite (bytes, 1, sizeof (bytes), stream) == sizeof (bytes)
                  && (bytesPerSample == 2 ? writeFrames<int16_t> (*this, stream)
                                          : writeFrames<float> (*this, stream));
    }

    if (openedHere)
        close();
    return written;
}
