// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MWaveFile.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

static_assert (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
               "16-bit data are read straight into int16 memory");

namespace
{
// Chunk layout: 4-byte id, 4-byte little-endian size, then the body.
constexpr uint64_t chunkHeaderBytes = 8;
constexpr uint64_t formatBytes = 16;           // the PCM part of "fmt "
constexpr uint64_t samplerHeaderBytes = 36;    // "smpl" up to its loop records
constexpr uint64_t samplerLoopBytes = 24;      // one loop record
constexpr uint16_t formatIntegerPcm = 1;

uint32_t u32 (const uint8_t* b)
{
    return (uint32_t) b[0] | (uint32_t) b[1] << 8 | (uint32_t) b[2] << 16 | (uint32_t) b[3] << 24;
}

uint16_t u16 (const uint8_t* b)
{
    return static_cast<uint16_t> ((uint32_t) b[0] | (uint32_t) b[1] << 8);
}

bool isId (const uint8_t* b, const char* id)
{
    return std::memcmp (b, id, 4) == 0;
}

bool readAt (std::FILE* stream, uint64_t position, uint8_t* bytes, size_t count)
{
    return fseeko (stream, static_cast<off_t> (position), SEEK_SET) == 0
           && std::fread (bytes, 1, count, stream) == count;
}

// Chunk ids are four printable ASCII characters.
bool looksLikeChunkId (const uint8_t* b)
{
    for (int i = 0; i < 4; ++i)
        if (b[i] < 0x20 || b[i] > 0x7e)
            return false;
    return true;
}

// RIFF pads odd-sized chunks to an even size, but some writers omit the pad
// byte. Step over it only when the next chunk id is found one byte later.
uint64_t skipPadByte (std::FILE* stream, uint64_t position, uint64_t end)
{
    uint8_t probe[5];
    if (position + sizeof (probe) > end || ! readAt (stream, position, probe, sizeof (probe)))
        return position;
    return ! looksLikeChunkId (probe) && looksLikeChunkId (probe + 1) ? position + 1 : position;
}
} // namespace

MWaveFile::~MWaveFile()
{
    close();
}

bool MWaveFile::parse (std::FILE* stream, Layout& layout)
{
    uint64_t fileSize = 0;
    uint8_t head[12];
    if (! msound::streamSize (stream, fileSize) || ! readAt (stream, 0, head, sizeof (head)))
        return false;
    if (! isId (head, "RIFF") || ! isId (head + 8, "WAVE"))
        return false;
    layout.riffSize = u32 (head + 4);

    // Sizes are unsigned and every chunk is found by seeking to the end of the
    // one before it, so the walk only moves forward and ends with the file.
    const uint64_t riffEnd = layout.riffSize + chunkHeaderBytes;
    bool haveFormat = false;
    bool haveData = false;
    uint64_t p = 12;
    while (p < riffEnd && p + chunkHeaderBytes <= fileSize)
    {
        uint8_t chunk[chunkHeaderBytes];
        if (! readAt (stream, p, chunk, sizeof (chunk)))
            break;
        const uint64_t size = u32 (chunk + 4);
        p += chunkHeaderBytes;
        const uint64_t present = std::min (size, fileSize - p);

        if (isId (chunk, "fmt "))
        {
            // A format after the data would leave the data read with the old one.
            if (haveData || present < formatBytes)
                return false;
            uint8_t f[formatBytes];
            if (std::fread (f, 1, sizeof (f), stream) != sizeof (f))
                return false;
            const uint16_t formatTag = u16 (f);
            const uint16_t channels = u16 (f + 2);
            const uint32_t rate = u32 (f + 4);
            const uint16_t blockAlign = u16 (f + 12);
            const uint16_t bits = u16 (f + 14);
            if (formatTag != formatIntegerPcm || (channels != 1 && channels != 2)
                || (bits != 8 && bits != 16 && bits != 24 && bits != 32)
                || rate == 0 || rate > INT32_MAX)
                return false;
            const uint64_t frameBytes = uint64_t (channels) * (bits / 8);
            // Reads move whole frames of blockAlign bytes and convert
            // channels x bytes of each: the two must agree.
            if (blockAlign != 0 && blockAlign != frameBytes)
                return false;
            layout.numChannels = channels;
            layout.sampleRate = static_cast<int32_t> (rate);
            layout.bytesPerSample = bits / 8;
            layout.blockAlign = frameBytes;
            haveFormat = true;
        }
        else if (isId (chunk, "data"))
        {
            if (! haveFormat)
                return false;
            layout.numFrames = present / layout.blockAlign;
            layout.dataOffset = static_cast<int64_t> (p);
            haveData = true;
        }
        else if (isId (chunk, "smpl") && present >= samplerHeaderBytes)
        {
            uint8_t s[samplerHeaderBytes + samplerLoopBytes];
            const size_t wanted = present >= sizeof (s) ? sizeof (s) : samplerHeaderBytes;
            if (std::fread (s, 1, wanted, stream) != wanted)
                return false;
            layout.samplerInfoFlag = true;
            layout.rootNote = s[12];
            const int32_t loops = static_cast<int32_t> (u32 (s + 28));
            // Only a loop record that is really there makes a loop.
            layout.loopFlag = loops > 0 && wanted == sizeof (s);
            layout.loopStart = layout.loopFlag ? static_cast<int32_t> (u32 (s + samplerHeaderBytes + 8)) : 0;
            layout.loopEnd = layout.loopFlag ? static_cast<int32_t> (u32 (s + samplerHeaderBytes + 12)) : 0;
        }

        if (size > present)
            break;   // the chunk runs past the end of the file: nothing follows
        p += size;
        if ((size & 1) != 0)
            p = skipPadByte (stream, p, fileSize);
    }

    return haveFormat && haveData && layout.numFrames > 0;
}

bool MWaveFile::openAndParse (const std::string& path)
{
    std::FILE* stream = openFileForReading (path);
    if (stream == nullptr)
        return false;
    filePath = path;

    Layout parsed;
    if (! parse (stream, parsed)
        || fseeko (stream, static_cast<off_t> (parsed.dataOffset), SEEK_SET) != 0)
    {
        std::fclose (stream);
        return false;
    }
    file = stream;
    layout = parsed;
    framePosition = 0;
    isOpenFlag = true;
    return true;
}

bool MWaveFile::open (const std::string& path, std::FILE*, int64_t)
{
    close();
    return openAndParse (path);
}

void MWaveFile::reopen()
{
    if (! isOpenFlag && ! filePath.empty())
        openAndParse (filePath);
}

void MWaveFile::close()
{
    if (file != nullptr)
        std::fclose (file);
    file = nullptr;
    isOpenFlag = false;
}

void MWaveFile::seekFrame (uint64_t frame)
{
    if (! isOpenFlag)
        return;
    framePosition = std::min (frame, layout.numFrames);
    // Within the data, which lie within the file: no overflow.
    const uint64_t byte = static_cast<uint64_t> (layout.dataOffset) + framePosition * layout.blockAlign;
    fseeko (file, static_cast<off_t> (byte), SEEK_SET);
}

template <typename Sample>
int64_t MWaveFile::readFrames (Sample* out, uint64_t frames)
{
    if (out == nullptr)
        return 0;

    const uint64_t channels = static_cast<uint64_t> (layout.numChannels);
    uint64_t delivered = 0;
    if (isOpenFlag)
    {
        // 16-bit data are already the 16-bit output: no conversion step.
        constexpr bool shortOutput = std::is_same_v<Sample, int16_t>;
        const bool direct = shortOutput && layout.bytesPerSample == 2;
        const uint64_t wanted = std::min (frames, layout.numFrames - framePosition);
        const int bytesPerSample = layout.bytesPerSample;
        bool shortRead = false;
        delivered = msound::readConvertedFrames (
            file, out, wanted, channels, layout.blockAlign, direct, true,
            [bytesPerSample] (const uint8_t* scratch, Sample* target, size_t values) {
                if (scratch == nullptr)
                    return;
                if constexpr (shortOutput)
                    msound::pcmToShort (scratch, target, values, bytesPerSample);
                else
                    msound::pcmToFloat (scratch, target, values, bytesPerSample);
            },
            shortRead);
        framePosition += delivered;
        // The file shrank under us or failed: stand on a frame again.
        if (shortRead)
            seekFrame (framePosition);
    }

    msound::zeroAfter (out, delivered, frames, channels);
    return static_cast<int64_t> (delivered);
}

int64_t MWaveFile::readShortFrames (int16_t* out, uint64_t frames)
{
    return readFrames (out, frames);
}

int64_t MWaveFile::readFloatFrames (float* out, uint64_t frames)
{
    return readFrames (out, frames);
}
