// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MEmbeddedSoundFile.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace
{
// Builds a signed 32-bit value from four bytes, lowest byte first; bytes 0x10 0x00 0x00 0x00 give
// 16.
int32_t i32 (const uint8_t* b)
{
    return static_cast<int32_t> ((uint32_t) b[0] | (uint32_t) b[1] << 8 | (uint32_t) b[2] << 16 | (uint32_t) b[3] << 24);
}

// Writes the value's bit pattern lowest byte first, the inverse of i32.
void putI32 (uint8_t* b, int32_t value)
{
    const uint32_t v = static_cast<uint32_t> (value);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t> (v >> (8 * i));
}
} // namespace

ZUBEmbeddedSampleHeader ZUBEmbeddedSampleHeader::decode (const uint8_t* bytes)
{
    ZUBEmbeddedSampleHeader header;
    header.bytesPerSample = i32 (bytes);
    header.sampleRate = i32 (bytes + 4);
    header.numChannels = i32 (bytes + 8);
    // The frame count is two 32-bit words, low at byte 16 and high at byte 20; each goes through
    // uint32_t first so the low word's sign cannot spill into the high bits. Bytes 12..15 are
    // never read.
    const uint64_t frames = (uint64_t) static_cast<uint32_t> (i32 (bytes + 16))
                            | (uint64_t) static_cast<uint32_t> (i32 (bytes + 20)) << 32;
    // A stored count above INT64_MAX comes out negative here, and isValid then refuses it.
    header.numFrames = static_cast<int64_t> (frames);
    return header;
}

void ZUBEmbeddedSampleHeader::encode (uint8_t* bytes) const
{
    putI32 (bytes, bytesPerSample);
    putI32 (bytes + 4, sampleRate);
    putI32 (bytes + 8, numChannels);
    putI32 (bytes + 12, 0);
    const uint64_t frames = static_cast<uint64_t> (numFrames);
    putI32 (bytes + 16, static_cast<int32_t> (static_cast<uint32_t> (frames)));
    putI32 (bytes + 20, static_cast<int32_t> (static_cast<uint32_t> (frames >> 32)));
}

bool ZUBEmbeddedSampleHeader::isValid() const
{
    // Besides the field checks, the data size and that size plus the 24 header bytes must not
    // overflow and must stay within INT64_MAX; 1000 stereo float frames give 8000 bytes, 8024 with
    // the header.
    uint64_t bytes = 0;
    return (bytesPerSample == 2 || bytesPerSample == 4)
           && (numChannels == 1 || numChannels == 2)
           && sampleRate > 0 && numFrames > 0
           && msound::checkedMultiply (static_cast<uint64_t> (numFrames),
                                       static_cast<uint64_t> (numChannels * bytesPerSample), bytes)
           && msound::checkedAdd (bytes, size, bytes)
           && bytes <= static_cast<uint64_t> (INT64_MAX);
}

bool ZUBEmbeddedSampleHeader::dataBytes (uint64_t& bytes) const
{
    if (! isValid())
        return false;
    // isValid has just checked this product for overflow.
    bytes = static_cast<uint64_t> (numFrames) * static_cast<uint64_t> (numChannels * bytesPerSample);
    return true;
}

bool MEmbeddedSoundFile::open (const std::string&, std::FILE* stream, int64_t position)
{
    // Cleared first, so a failed open leaves the sound closed even if an earlier open had
    // succeeded.
    isOpenFlag = false;
    if (stream == nullptr || position < 0)
        return false;

    uint64_t streamBytes = 0;
    uint8_t bytes[ZUBEmbeddedSampleHeader::size];
    if (! msound::streamSize (stream, streamBytes)
        || fseeko (stream, static_cast<off_t> (position), SEEK_SET) != 0
        || std::fread (bytes, 1, sizeof (bytes), stream) != sizeof (bytes))
        return false;

    const ZUBEmbeddedSampleHeader read = ZUBEmbeddedSampleHeader::decode (bytes);
    uint64_t data = 0;
    uint64_t end = 0;
    // The data must end inside the stream: a header at byte 100 with 8000 data bytes ends at 8124,
    // so a shorter stream is refused.
    if (! read.dataBytes (data)
        || ! msound::checkedAdd (static_cast<uint64_t> (position) + ZUBEmbeddedSampleHeader::size, data, end)
        || end > streamBytes)
        return false;

    // Fields change only once every check has passed.
    file = stream;
    headerPosition = position;
    header = read;
    frameBytes = static_cast<uint64_t> (header.numChannels * header.bytesPerSample);
    framePosition = 0;
    isOpenFlag = true;
    return true;
}

// A header that is not valid counts only its own 24 bytes.
uint64_t MEmbeddedSoundFile::getSizeInBytes() const
{
    uint64_t data = 0;
    return ZUBEmbeddedSampleHeader::size + (header.dataBytes (data) ? data : 0);
}

void MEmbeddedSoundFile::seekFrame (uint64_t frame)
{
    if (! isOpenFlag)
        return;
    // Clamping to numFrames keeps the position within the data; at numFrames the stream stands
    // just after the last frame.
    framePosition = std::min (frame, getNumFrames());
    // Within data that open found inside the stream: no overflow.
    const uint64_t byte = static_cast<uint64_t> (headerPosition) + ZUBEmbeddedSampleHeader::size
                          + framePosition * frameBytes;
    // A stereo float sound whose header is at byte 100 seeks to 100 + 24 + 10 × 8 = 204 for frame
    // 10.
    fseeko (file, static_cast<off_t> (byte), SEEK_SET);
}

template <typename Sample>
int64_t MEmbeddedSoundFile::readFrames (Sample* out, uint64_t frames)
{
    if (out == nullptr)
        return 0;

    const uint64_t channels = static_cast<uint64_t> (header.numChannels);   // 0 until open
    uint64_t delivered = 0;
    if (isOpenFlag)
    {
        // Other sounds of the instrument share the stream and move it: stand
        // on this sound's next frame first.
        seekFrame (framePosition);

        constexpr bool shortOutput = std::is_same_v<Sample, int16_t>;
        // Direct when the stored width matches the output: 16-bit data into int16_t, or float data
        // into float.
        const bool direct = header.bytesPerSample == (shortOutput ? 2 : 4);
        // framePosition never exceeds numFrames, so the count of frames left cannot wrap.
        const uint64_t wanted = std::min (frames, getNumFrames() - framePosition);
        bool shortRead = false;
        // Straight reads need no steps; conversions go through the scratch.
        delivered = msound::readConvertedFrames (
            file, out, wanted, channels, frameBytes, direct, false,
            [] (const uint8_t* scratch, Sample* target, size_t values) {
                // For int16_t output a direct read needs no step; only stored floats are
                // converted.
                if constexpr (shortOutput)
                {
                    if (scratch != nullptr)
                        msound::floatToShort (scratch, target, values);
                }
                else if (scratch != nullptr)
                {
                    msound::pcmToFloat (scratch, target, values, 2);
                }
                else
                {
                    // A direct float read still has its non-finite values replaced.
                    msound::replaceNonFinite (target, values);
                }
            },
            shortRead);
        framePosition += delivered;
        // After a short read the stream is set again on the frame after the last one delivered.
        if (shortRead)
            seekFrame (framePosition);
    }

    // The values after the delivered frames are zeroed, so the caller always gets frames ×
    // channels values.
    msound::zeroAfter (out, delivered, frames, channels);
    return static_cast<int64_t> (delivered);
}

int64_t MEmbeddedSoundFile::readShortFrames (int16_t* out, uint64_t frames)
{
    return readFrames (out, frames);
}

int64_t MEmbeddedSoundFile::readFloatFrames (float* out, uint64_t frames)
{
    return readFrames (out, frames);
}
