// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MSoundFile.h"

/** An external RIFF/WAVE file of integer PCM: 8-bit unsigned, 16-, 24- or
    32-bit signed, mono or stereo. The parse reads "fmt ", "data" and "smpl"
    and steps over every other chunk.

    Open refuses, with the file closed: a missing "RIFF"/"WAVE" tag; a format
    tag other than 1; "fmt " missing, shorter than 16 bytes or after "data";
    channels other than 1 or 2; bits other than 8, 16, 24 or 32; a rate of 0
    or above 2^31 - 1; a block align other than channels x bytes per sample
    (0 is taken as that product); no whole frame of data. The chunk walk stops
    at the end of the file: a chunk that runs past it ends the walk, and a
    "data" chunk that does is cut to the bytes present. */
class MWaveFile : public MSoundFile
{
public:
    MWaveFile() = default;
    ~MWaveFile() override;

    bool open (const std::string& path, std::FILE* stream, int64_t position) override;
    void reopen() override;
    void close() override;

    int64_t readShortFrames (int16_t* out, uint64_t frames) override;
    int64_t readFloatFrames (float* out, uint64_t frames) override;
    void seekFrame (uint64_t frame) override;

    bool isOpen() const override { return isOpenFlag; }
    int32_t getSampleRate() const override { return layout.sampleRate; }
    int32_t getNumChannels() const override { return layout.numChannels; }
    uint64_t getNumFrames() const override { return layout.numFrames; }
    uint64_t getSizeInBytes() const override { return layout.riffSize; }
    int32_t getBytesPerSample() const override { return layout.bytesPerSample; }
    std::string getPath() const override { return filePath; }

    bool hasSamplerInfo() const override { return layout.samplerInfoFlag; }
    bool hasLoop() const override { return layout.loopFlag; }
    int64_t getLoopStart() const override { return layout.loopStart; }
    int64_t getLoopEnd() const override { return layout.loopEnd; }
    uint8_t getRootNote() const override { return layout.rootNote; }

private:
    /** What one parse learns; taken over only when the whole parse succeeds. */
    struct Layout
    {
        int64_t dataOffset = 0;          // byte of the first sample in the file
        int32_t sampleRate = 44100;      // Hz
        int32_t numChannels = 2;
        int32_t bytesPerSample = 0;      // 1, 2, 3 or 4
        bool samplerInfoFlag = false;    // a "smpl" chunk was read
        bool loopFlag = false;           // ... and it held a whole loop record
        int64_t loopStart = 0;           // frames, of the first sampler loop
        int64_t loopEnd = 0;
        uint64_t blockAlign = 0;         // bytes per frame
        uint64_t riffSize = 0;           // the RIFF chunk's size field, as stored
        uint64_t numFrames = 0;          // whole frames present in the file
        uint8_t rootNote = 0;            // MIDI unity note
    };

    static bool parse (std::FILE* stream, Layout& layout);
    bool openAndParse (const std::string& path);

    /** Reads whole frames from the current position, bounded by the data,
        converting through this thread's scratch unless the stored bytes are
        already the output format. */
    template <typename Sample>
    int64_t readFrames (Sample* out, uint64_t frames);

    std::string filePath;            // UTF-8, as given to the last open
    std::FILE* file = nullptr;       // owned; open while isOpenFlag
    bool isOpenFlag = false;
    Layout layout;
    uint64_t framePosition = 0;      // next frame a read delivers, <= numFrames
};
