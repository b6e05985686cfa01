// SPDX-License-Identifier: GPL-3.0-or-later
// Sound files: the one way sample data enter the engine. A zone owns one
// MSoundFile and reads interleaved frames from it as 16-bit integers or as
// floats in -1..1, in chunks, from a frame position.
//
// Threads: sound files are read on the instrument-loading thread and on the
// shared streaming thread, never on the audio thread. One object is used by
// one thread at a time; several objects may be read at the same moment on
// different threads (each thread converts through scratch memory of its own).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace msound
{
/** Bytes moved per conversion step: one second of 24-bit stereo at 44.1 kHz.
    Big enough that a step is one efficient file read, small enough to stay
    in cache while it is converted. */
constexpr uint64_t waveReadChunkBytes = 264600;

/** Longest path handed to the file system, in bytes of UTF-8 including the
    terminator. Linux refuses longer paths anyway (PATH_MAX); bounding it here
    keeps a garbage path read from a file from being copied without limit. */
constexpr size_t maxPathBytes = 4096;

/** This thread's conversion scratch of waveReadChunkBytes bytes, allocated on
    the thread's first call and freed when the thread ends; null only when that
    allocation failed. Per thread rather than per object (zones are many) or a
    static thread_local array (the plug-in is a dlopen'ed module with a small
    static TLS block). */
uint8_t* threadScratch();

/** Whole frames of blockAlign bytes that the next conversion step moves when
    frames are still wanted: all of them when they fit waveReadChunkBytes,
    otherwise as many whole frames as fit. */
uint64_t readStepFrames (uint64_t frames, uint64_t blockAlign);

/** 64-bit arithmetic that reports overflow instead of wrapping. */
bool checkedMultiply (uint64_t a, uint64_t b, uint64_t& result);
bool checkedAdd (uint64_t a, uint64_t b, uint64_t& result);

/** Stored integer PCM to output values: 1 byte unsigned (128 is silence),
    2, 3 or 4 bytes signed little-endian. Floats are s / 2^(bits-1) exactly;
    16-bit results keep the top 16 bits, truncated toward zero. */
void pcmToShort (const uint8_t* in, int16_t* out, size_t values, int bytesPerSample);
void pcmToFloat (const uint8_t* in, float* out, size_t values, int bytesPerSample);

/** Stored little-endian 32-bit floats to 16-bit: scaled by 32768, truncated
    toward zero, saturated to -32768..32767; non-finite values give 0. */
void floatToShort (const uint8_t* in, int16_t* out, size_t values);

/** Replaces NaN and infinite values with 0: they would poison every filter
    and mix they reach. */
void replaceNonFinite (float* values, size_t count);

/** The read loop both sound files share: reads up to wanted frames of
    frameBytes bytes each from the stream's position into out, either straight
    (direct: the stored values are the output values) or in steps of at most
    waveReadChunkBytes through this thread's scratch, which convert (scratch,
    target, values) turns into output values. Sets shortRead when the stream
    delivered less than asked; returns the whole frames delivered. Straight reads
    also go in steps unless stepDirect is false. */
template <typename Sample, typename Convert>
uint64_t readConvertedFrames (std::FILE* stream, Sample* out, uint64_t wanted, uint64_t channels, uint64_t frameBytes,
                              bool direct, bool stepDirect, Convert convert, bool& shortRead)
{
    shortRead = false;
    uint8_t* scratch = direct ? nullptr : threadScratch();
    uint64_t delivered = 0;
    while ((direct || scratch != nullptr) && delivered < wanted)
    {
        const uint64_t step = direct && ! stepDirect ? wanted - delivered : readStepFrames (wanted - delivered, frameBytes);
        const size_t bytes = static_cast<size_t> (step * frameBytes);
        Sample* target = out + delivered * channels;
        const size_t got = std::fread (direct ? static_cast<void*> (target) : scratch, 1, bytes, stream);
        const uint64_t whole = got / frameBytes;
        convert (direct ? nullptr : scratch, target, static_cast<size_t> (whole * channels));
        delivered += whole;
        if (got != bytes)
        {
            shortRead = true;
            break;
        }
    }
    return delivered;
}

/** Sets every value of out after the first delivered frames (of frames
    wanted) to zero. */
template <typename Sample>
void zeroAfter (Sample* out, uint64_t delivered, uint64_t frames, uint64_t channels)
{
    uint64_t values = 0;
    if (checkedMultiply (frames, channels, values))
        std::fill (out + delivered * channels, out + values, Sample (0));
}

/** Size in bytes of an open stream (its end position); false when the stream
    cannot seek. The stream's position is restored. */
bool streamSize (std::FILE* stream, uint64_t& size);
} // namespace msound

/** Opens a file for binary reading by its UTF-8 path. Paths stored in
    instrument files use "\" as separator; each becomes "/". Null for an
    empty path, a path with an embedded NUL, one of maxPathBytes or more, or
    a file that cannot be opened. */
std::FILE* openFileForReading (const std::string& utf8Path);

class MSoundFile
{
public:
    MSoundFile() = default;
    virtual ~MSoundFile();

    /** Makes the object usable. A WAV file parses the file at path (stream and
        position unused); an embedded sound reads its header at position in the
        given stream (path unused). Every sound that opens has at least one
        whole frame, one or two channels and a positive rate: a sound of zero
        frames is refused, so callers never meet one. */
    virtual bool open (const std::string& path, std::FILE* stream, int64_t position) = 0;

    /** Opens again after close; nothing when open or for embedded sounds. */
    virtual void reopen() = 0;
    virtual void close() = 0;

    /** Writes this sound in the embedded form (24-byte header, then the data as
        16-bit integers for bytesPerSample 2 or floats for 4). Opens the sound
        first when it is closed, and closes it again afterwards. Writes nothing
        and gives false for another bytesPerSample or a sound that does not
        open; false too when a write fails (the target then holds a partial
        block). */
    virtual bool writeEmbedded (std::FILE* stream, int32_t bytesPerSample);

    /** Read the next frames from the current position (seekFrame, or where the
        last read stopped). out holds frames x channels values, interleaved.
        Returns the frames read from the sample's own data; every requested
        value past them (end of data, closed file, read error) is set to zero.
        Never returns bytes beyond the sample's data. */
    virtual int64_t readShortFrames (int16_t* out, uint64_t frames) = 0;
    virtual int64_t readFloatFrames (float* out, uint64_t frames) = 0;

    /** Moves the read position; frames past the end clamp to the end. */
    virtual void seekFrame (uint64_t frame) = 0;

    virtual bool isOpen() const = 0;
    virtual int32_t getSampleRate() const = 0;
    virtual int32_t getNumChannels() const = 0;
    virtual uint64_t getNumFrames() const = 0;
    virtual uint64_t getSizeInBytes() const = 0;
    virtual int32_t getBytesPerSample() const = 0;
    virtual std::string getPath() const = 0;

    /** The text of getPath() after its last "\" or "/" (all of it when there is
        none); also kept in fileName. */
    virtual std::string getFileName();

    virtual bool hasSamplerInfo() const = 0;
    virtual bool hasLoop() const = 0;
    virtual int64_t getLoopStart() const = 0;
    virtual int64_t getLoopEnd() const = 0;
    virtual uint8_t getRootNote() const = 0;

    MSoundFile (const MSoundFile&) = delete;
    MSoundFile& operator= (const MSoundFile&) = delete;

protected:
    std::string fileName;
};
