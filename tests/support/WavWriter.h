// SPDX-License-Identifier: GPL-3.0-or-later
// Test-side writers of sound files: RIFF/WAVE files built chunk by chunk (so a
// test can reorder, resize or corrupt any part) and the 24-byte embedded
// sample block of instrument files. Every byte is placed by its documented
// offset; nothing here uses the engine's own types.
//
//   WavFile wav = simpleWav (wavFormat (1, 24), samples);
//   wav.chunks.push_back (smplChunk (60, { { 100, 200 } }));
//   wav.write (folder.file ("a.wav"));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{
/** The "fmt " fields. blockAlign and byteRate default to the values that
    channels and bits imply; set them to write a corrupt header. */
struct WavFormat
{
    uint16_t channels = 2;
    uint32_t sampleRate = 44100;
    uint16_t bitsPerSample = 16;
    uint16_t formatTag = 1;                // 1 = integer PCM
    uint32_t chunkSize = 16;               // 16, or 18 with a zero extension size
    std::optional<uint16_t> blockAlign;
    std::optional<uint32_t> byteRate;

    uint16_t frameBytes() const { return static_cast<uint16_t> (channels * (bitsPerSample / 8)); }
};

/** A consistent integer PCM format. */
WavFormat wavFormat (uint16_t channels, uint16_t bitsPerSample, uint32_t sampleRate = 44100);

/** One chunk. declaredSize replaces the size field (the body is written as it
    is); an odd-sized body gets the RIFF pad byte unless padOddSize is off. */
struct WavChunk
{
    std::string id;                        // four characters
    std::vector<uint8_t> body;
    std::optional<uint32_t> declaredSize;
    bool padOddSize = true;
};

/** A RIFF/WAVE file: tags, the RIFF size (default: the bytes that follow the
    size field) and the chunks in order. */
struct WavFile
{
    std::string riffTag = "RIFF";
    std::string waveTag = "WAVE";
    std::optional<uint32_t> riffSize;
    std::vector<WavChunk> chunks;

    std::vector<uint8_t> bytes() const;
    void write (const std::string& path) const;

    /** The first chunk with that id; null when there is none. */
    WavChunk* find (const std::string& id);
};

/** A loop record of "smpl": start and end frames. */
struct WavLoop
{
    int32_t start = 0;
    int32_t end = 0;
};

WavChunk fmtChunk (const WavFormat& format);

/** Interleaved stored values: 8-bit unsigned 0..255 (128 is silence), 16-,
    24- and 32-bit signed, written in bitsPerSample / 8 little-endian bytes. */
WavChunk dataChunk (uint16_t bitsPerSample, const std::vector<int32_t>& samples);

/** "smpl" with the MIDI unity note at offset 12 and the loop records; the
    loop count field (offset 28) is loops.size() unless loopCount is given. */
WavChunk smplChunk (uint8_t rootNote, const std::vector<WavLoop>& loops,
                    std::optional<int32_t> loopCount = std::nullopt);

/** "inst" with the usual 7-byte body (and so one pad byte). */
WavChunk instChunk (uint8_t unshiftedNote = 60);

/** "cue " with one 24-byte cue point per position. */
WavChunk cueChunk (const std::vector<uint32_t>& positions);

WavChunk rawChunk (const std::string& id, std::vector<uint8_t> body);

/** "fmt " then "data". */
WavFile simpleWav (const WavFormat& format, const std::vector<int32_t>& samples);

/** Stored values of bitsPerSample in little-endian bytes. */
std::vector<uint8_t> encodeSamples (uint16_t bitsPerSample, const std::vector<int32_t>& samples);

// Fixtures, interleaved, the same value on every channel.
/** Frame i holds i, wrapped into the signed 16-bit range. */
std::vector<int32_t> rampSamples (uint64_t frames, int channels);
/** A sine of the frequency at the rate, amplitude a fraction of full scale of
    bitsPerSample (8-bit values are offset by 128). */
std::vector<int32_t> sineSamples (uint64_t frames, int channels, double frequency, double sampleRate,
                                  double amplitude, uint16_t bitsPerSample);
std::vector<int32_t> constantSamples (uint64_t frames, int channels, int32_t value);

/** The embedded sample block of instrument files: the 24-byte header
    (bytesPerSample, sampleRate, numChannels, reserved, int64 numFrames) and
    the data, 16-bit integers when bytesPerSample is 2, floats when 4. */
struct EmbeddedBlock
{
    int32_t bytesPerSample = 2;
    int32_t sampleRate = 44100;
    int32_t numChannels = 2;
    uint32_t reserved = 0;
    std::optional<int64_t> numFrames;      // default: values / channels
    std::vector<int16_t> shorts;           // the data when bytesPerSample is 2
    std::vector<float> floats;             // the data when bytesPerSample is 4

    std::vector<uint8_t> bytes() const;
};
} // namespace testsupport
