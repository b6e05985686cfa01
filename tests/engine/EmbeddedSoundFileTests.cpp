// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MEmbeddedSoundFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

using namespace testsupport;

namespace
{
// An instrument-like file: filler bytes, then blocks at known positions, then
// more filler, so reads that overrun a block would pick up foreign bytes.
struct StreamFixture
{
    // Declared before path, since members are initialised in declaration order and path is built
    // from the folder.
    TempFolder folder;
    std::string path = folder.file ("instrument.bin");
    // Stays null until write opens the file, so the destructor closes only a stream that was
    // opened.
    std::FILE* stream = nullptr;

    /** Writes the parts one after another; returns the position of each. */
    std::vector<int64_t> write (const std::vector<std::vector<uint8_t>>& parts)
    {
        // Example: parts of 333, 424 and 64 bytes give positions 0, 333 and 757. Each position is
        // taken before its part is appended, so it is the offset of that part's first byte.
        std::vector<uint8_t> bytes;
        std::vector<int64_t> positions;
        for (const auto& part : parts)
        {
            positions.push_back (static_cast<int64_t> (bytes.size()));
            bytes.insert (bytes.end(), part.begin(), part.end());
        }
        writeFile (path, bytes);
        // Opened read-only in binary after writeFile, so every sound in a test reads the complete
        // file through this one shared stream.
        stream = std::fopen (path.c_str(), "rb");
        return positions;
    }

    ~StreamFixture()
    {
        if (stream != nullptr)
            std::fclose (stream);
    }
};

// Every byte is nonzero, so a read that strays past a block into filler yields nonzero samples
// instead of the zeros the tests expect there.
std::vector<uint8_t> filler (size_t bytes)
{
    return std::vector<uint8_t> (bytes, 0x7f);
}

// Builds a 16-bit block with interleaved values; numChannels values make one frame.
EmbeddedBlock shortBlock (int channels, std::vector<int16_t> values)
{
    EmbeddedBlock block;
    block.bytesPerSample = 2;
    block.numChannels = channels;
    block.shorts = std::move (values);
    return block;
}

// Builds a 32-bit float block with interleaved values, like shortBlock.
EmbeddedBlock floatBlock (int channels, std::vector<float> values)
{
    EmbeddedBlock block;
    block.bytesPerSample = 4;
    block.numChannels = channels;
    block.floats = std::move (values);
    return block;
}
} // namespace

TEST (EmbeddedSoundFile, ReadsItsHeaderAndBothPathsOf16BitData)
{
    // The values run from -30000 up to 29700 in steps of 300, all inside int16_t. Two channels
    // make 100 frames, or 400 data bytes after the 24-byte header.
    std::vector<int16_t> values;
    for (int i = 0; i < 200; ++i)
        values.push_back (static_cast<int16_t> (i * 300 - 30000));
    EmbeddedBlock block = shortBlock (2, values);
    block.sampleRate = 22050;
    block.reserved = 0xdeadbeef;   // ignored
    StreamFixture f;
    const auto at = f.write ({ filler (333), block.bytes(), filler (64) });

    MEmbeddedSoundFile sound;
    // The file name passed to open does not become the path; getPath stays empty, as checked
    // below.
    ASSERT_TRUE (sound.open ("ignored.wav", f.stream, at[1]));
    EXPECT_TRUE (sound.isOpen());
    EXPECT_EQ (ftello (f.stream), at[1] + 24);   // the reader goes on from here
    EXPECT_EQ (sound.getSampleRate(), 22050);
    EXPECT_EQ (sound.getNumChannels(), 2);
    EXPECT_EQ (sound.getNumFrames(), 100u);
    EXPECT_EQ (sound.getBytesPerSample(), 2);
    EXPECT_EQ (sound.getSizeInBytes(), 24u + 400u);
    EXPECT_EQ (sound.getPath(), "");
    EXPECT_FALSE (sound.hasSamplerInfo());
    EXPECT_FALSE (sound.hasLoop());

    // The buffers are prefilled with other values, so the tail checks show the reader writes zeros
    // for the 10 frames asked past the end rather than leaving the buffer untouched. The read
    // still returns only the 100 frames that exist.
    std::vector<int16_t> s (220, 0x5555);
    sound.seekFrame (0);
    EXPECT_EQ (sound.readShortFrames (s.data(), 110), 100);
    std::vector<float> v (220, 99.0f);
    sound.seekFrame (0);
    EXPECT_EQ (sound.readFloatFrames (v.data(), 110), 100);
    for (size_t i = 0; i < values.size(); ++i)
    {
        EXPECT_EQ (s[i], values[i]) << "value " << i;
        // The float path scales 16-bit values by 1/32768, so -30000 reads as about -0.9155.
        EXPECT_EQ (v[i], values[i] / 32768.0f) << "value " << i;
    }
    // The filler after the block never shows up.
    for (size_t i = values.size(); i < s.size(); ++i)
    {
        EXPECT_EQ (s[i], 0) << "value " << i;
        EXPECT_EQ (v[i], 0.0f) << "value " << i;
    }
}

TEST (EmbeddedSoundFile, FloatDataConvertTo16BitWithSaturation)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float stored;
        int16_t asShort;
        float asFloat;
    };
    // As a short, a float is scaled by 32768 and truncated toward zero, then saturated. For
    // example, 0.00004 × 32768 ≈ 1.31 gives 1, and 0.00001 gives 0.33, which truncates to 0. The
    // float path passes finite values through unchanged, even beyond ±1. NaN and both infinities
    // read as 0 in both paths.
    const std::vector<Case> cases {
        { 0.0f, 0, 0.0f },
        { 0.5f, 16384, 0.5f },
        { -0.5f, -16384, -0.5f },
        { -1.0f, -32768, -1.0f },
        { 1.0f, 32767, 1.0f },              // +1 does not fit: saturates
        { 2.5f, 32767, 2.5f },
        { -7.0f, -32768, -7.0f },
        { 1e30f, 32767, 1e30f },
        { 0.00004f, 1, 0.00004f },          // 1.31: toward zero
        { -0.00004f, -1, -0.00004f },
        { 0.00001f, 0, 0.00001f },
        { nan, 0, 0.0f },
        { inf, 0, 0.0f },
        { -inf, 0, 0.0f },
    };
    std::vector<float> stored;
    for (const Case& c : cases)
        stored.push_back (c.stored);
    StreamFixture f;
    // One channel, so each stored float is one frame and the counts below match cases.size().
    const auto at = f.write ({ filler (5), floatBlock (1, stored).bytes(), filler (8) });

    MEmbeddedSoundFile sound;
    ASSERT_TRUE (sound.open ("", f.stream, at[1]));
    std::vector<int16_t> s (cases.size());
    std::vector<float> v (cases.size());
    sound.seekFrame (0);
    EXPECT_EQ (sound.readShortFrames (s.data(), cases.size()), static_cast<int64_t> (cases.size()));
    sound.seekFrame (0);
    EXPECT_EQ (sound.readFloatFrames (v.data(), cases.size()), static_cast<int64_t> (cases.size()));
    for (size_t i = 0; i < cases.size(); ++i)
    {
        EXPECT_EQ (s[i], cases[i].asShort) << "stored " << cases[i].stored;
        EXPECT_EQ (v[i], cases[i].asFloat) << "stored " << cases[i].stored;
    }
}

// The header is at 1000, and stereo 16-bit frames take 4 bytes. Seeking to frame 10 puts the
// stream at 1000 + 24 + 40 = 1064. Frame 1000 clamps to frame 50, which is 1000 + 24 + 200.
TEST (EmbeddedSoundFile, SeekPositionsTheSharedStream)
{
    std::vector<int16_t> values (2 * 50);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int16_t> (i);
    StreamFixture f;
    const auto at = f.write ({ filler (1000), shortBlock (2, values).bytes() });
    ASSERT_EQ (at[1], 1000);

    MEmbeddedSoundFile sound;
    ASSERT_TRUE (sound.open ("", f.stream, 1000));
    sound.seekFrame (10);
    EXPECT_EQ (ftello (f.stream), 1064);
    sound.seekFrame (1000);   // clamps to the end of the data
    EXPECT_EQ (ftello (f.stream), 1000 + 24 + 200);

    // Another reader moved the stream: the next read still continues this
    // sound where it stopped.
    sound.seekFrame (10);
    int16_t frame[2] {};
    // This reads frame 10, values 20 and 21. The fseek then moves the shared stream elsewhere. The
    // next read must reposition to frame 11 by itself, so it yields 22 and 23.
    EXPECT_EQ (sound.readShortFrames (frame, 1), 1);
    std::fseek (f.stream, 3, SEEK_SET);
    EXPECT_EQ (sound.readShortFrames (frame, 1), 1);
    EXPECT_EQ (frame[0], 22);
    EXPECT_EQ (frame[1], 23);
}

TEST (EmbeddedSoundFile, SoundsSharingAStreamReadTheirOwnData)
{
    StreamFixture f;
    // The blocks sit back to back, so a sound that read past its own data would pick up the other
    // block's bytes.
    const auto at = f.write ({ filler (7),
                               shortBlock (1, { 1, 2, 3, 4 }).bytes(),
                               floatBlock (2, { 0.25f, -0.25f, 0.5f, -0.5f }).bytes(),
                               filler (3) });
    MEmbeddedSoundFile a;
    MEmbeddedSoundFile b;
    ASSERT_TRUE (a.open ("", f.stream, at[1]));
    ASSERT_TRUE (b.open ("", f.stream, at[2]));

    float fa[2] {};
    float fb[4] {};
    a.seekFrame (1);
    b.seekFrame (0);
    // Sound a reads frames 1 and 2 (values 2 and 3) while b reads its frame 0 in between. Each
    // keeps its own position, so neither disturbs the other.
    EXPECT_EQ (a.readFloatFrames (fa, 2), 2);
    EXPECT_EQ (b.readFloatFrames (fb, 1), 1);
    // Only frame 3 remains for a, so the read returns 1 and writes 4/32768 followed by a zeroed
    // frame.
    EXPECT_EQ (a.readFloatFrames (fa, 2), 1);   // frame 3 only, then zero
    // The count 5 - 4 is 1 frame: b's second stereo frame, written into fb[2] and fb[3].
    EXPECT_EQ (b.readFloatFrames (fb + 2, 5 - 4), 1);
    EXPECT_EQ (fa[0], 4 / 32768.0f);
    EXPECT_EQ (fa[1], 0.0f);
    EXPECT_EQ (fb[0], 0.25f);
    EXPECT_EQ (fb[1], -0.25f);
    EXPECT_EQ (fb[2], 0.5f);
    EXPECT_EQ (fb[3], -0.5f);
}

TEST (EmbeddedSoundFile, FloatReadsOfLong16BitDataStepThroughTheScratch)
{
    // 100,000 stereo frames are 400,000 bytes of 16-bit data, more than one
    // conversion step.
    const int frames = 100000;
    // Each frame holds i and -i as int16_t, so values past 32767 wrap. The expected value applies
    // the same cast, so the comparison still holds.
    std::vector<int16_t> values (2 * frames);
    for (int i = 0; i < frames; ++i)
    {
        values[2 * i] = static_cast<int16_t> (i);
        values[2 * i + 1] = static_cast<int16_t> (-i);
    }
    StreamFixture f;
    const auto at = f.write ({ filler (1), shortBlock (2, values).bytes() });
    MEmbeddedSoundFile sound;
    ASSERT_TRUE (sound.open ("", f.stream, at[1]));
    std::vector<float> v (values.size());
    sound.seekFrame (0);
    EXPECT_EQ (sound.readFloatFrames (v.data(), frames), frames);
    int mismatches = 0;
    // Reporting stops after five mismatches, so one broken conversion step cannot flood the output
    // with 200,000 failures.
    for (size_t i = 0; i < values.size() && mismatches < 5; ++i)
        if (v[i] != values[i] / 32768.0f)
        {
            ++mismatches;
            ADD_FAILURE() << "value " << i << ": " << v[i];
        }
}

TEST (EmbeddedSoundFile, RefusesHeadersItCannotPlay)
{
    // The base block is stereo with 20 values, which is 10 frames; each case edits one header
    // field.
    auto base = [] {
        EmbeddedBlock block = shortBlock (2, std::vector<int16_t> (20, 1));
        return block;
    };
    struct Case
    {
        const char* label;
        std::function<void (EmbeddedBlock&)> edit;
        bool opens;
    };
    // Only one and two channels open; 0, 3 and -2 channels are refused. A frame count may be
    // smaller than the stored data (3 of 10) but not larger (11). INT64_MAX / 2 frames would
    // overflow once multiplied by the frame size, and must be refused rather than wrap. Zero and
    // negative rates are refused as well.
    const std::vector<Case> cases {
        { "valid block", [] (EmbeddedBlock&) {}, true },
        { "3 bytes per sample", [] (EmbeddedBlock& b) { b.bytesPerSample = 3; }, false },
        { "0 bytes per sample", [] (EmbeddedBlock& b) { b.bytesPerSample = 0; }, false },
        { "no channels", [] (EmbeddedBlock& b) { b.numChannels = 0; b.numFrames = 10; }, false },
        { "three channels", [] (EmbeddedBlock& b) { b.numChannels = 3; b.numFrames = 1; }, false },
        { "negative channels", [] (EmbeddedBlock& b) { b.numChannels = -2; b.numFrames = 1; }, false },
        { "no frames", [] (EmbeddedBlock& b) { b.numFrames = 0; }, false },
        { "negative frames", [] (EmbeddedBlock& b) { b.numFrames = -1; }, false },
        { "frames past the file", [] (EmbeddedBlock& b) { b.numFrames = 11; }, false },
        { "frames that overflow", [] (EmbeddedBlock& b) { b.numFrames = INT64_MAX / 2; }, false },
        { "zero rate", [] (EmbeddedBlock& b) { b.sampleRate = 0; }, false },
        { "negative rate", [] (EmbeddedBlock& b) { b.sampleRate = -44100; }, false },
        { "fewer frames than stored", [] (EmbeddedBlock& b) { b.numFrames = 3; }, true },
    };
    for (const Case& c : cases)
    {
        EmbeddedBlock block = base();
        c.edit (block);
        // A fresh fixture for each case, so no case reads another case's file or stream position.
        StreamFixture f;
        const auto at = f.write ({ filler (10), block.bytes() });
        MEmbeddedSoundFile sound;
        EXPECT_EQ (sound.open ("", f.stream, at[1]), c.opens) << c.label;
        EXPECT_EQ (sound.isOpen(), c.opens) << c.label;
        if (! c.opens)
        {
            // A refused sound reads nothing and touches nothing.
            int16_t untouched[4] { 9, 9, 9, 9 };
            EXPECT_EQ (sound.readShortFrames (untouched, 2), 0) << c.label;
            EXPECT_EQ (untouched[0], 9) << c.label;
        }
    }

    StreamFixture f;
    // The block alone is written at position 0. The four opens below reuse this stream and fail on
    // the stream, on the position, or on where the header falls relative to the end of the file.
    const auto at = f.write ({ base().bytes() });
    MEmbeddedSoundFile sound;
    EXPECT_FALSE (sound.open ("", nullptr, 0)) << "no stream";
    EXPECT_FALSE (sound.open ("", f.stream, -1)) << "negative position";
    EXPECT_FALSE (sound.open ("", f.stream, 30)) << "header cut by the end of the file";
    EXPECT_FALSE (sound.open ("", f.stream, INT64_MAX)) << "position past the file";
}
