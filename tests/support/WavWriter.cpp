// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/WavWriter.h"

#include "tests/support/TestFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace testsupport
{
namespace
{
// Stores the low 16 bits of value little-endian at offset, dropping higher bits. The caller must
// have sized b so that offset + 1 is in range.
void put16 (std::vector<uint8_t>& b, size_t offset, uint32_t value)
{
    b[offset] = static_cast<uint8_t> (value);
    b[offset + 1] = static_cast<uint8_t> (value >> 8);
}

// Little-endian, low byte first: 0x12345678 is stored as 78 56 34 12.
void put32 (std::vector<uint8_t>& b, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        b[offset + i] = static_cast<uint8_t> (value >> (8 * i));
}

// A tag shorter than four characters is padded with spaces and a longer one is cut to four, so
// "fmt" becomes "fmt " and "WAVEX" becomes "WAVE".
void putTag (std::vector<uint8_t>& b, size_t offset, const std::string& tag)
{
    for (size_t i = 0; i < 4; ++i)
        b[offset + i] = static_cast<uint8_t> (i < tag.size() ? tag[i] : ' ');
}

void append (std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert (to.end(), bytes.begin(), bytes.end());
}
} // namespace

WavFormat wavFormat (uint16_t channels, uint16_t bitsPerSample, uint32_t sampleRate)
{
    WavFormat format;
    format.channels = channels;
    format.bitsPerSample = bitsPerSample;
    format.sampleRate = sampleRate;
    return format;
}

std::vector<uint8_t> WavFile::bytes() const
{
    // The 12-byte RIFF header. Its size field at offset 4 stays zero until every chunk is
    // appended, because it depends on the total length.
    std::vector<uint8_t> out (12);
    putTag (out, 0, riffTag);
    putTag (out, 8, waveTag);
    for (const WavChunk& chunk : chunks)
    {
        std::vector<uint8_t> header (8);
        putTag (header, 0, chunk.id);
        // declaredSize replaces only this field. The whole body is still written, so a test can
        // make the stated size disagree with the bytes that follow.
        put32 (header, 4, chunk.declaredSize.value_or (static_cast<uint32_t> (chunk.body.size())));
        append (out, header);
        append (out, chunk.body);
        // The pad byte is not counted in the chunk's size field. It is counted in the RIFF size,
        // because it is already in out when that size is taken.
        if (chunk.padOddSize && (chunk.body.size() & 1) != 0)
            out.push_back (0);
    }
    // Counts every byte after the size field. With a 16-byte "fmt " and a 4-byte "data", out holds
    // 12 + 24 + 12 = 48 bytes, so the stored size is 40.
    put32 (out, 4, riffSize.value_or (static_cast<uint32_t> (out.size() - 8)));
    return out;
}

void WavFile::write (const std::string& path) const
{
    writeFile (path, bytes());
}

// The pointer points into chunks, so adding chunks afterwards can reallocate the vector and leave
// it dangling.
WavChunk* WavFile::find (const std::string& id)
{
    for (WavChunk& chunk : chunks)
        if (chunk.id == id)
            return &chunk;
    return nullptr;
}

WavChunk fmtChunk (const WavFormat& format)
{
    // Offsets: 0 format tag, 2 channels, 4 rate, 8 byte rate, 12 block align,
    // 14 bits per sample, 16 extension size (18-byte form).
    std::vector<uint8_t> body (std::max<uint32_t> (format.chunkSize, 18));
    // By default blockAlign is the frame size and byteRate is rate × blockAlign. For 2 channels of
    // 24 bits that gives 6, and 44100 × 6 = 264600.
    const uint16_t blockAlign = format.blockAlign.value_or (format.frameBytes());
    put16 (body, 0, format.formatTag);
    put16 (body, 2, format.channels);
    put32 (body, 4, format.sampleRate);
    put32 (body, 8, format.byteRate.value_or (format.sampleRate * blockAlign));
    put16 (body, 12, blockAlign);
    put16 (body, 14, format.bitsPerSample);
    // The body is first built at least 18 bytes long so every field fits. Resizing to chunkSize
    // then drops the zero extension size for 16 or keeps it for 18. A chunkSize below 16 cuts
    // fields off.
    body.resize (format.chunkSize);
    return { "fmt ", body, std::nullopt, true };
}

std::vector<uint8_t> encodeSamples (uint16_t bitsPerSample, const std::vector<int32_t>& samples)
{
    // Bits that are not a whole byte are truncated: 12 gives a width of 1.
    const size_t width = bitsPerSample / 8;
    std::vector<uint8_t> out (samples.size() * width);
    for (size_t i = 0; i < samples.size(); ++i)
        for (size_t byte = 0; byte < width; ++byte)
            out[i * width + byte] = static_cast<uint8_t> (static_cast<uint32_t> (samples[i]) >> (8 * byte));
    return out;
}

WavChunk dataChunk (uint16_t bitsPerSample, const std::vector<int32_t>& samples)
{
    return { "data", encodeSamples (bitsPerSample, samples), std::nullopt, true };
}

WavChunk smplChunk (uint8_t rootNote, const std::vector<WavLoop>& loops, std::optional<int32_t> loopCount)
{
    // Offsets: 12 MIDI unity note, 28 loop count, 36 the 24-byte loop records
    // (start at record offset 8, end at 12).
    std::vector<uint8_t> body (36 + 24 * loops.size());
    put32 (body, 8, 22675);   // sample period in ns (44.1 kHz)
    put32 (body, 12, rootNote);
    // An explicit loopCount is written as given, so the count can differ from the number of loop
    // records that follow.
    put32 (body, 28, static_cast<uint32_t> (loopCount.value_or (static_cast<int32_t> (loops.size()))));
    for (size_t i = 0; i < loops.size(); ++i)
    {
        const size_t record = 36 + 24 * i;
        // Loop records are numbered from 0. Every field other than the number, start and end is
        // left zero.
        put32 (body, record, static_cast<uint32_t> (i));
        put32 (body, record + 8, static_cast<uint32_t> (loops[i].start));
        put32 (body, record + 12, static_cast<uint32_t> (loops[i].end));
    }
    return { "smpl", body, std::nullopt, true };
}

WavChunk instChunk (uint8_t unshiftedNote)
{
    // Unshifted note, fine tune, gain, low and high note, low and high velocity.
    return { "inst", { unshiftedNote, 0, 0, 0, 127, 1, 127 }, std::nullopt, true };
}

WavChunk cueChunk (const std::vector<uint32_t>& positions)
{
    // Count, then per point: id, position, chunk id, chunk start, block start,
    // sample offset.
    std::vector<uint8_t> body (4 + 24 * positions.size());
    put32 (body, 0, static_cast<uint32_t> (positions.size()));
    for (size_t i = 0; i < positions.size(); ++i)
    {
        const size_t point = 4 + 24 * i;
        // Cue point ids start at 1. The position is written both as the point's position and as
        // its sample offset, and chunk start and block start stay zero.
        put32 (body, point, static_cast<uint32_t> (i + 1));
        put32 (body, point + 4, positions[i]);
        putTag (body, point + 8, "data");
        put32 (body, point + 20, positions[i]);
    }
    return { "cue ", body, std::nullopt, true };
}

WavChunk rawChunk (const std::string& id, std::vector<uint8_t> body)
{
    return { id, std::move (body), std::nullopt, true };
}

WavFile simpleWav (const WavFormat& format, const std::vector<int32_t>& samples)
{
    WavFile wav;
    wav.chunks.push_back (fmtChunk (format));
    // The data chunk is encoded with the format's bits per sample. Nothing checks the sample count
    // against the channel count.
    wav.chunks.push_back (dataChunk (format.bitsPerSample, samples));
    return wav;
}

std::vector<int32_t> rampSamples (uint64_t frames, int channels)
{
    std::vector<int32_t> out;
    out.reserve (frames * static_cast<uint64_t> (channels));
    for (uint64_t frame = 0; frame < frames; ++frame)
        for (int c = 0; c < channels; ++c)
            out.push_back (static_cast<int16_t> (static_cast<uint16_t> (frame)));
    return out;
}

std::vector<int32_t> sineSamples (uint64_t frames, int channels, double frequency, double sampleRate,
                                  double amplitude, uint16_t bitsPerSample)
{
    // Full scale is 2^(bits-1) - 1, which is 32767 for 16 bits and 127 for 8.
    const double fullScale = std::ldexp (1.0, bitsPerSample - 1) - 1.0;
    // 8-bit data is unsigned around 128, so an amplitude of 1 spans 1..255.
    const int32_t offset = bitsPerSample == 8 ? 128 : 0;
    std::vector<int32_t> out;
    out.reserve (frames * static_cast<uint64_t> (channels));
    for (uint64_t frame = 0; frame < frames; ++frame)
    {
        // The phase is recomputed from the frame index each time rather than accumulated, so
        // rounding error does not build up over long buffers.
        const double phase = 2.0 * M_PI * frequency * static_cast<double> (frame) / sampleRate;
        const int32_t value = static_cast<int32_t> (std::lround (amplitude * fullScale * std::sin (phase))) + offset;
        for (int c = 0; c < channels; ++c)
            out.push_back (value);
    }
    return out;
}

std::vector<int32_t> constantSamples (uint64_t frames, int channels, int32_t value)
{
    return std::vector<int32_t> (frames * static_cast<uint64_t> (channels), value);
}

std::vector<uint8_t> EmbeddedBlock::bytes() const
{
    // Offsets: 0 bytes per sample, 4 rate, 8 channels, 12 reserved, 16 frames.
    const bool isFloat = bytesPerSample == 4;
    // Only a bytesPerSample of 4 selects floats. Any other value writes shorts at 2 bytes each
    // while the header still stores the given bytesPerSample.
    const size_t values = isFloat ? floats.size() : shorts.size();
    // By default frames is values / channels, truncated: 5 values on 2 channels gives 2. Zero
    // channels gives 0 instead of dividing.
    const int64_t frames = numFrames.value_or (numChannels > 0 ? static_cast<int64_t> (values) / numChannels : 0);
    std::vector<uint8_t> out (24);
    put32 (out, 0, static_cast<uint32_t> (bytesPerSample));
    put32 (out, 4, static_cast<uint32_t> (sampleRate));
    put32 (out, 8, static_cast<uint32_t> (numChannels));
    put32 (out, 12, reserved);
    put32 (out, 16, static_cast<uint32_t> (static_cast<uint64_t> (frames)));
    // The 64-bit frame count is split into its low word at 16 and high word at 20. A numFrames of
    // -1 fills all eight bytes with FF.
    put32 (out, 20, static_cast<uint32_t> (static_cast<uint64_t> (frames) >> 32));
    for (size_t i = 0; i < values; ++i)
    {
        uint32_t bits = 0;
        if (isFloat)
            std::memcpy (&bits, &floats[i], sizeof (bits));
        else
            bits = static_cast<uint16_t> (shorts[i]);
        const size_t width = isFloat ? 4 : 2;
        for (size_t byte = 0; byte < width; ++byte)
            out.push_back (static_cast<uint8_t> (bits >> (8 * byte)));
    }
    return out;
}
} // namespace testsupport
