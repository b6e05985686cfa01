// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MSoundFile.h"

/** The 24 bytes in front of a sample stored inside an instrument file,
    little-endian, followed directly by the interleaved data:
      0  int32  bytesPerSample  2 = 16-bit signed integers, 4 = 32-bit floats
      4  int32  sampleRate      Hz
      8  int32  numChannels     1 or 2
     12  4 bytes reserved       written as zero, ignored when read
     16  int64  numFrames */
struct ZUBEmbeddedSampleHeader
{
    static constexpr uint64_t size = 24;

    int32_t bytesPerSample = 0;
    int32_t sampleRate = 0;
    int32_t numChannels = 0;
    int64_t numFrames = 0;

    /** Field by field from 24 stored bytes. */
    static ZUBEmbeddedSampleHeader decode (const uint8_t* bytes);
    void encode (uint8_t* bytes) const;

    /** A header the engine can play: 2 or 4 bytes per sample, one or two
        channels, a positive rate and at least one frame. */
    bool isValid() const;

    /** Bytes of sample data after the header; false when the header is not
        valid (which also keeps the product from overflowing). */
    bool dataBytes (uint64_t& bytes) const;
};

/** A sample stored inside an open instrument file. The stream is shared by
    every embedded sound of the instrument and is never closed here; each read
    positions the stream itself, so a read may follow another sound's reads,
    but reads of one stream must not run on two threads at once. A sound that
    did not open has no channels, so its reads deliver and touch nothing. */
class MEmbeddedSoundFile : public MSoundFile
{
public:
    MEmbeddedSoundFile() = default;
    ~MEmbeddedSoundFile() override = default;

    /** Reads and checks the header at position in stream (path unused) and
        leaves the stream just after it. Refuses a null stream, a negative
        position, a header that is not valid and data that run past the end
        of the stream. */
    bool open (const std::string& path, std::FILE* stream, int64_t position) override;
    void reopen() override {}
    void close() override {}

    /** 16-bit data are copied; float data are scaled by 32768, truncated
        toward zero and saturated to -32768..32767 (non-finite values give 0). */
    int64_t readShortFrames (int16_t* out, uint64_t frames) override;
    /** Float data are copied with non-finite values replaced by 0; 16-bit
        data become s / 32768. */
    int64_t readFloatFrames (float* out, uint64_t frames) override;
    /** Positions the shared stream at the frame (clamped to the end). */
    void seekFrame (uint64_t frame) override;

    bool isOpen() const override { return isOpenFlag; }
    int32_t getSampleRate() const override { return header.sampleRate; }
    int32_t getNumChannels() const override { return header.numChannels; }
    uint64_t getNumFrames() const override { return static_cast<uint64_t> (header.numFrames); }
    uint64_t getSizeInBytes() const override;
    int32_t getBytesPerSample() const override { return header.bytesPerSample; }
    std::string getPath() const override { return fileName; }

    bool hasSamplerInfo() const override { return false; }
    bool hasLoop() const override { return false; }
    int64_t getLoopStart() const override { return 0; }
    int64_t getLoopEnd() const override { return 0; }
    uint8_t getRootNote() const override { return 0; }

private:
    template <typename Sample>
    int64_t readFrames (Sample* out, uint64_t frames);

    std::FILE* file = nullptr;       // the instrument file's stream, not owned
    int64_t headerPosition = 0;      // byte of the header in that stream
    bool isOpenFlag = false;
    ZUBEmbeddedSampleHeader header;
    uint64_t frameBytes = 0;         // bytes per frame, once open
    uint64_t framePosition = 0;      // next frame a read delivers, <= numFrames
};
