// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MWaveFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <climits>
#include <cmath>
#include <functional>

using namespace testsupport;

namespace
{
// Stored values worth checking at each depth: the extremes, the values next
// to zero, and the points where truncation toward zero differs from flooring.
std::vector<int32_t> interestingValues (uint16_t bits)
{
    // Eight-bit values are listed as unsigned bytes, while the other depths are listed as signed
    // values around zero.
    switch (bits)
    {
        // Eight-bit samples are unsigned with 128 as silence, as expectedFloat and expectedShort
        // show by subtracting 128: 127, 128 and 129 are the values on either side of zero, and 0
        // and 255 are the extremes.
        case 8:  return { 0, 1, 64, 127, 128, 129, 200, 255 };
        case 16: return { -32768, -32767, -1000, -1, 0, 1, 12345, 32767 };
        // For 24-bit, expectedShort divides by 256 and truncates toward zero. So -255 gives 0
        // where flooring would give -1, -256 gives exactly -1, and -257 (-1.0039) gives -1 where
        // flooring would give -2.
        case 24: return { -8388608, -8388607, -257, -256, -255, -1, 0, 1, 255, 256, 257, 8388607 };
        // Any depth other than 8, 16 or 24 falls here, which in these tests is 32-bit. The short
        // divisor is 65536, so -65535 truncates to 0, -65537 to -1, and INT32_MIN maps to -32768.
        default: return { INT32_MIN, INT32_MIN + 1, -65537, -65536, -65535, -1, 0, 1, 65535, 65536, 123456789, INT32_MAX };
    }
}

// Interleaves the values so that the right channel differs from the left.
std::vector<int32_t> interleave (const std::vector<int32_t>& values, int channels)
{
    // Mono needs no pairing, so the list comes back in its given order.
    if (channels == 1)
        return values;
    std::vector<int32_t> out;
    for (size_t i = 0; i < values.size(); ++i)
    {
        out.push_back (values[i]);
        // The right channel reads the list backwards. For 8-bit the first frame is (0, 255), so a
        // swapped or shifted channel gives a wrong value on some frame.
        out.push_back (values[values.size() - 1 - i]);
    }
    return out;
}

// The conversions, computed in double precision from the stored value.
double expectedFloat (int32_t stored, uint16_t bits)
{
    // Unsigned 8-bit: 0 maps to -1.0, 128 to 0.0 and 255 to 127/128.
    if (bits == 8)
        return (stored - 128) / 128.0;
    // Signed depths divide by 2^(bits-1). A 16-bit 32767 gives 32767/32768, and a 24-bit -8388608
    // gives exactly -1.0.
    return stored / std::ldexp (1.0, bits - 1);
}

int expectedShort (int32_t stored, uint16_t bits)
{
    // Scales the centred byte to 16 bits: 255 gives 127 * 256 = 32512, and 0 gives -32768.
    if (bits == 8)
        return (stored - 128) * 256;
    // Divides by 2^(bits-16) and truncates toward zero. For 16-bit the divisor is 1, so the value
    // passes through unchanged.
    return static_cast<int> (std::trunc (stored / std::ldexp (1.0, bits - 16)));
}

// Writes a WavFile into a fresh temporary folder and opens it with MWaveFile. The read helpers
// size and prefill the output buffers so that slots left unwritten can be told apart from real
// output.
struct WaveFixture
{
    TempFolder folder;
    // Its initializer uses folder, so folder must stay declared above it: members are initialized
    // in declaration order.
    std::string path = folder.file ("sound.wav");
    MWaveFile sound;

    bool open (const WavFile& wav)
    {
        wav.write (path);
        // Passes a null stream and a zero offset with the path, as every path-based open in these
        // tests does.
        return sound.open (path, nullptr, 0);
    }

    std::vector<int16_t> shorts (uint64_t frames, int64_t& read)
    {
        // Holds frames times channels, with at least one channel so a closed sound still gets a
        // buffer. The 0x5555 fill differs from the zeros the tests expect past the data, so an
        // unwritten slot makes a check fail.
        std::vector<int16_t> out (frames * static_cast<uint64_t> (std::max (sound.getNumChannels(), 1)), 0x5555);
        // The returned count is the number of frames actually read. The tests compare it with the
        // file's frame count, not with the request.
        read = sound.readShortFrames (out.data(), frames);
        return out;
    }

    std::vector<float> floats (uint64_t frames, int64_t& read)
    {
        // 99.0 lies outside the [-1, 1] range the conversions produce, so it marks untouched slots
        // in the same way.
        std::vector<float> out (frames * static_cast<uint64_t> (std::max (sound.getNumChannels(), 1)), 99.0f);
        read = sound.readFloatFrames (out.data(), frames);
        return out;
    }
};

// One format variant: sample depth, channel count and the declared size of the fmt chunk.
struct DepthCase
{
    uint16_t bits;
    uint16_t channels;
    uint32_t fmtSize;
};

std::string label (const DepthCase& c)
{
    return std::to_string (c.bits) + "-bit, " + std::to_string (c.channels) + " ch, fmt " + std::to_string (c.fmtSize);
}

// The cross product of four depths, two channel counts and fmt sizes 16 and 18, giving 16 cases.
std::vector<DepthCase> everyDepth()
{
    std::vector<DepthCase> cases;
    for (uint16_t bits : { 8, 16, 24, 32 })
        for (uint16_t channels : { 1, 2 })
            for (uint32_t fmtSize : { 16u, 18u })
                cases.push_back ({ bits, channels, fmtSize });
    return cases;
}
} // namespace

TEST (WaveFile, ReadsEveryDepthAndChannelCountThroughBothPaths)
{
    for (const DepthCase& c : everyDepth())
    {
        SCOPED_TRACE (label (c));
        // Stereo doubles the list, so 24-bit stereo stores 24 values, which is 12 frames.
        const std::vector<int32_t> stored = interleave (interestingValues (c.bits), c.channels);
        const uint64_t frames = stored.size() / c.channels;
        WavFormat format = wavFormat (c.channels, c.bits, 48000);
        // Overrides the declared fmt size so the 18-byte form is parsed as well as the 16-byte
        // one.
        format.chunkSize = c.fmtSize;
        WavFile wav = simpleWav (format, stored);
        // A chunk after the data must never leak into a read.
        wav.chunks.push_back (rawChunk ("LIST", std::vector<uint8_t> (64, 0x7f)));

        WaveFixture f;
        ASSERT_TRUE (f.open (wav));
        EXPECT_TRUE (f.sound.isOpen());
        EXPECT_EQ (f.sound.getNumChannels(), c.channels);
        EXPECT_EQ (f.sound.getSampleRate(), 48000);
        EXPECT_EQ (f.sound.getBytesPerSample(), c.bits / 8);
        EXPECT_EQ (f.sound.getNumFrames(), frames);
        // Expects the whole file length minus the 8-byte RIFF header (tag plus size field).
        EXPECT_EQ (f.sound.getSizeInBytes(), wav.bytes().size() - 8);
        EXPECT_FALSE (f.sound.hasSamplerInfo());

        // Two frames more than there are: they come back as zeros.
        int64_t read = 0;
        // Asks for two frames past the end. The count must stop at frames, and the extra slots
        // must be zeroed rather than left at the 0x5555 fill.
        const std::vector<int16_t> s = f.shorts (frames + 2, read);
        EXPECT_EQ (read, static_cast<int64_t> (frames));
        // Rewinds so that the float read starts at frame 0. Without the seek it would begin at the
        // end and read nothing.
        f.sound.seekFrame (0);
        int64_t readF = 0;
        const std::vector<float> v = f.floats (frames + 2, readF);
        EXPECT_EQ (readF, static_cast<int64_t> (frames));

        for (size_t i = 0; i < stored.size(); ++i)
        {
            EXPECT_EQ (s[i], expectedShort (stored[i], c.bits)) << "value " << i << " stored " << stored[i];
            // Uses exact float equality: the reader must match the double-precision formula
            // rounded once to float.
            EXPECT_EQ (v[i], static_cast<float> (expectedFloat (stored[i], c.bits))) << "value " << i << " stored " << stored[i];
        }
        // These are the slots of the two frames requested past the end.
        for (size_t i = stored.size(); i < s.size(); ++i)
        {
            EXPECT_EQ (s[i], 0) << "value " << i << " past the data";
            EXPECT_EQ (v[i], 0.0f) << "value " << i << " past the data";
        }
    }
}

TEST (WaveFile, ConversionEdgeCases)
{
    struct Case
    {
        const char* label;
        uint16_t bits;
        int32_t stored;
        int expectedShort;
        float expectedFloat;
    };
    // Each stored value goes into both channels of a single stereo frame. The 32-bit maximum row
    // checks that INT32_MAX / 65536 truncates to 32767, and that INT32_MAX / 2^31 rounds to
    // exactly 1.0f in float.
    const std::vector<Case> cases {
        { "8-bit 128 is silence", 8, 128, 0, 0.0f },
        { "8-bit 255", 8, 255, 127 * 256, 127.0f / 128.0f },
        { "8-bit 0", 8, 0, -32768, -1.0f },
        { "24-bit -1 truncates toward zero", 24, -1, 0, -1.0f / 8388608.0f },
        { "24-bit -255", 24, -255, 0, -255.0f / 8388608.0f },
        { "24-bit -256", 24, -256, -1, -256.0f / 8388608.0f },
        { "32-bit -65535", 32, -65535, 0, -65535.0f * 0x1p-31f },
        { "32-bit maximum", 32, INT32_MAX, 32767, 1.0f },
    };
    for (const Case& c : cases)
    {
        WaveFixture f;
        ASSERT_TRUE (f.open (simpleWav (wavFormat (2, c.bits), { c.stored, c.stored }))) << c.label;
        int64_t read = 0;
        const std::vector<int16_t> s = f.shorts (1, read);
        f.sound.seekFrame (0);
        // Reuses read; this test checks only the converted values.
        const std::vector<float> v = f.floats (1, read);
        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ (s[channel], c.expectedShort) << c.label;
            EXPECT_EQ (v[channel], c.expectedFloat) << c.label;
        }
    }
}

TEST (WaveFile, FloatReadsEqualAnIndependentReader)
{
    for (const DepthCase& c : everyDepth())
    {
        SCOPED_TRACE (label (c));
        const uint64_t frames = 3000;
        // Generates a sine for the depth, then overwrites every seventh slot with an entry from
        // interestingValues. The index cycles through that list, so the comparison also covers the
        // extremes.
        std::vector<int32_t> stored = sineSamples (frames, c.channels, 441.0, 44100.0, 0.9, c.bits);
        for (size_t i = 0; i < stored.size(); i += 7)
            stored[i] = interestingValues (c.bits)[i % interestingValues (c.bits).size()];
        WavFormat format = wavFormat (c.channels, c.bits);
        format.chunkSize = c.fmtSize;
        WavFile wav;
        // Places inst and cue before data and smpl after it, so the reader must walk past chunks
        // of both kinds on either side of data.
        wav.chunks.push_back (fmtChunk (format));
        wav.chunks.push_back (instChunk());
        wav.chunks.push_back (cueChunk ({ 0, 1000 }));
        wav.chunks.push_back (dataChunk (c.bits, stored));
        wav.chunks.push_back (smplChunk (60, { { 100, 2000 } }));

        WaveFixture f;
        ASSERT_TRUE (f.open (wav));
        int64_t read = 0;
        const std::vector<float> ours = f.floats (frames, read);
        ASSERT_EQ (read, static_cast<int64_t> (frames));

        // libsndfile reads the same file as an independent reference. For SFM_READ the info struct
        // starts zeroed and is filled by sf_open.
        SF_INFO info {};
        SNDFILE* reference = sf_open (f.path.c_str(), SFM_READ, &info);
        ASSERT_NE (reference, nullptr) << sf_strerror (nullptr);
        ASSERT_EQ (info.frames, static_cast<sf_count_t> (frames));
        ASSERT_EQ (info.channels, c.channels);
        std::vector<float> theirs (frames * c.channels);
        EXPECT_EQ (sf_readf_float (reference, theirs.data(), static_cast<sf_count_t> (frames)), static_cast<sf_count_t> (frames));
        sf_close (reference);

        int mismatches = 0;
        // Stops after five reported mismatches, so one systematic difference does not flood the
        // log.
        for (size_t i = 0; i < ours.size() && mismatches < 5; ++i)
            if (ours[i] != theirs[i])
            {
                ++mismatches;
                ADD_FAILURE() << "value " << i << ": " << ours[i] << " vs " << theirs[i];
            }
    }
}

TEST (WaveFile, StepsOfAtMostOneSecondOf24BitStereo)
{
    struct Case
    {
        uint64_t frames;
        uint64_t blockAlign;
        uint64_t firstStep;
    };
    // The rows show a cap of 264,600 bytes per step. Frames of 6 bytes cap at 44,100, 1-byte
    // frames at 264,600, and 8-byte frames at 33,075; a request under the cap comes back whole, as
    // with 20,000 × 6 = 120,000.
    const std::vector<Case> cases {
        { 20000, 6, 20000 },      // 120,000 bytes: one step
        { 50000, 6, 44100 },      // 300,000 bytes: 44,100 frames ...
        { 5900, 6, 5900 },        // ... then the 5,900 left
        { 44100, 6, 44100 },      // exactly the scratch
        { 300000, 1, 264600 },
        { 100000, 8, 33075 },
    };
    for (const Case& c : cases)
        EXPECT_EQ (msound::readStepFrames (c.frames, c.blockAlign), c.firstStep)
            << c.frames << " frames of " << c.blockAlign << " bytes";

    // The values on both sides of a step boundary land where they belong.
    const uint64_t frames = 50000;
    std::vector<int32_t> stored;
    for (uint64_t i = 0; i < frames; ++i)
    {
        // The left channel holds i*100 and the right holds -(i*100)-1, so every slot has a
        // distinct value. The largest magnitude, 4,999,901, still fits in 24 bits.
        stored.push_back (static_cast<int32_t> (i * 100));
        stored.push_back (-static_cast<int32_t> (i * 100) - 1);
    }
    WaveFixture f;
    ASSERT_TRUE (f.open (simpleWav (wavFormat (2, 24), stored)));
    // 20,000 frames fit in one step, while 50,000 frames take a step of 44,100 and then one of
    // 5,900.
    for (uint64_t request : { uint64_t (20000), frames })
    {
        f.sound.seekFrame (0);
        int64_t read = 0;
        const std::vector<float> v = f.floats (request, read);
        f.sound.seekFrame (0);
        // The short read overwrites read, so the count checked next belongs to the short path.
        const std::vector<int16_t> s = f.shorts (request, read);
        EXPECT_EQ (read, static_cast<int64_t> (request));
        // These frames sit at the ends and on either side of the 44,100-frame step boundary.
        // Frames not below the request are skipped.
        for (uint64_t frame : { uint64_t (0), uint64_t (19999), uint64_t (44099), uint64_t (44100), uint64_t (49999) })
        {
            if (frame >= request)
                continue;
            for (int channel = 0; channel < 2; ++channel)
            {
                const int32_t value = stored[frame * 2 + channel];
                // The float expected is value / 2^23. The short expected is value / 256 in integer
                // division, which truncates toward zero as expectedShort does.
                EXPECT_EQ (v[frame * 2 + channel], static_cast<float> (value / 8388608.0)) << "frame " << frame << " of " << request;
                EXPECT_EQ (s[frame * 2 + channel], value / 256) << "frame " << frame << " of " << request;
            }
        }
    }
}

TEST (WaveFile, ReadsContinueAndSeeksClampToTheEnd)
{
    WaveFixture f;
    // Each frame of the ramp holds its own index, so a read value shows its position.
    ASSERT_TRUE (f.open (simpleWav (wavFormat (1, 16), rampSamples (1000, 1))));

    int64_t read = 0;
    std::vector<int16_t> a = f.shorts (300, read);
    EXPECT_EQ (read, 300);
    // A second read continues from frame 300 without any seek.
    std::vector<int16_t> b = f.shorts (300, read);
    EXPECT_EQ (read, 300);
    EXPECT_EQ (a[299], 299);
    EXPECT_EQ (b[0], 300);

    // Seeks to ten frames before the end, so a 20-frame request returns 10 frames and zeros the
    // other 10.
    f.sound.seekFrame (990);
    std::vector<float> tail = f.floats (20, read);
    EXPECT_EQ (read, 10);
    // A 16-bit value v reads as v / 32768.
    EXPECT_EQ (tail[0], 990.0f / 32768.0f);
    EXPECT_EQ (tail[9], 999.0f / 32768.0f);
    EXPECT_EQ (tail[10], 0.0f);
    EXPECT_EQ (tail[19], 0.0f);

    // Seeking to the end, past it, or to UINT64_MAX must each leave nothing to read.
    for (uint64_t beyond : { uint64_t (1000), uint64_t (5000), UINT64_MAX })
    {
        f.sound.seekFrame (beyond);
        std::vector<int16_t> none = f.shorts (4, read);
        EXPECT_EQ (read, 0) << "seek to " << beyond;
        EXPECT_EQ (none, std::vector<int16_t> (4, 0)) << "seek to " << beyond;
    }
}

TEST (WaveFile, CloseAndReopen)
{
    WaveFixture f;
    ASSERT_TRUE (f.open (simpleWav (wavFormat (2, 16), rampSamples (100, 2))));
    // Moves away from frame 0 before closing, so the reopen below shows where reading resumes.
    f.sound.seekFrame (50);
    f.sound.close();
    EXPECT_FALSE (f.sound.isOpen());
    EXPECT_EQ (f.sound.getNumFrames(), 100u);   // the parse stays known

    int64_t read = 0;
    // While closed, a read returns no frames and zeroes the buffer: 10 stereo frames make 20
    // shorts.
    EXPECT_EQ (f.shorts (10, read), std::vector<int16_t> (20, 0));
    EXPECT_EQ (read, 0);

    // After reopen, reading starts at frame 0, not at the frame 50 sought before close.
    f.sound.reopen();
    ASSERT_TRUE (f.sound.isOpen());
    const std::vector<int16_t> fromStart = f.shorts (2, read);
    EXPECT_EQ (read, 2);
    // The stereo ramp puts the frame index in both channels, so frames 0 and 1 read as {0, 0, 1,
    // 1}.
    EXPECT_EQ (fromStart, (std::vector<int16_t> { 0, 0, 1, 1 }));

    // A file that disappeared leaves the sound closed and silent.
    f.sound.close();
    // Deletes the file between close and reopen.
    std::remove (f.path.c_str());
    f.sound.reopen();
    EXPECT_FALSE (f.sound.isOpen());
    EXPECT_EQ (f.shorts (3, read), std::vector<int16_t> (6, 0));
    EXPECT_EQ (read, 0);
}

TEST (WaveFile, SamplerChunkLoopsAndRootNote)
{
    struct Case
    {
        const char* label;
        std::vector<WavLoop> loops;
        std::optional<int32_t> loopCount;
        bool hasLoop;
        int64_t start;
        int64_t end;
    };
    // Each row appends a smpl chunk with root note 67. Where loopCount is set, the declared count
    // differs from the records present. Only the first record is used, and a count that is zero,
    // negative, or promises a record not present gives no loop, with start and end 0.
    const std::vector<Case> cases {
        { "loop count 0", {}, std::nullopt, false, 0, 0 },
        { "one loop", { { 10, 90 } }, std::nullopt, true, 10, 90 },
        { "two loops: only the first counts", { { 20, 80 }, { 5, 95 } }, std::nullopt, true, 20, 80 },
        { "count says one, no record present", {}, 1, false, 0, 0 },
        { "negative count", { { 10, 90 } }, -1, false, 0, 0 },
        { "huge count, one record", { { 30, 60 } }, INT32_MAX, true, 30, 60 },
    };
    for (const Case& c : cases)
    {
        WavFile wav = simpleWav (wavFormat (1, 16), rampSamples (100, 1));
        wav.chunks.push_back (smplChunk (67, c.loops, c.loopCount));
        WaveFixture f;
        ASSERT_TRUE (f.open (wav)) << c.label;
        // Sampler info and the root note are expected even in the rows where no loop is accepted.
        EXPECT_TRUE (f.sound.hasSamplerInfo()) << c.label;
        EXPECT_EQ (f.sound.getRootNote(), 67) << c.label;
        EXPECT_EQ (f.sound.hasLoop(), c.hasLoop) << c.label;
        EXPECT_EQ (f.sound.getLoopStart(), c.start) << c.label;
        EXPECT_EQ (f.sound.getLoopEnd(), c.end) << c.label;
    }
}

TEST (WaveFile, ChunkWalkFindsChunksAfterOddAndForeignOnes)
{
    // Per the labels, inst has an odd size of 7. With pad false, the pad byte RIFF requires after
    // an odd-sized chunk is absent, and the smpl chunk after it must still be found.
    auto instThenSampler = [] (bool pad) {
        WavFile wav;
        wav.chunks.push_back (fmtChunk (wavFormat (1, 16)));
        WavChunk inst = instChunk (64);
        inst.padOddSize = pad;
        wav.chunks.push_back (inst);
        wav.chunks.push_back (smplChunk (64, { { 1, 2 } }));
        wav.chunks.push_back (dataChunk (16, rampSamples (10, 1)));
        return wav;
    };
    // Puts an odd 3-byte junk chunk, a cue chunk and a LIST chunk between fmt and data, with the
    // pad byte either present or absent.
    auto oddBeforeData = [] (bool pad, WavFormat format) {
        WavFile wav;
        wav.chunks.push_back (fmtChunk (format));
        WavChunk odd = rawChunk ("junk", { 1, 2, 3 });
        odd.padOddSize = pad;
        wav.chunks.push_back (odd);
        wav.chunks.push_back (cueChunk ({ 3, 7 }));
        wav.chunks.push_back (rawChunk ("LIST", std::vector<uint8_t> (10, 'x')));
        wav.chunks.push_back (dataChunk (format.bitsPerSample, rampSamples (10, format.channels)));
        return wav;
    };
    // Declared fmt sizes of 18 and 40 test that the reader skips by the declared size, whatever
    // its length.
    WavFormat fmt18 = wavFormat (2, 16);
    fmt18.chunkSize = 18;
    WavFormat fmt40 = wavFormat (1, 16);
    fmt40.chunkSize = 40;

    struct Case
    {
        const char* label;
        WavFile wav;
        bool samplerInfo;
    };
    const std::vector<Case> cases {
        { "inst of size 7, padded, then smpl", instThenSampler (true), true },
        { "inst of size 7 without its pad byte, then smpl", instThenSampler (false), true },
        { "odd chunk padded, cue, LIST, then data", oddBeforeData (true, wavFormat (1, 16)), false },
        { "odd chunk unpadded, then data", oddBeforeData (false, wavFormat (1, 16)), false },
        { "18-byte fmt", oddBeforeData (true, fmt18), false },
        { "40-byte fmt", oddBeforeData (true, fmt40), false },
    };
    for (const Case& c : cases)
    {
        WaveFixture f;
        ASSERT_TRUE (f.open (c.wav)) << c.label;
        EXPECT_EQ (f.sound.hasSamplerInfo(), c.samplerInfo) << c.label;
        if (c.samplerInfo)
        {
            EXPECT_EQ (f.sound.getRootNote(), 64) << c.label;
            // Matches the end of the single loop record {1, 2} written by instThenSampler.
            EXPECT_EQ (f.sound.getLoopEnd(), 2) << c.label;
        }
        EXPECT_EQ (f.sound.getNumFrames(), 10u) << c.label;
        int64_t read = 0;
        const std::vector<int16_t> s = f.shorts (10, read);
        EXPECT_EQ (read, 10) << c.label;
        // Frame 9 of the ramp holds 9. Indexing by the channel count picks the left sample in the
        // stereo variant.
        EXPECT_EQ (s[9 * f.sound.getNumChannels()], 9) << c.label;
    }
}

TEST (WaveFile, RefusesOrBoundsMalformedFiles)
{
    // Each row starts from a valid 16-bit stereo file of 100 frames, changes
    // one thing, and says whether it opens and with how many frames.
    using Edit = std::function<void (WavFile&)>;
    // Builds an edit that rewrites the fmt chunk from an altered copy of the 16-bit stereo format.
    auto format = [] (std::function<void (WavFormat&)> change) -> Edit {
        return [change] (WavFile& wav) {
            WavFormat f = wavFormat (2, 16);
            change (f);
            *wav.find ("fmt ") = fmtChunk (f);
        };
    };
    // Builds an edit that inserts an 8-byte junk chunk right after fmt, with its declared size
    // replaced so it no longer matches the bytes present.
    auto junkBeforeData = [] (uint32_t declared) -> Edit {
        return [declared] (WavFile& wav) {
            WavChunk junk = rawChunk ("junk", std::vector<uint8_t> (8, 0));
            junk.declaredSize = declared;
            wav.chunks.insert (wav.chunks.begin() + 1, junk);
        };
    };
    struct Case
    {
        const char* label;
        Edit edit;
        bool opens;
        uint64_t frames;
    };
    // A 16-bit stereo frame is 4 bytes, so the data holds 400 bytes. A block align of 0 is
    // accepted and computed, while 6 or 2 is refused. Declared sizes past the file are bounded by
    // the bytes actually present.
    const std::vector<Case> cases {
        { "valid file", [] (WavFile&) {}, true, 100 },
        { "wrong RIFF tag", [] (WavFile& w) { w.riffTag = "RIFX"; }, false, 0 },
        { "wrong WAVE tag", [] (WavFile& w) { w.waveTag = "AVI "; }, false, 0 },
        { "float format tag", format ([] (WavFormat& f) { f.formatTag = 3; }), false, 0 },
        { "extensible format tag", format ([] (WavFormat& f) { f.formatTag = 0xfffe; }), false, 0 },
        { "zero channels", format ([] (WavFormat& f) { f.channels = 0; }), false, 0 },
        { "three channels", format ([] (WavFormat& f) { f.channels = 3; }), false, 0 },
        { "zero rate", format ([] (WavFormat& f) { f.sampleRate = 0; }), false, 0 },
        { "rate beyond int32", format ([] (WavFormat& f) { f.sampleRate = 0x80000000u; }), false, 0 },
        { "12 bits", format ([] (WavFormat& f) { f.bitsPerSample = 12; }), false, 0 },
        { "zero bits", format ([] (WavFormat& f) { f.bitsPerSample = 0; }), false, 0 },
        { "zero block align is computed", format ([] (WavFormat& f) { f.blockAlign = 0; }), true, 100 },
        { "block align larger than a frame", format ([] (WavFormat& f) { f.blockAlign = 6; }), false, 0 },
        { "block align smaller than a frame", format ([] (WavFormat& f) { f.blockAlign = 2; }), false, 0 },
        { "fmt of 14 bytes", format ([] (WavFormat& f) { f.chunkSize = 14; }), false, 0 },
        { "no fmt", [] (WavFile& w) { w.chunks.erase (w.chunks.begin()); }, false, 0 },
        { "data before fmt", [] (WavFile& w) { std::swap (w.chunks[0], w.chunks[1]); }, false, 0 },
        { "second fmt after data", [] (WavFile& w) { w.chunks.push_back (fmtChunk (wavFormat (1, 8))); }, false, 0 },
        { "no data", [] (WavFile& w) { w.chunks.pop_back(); }, false, 0 },
        { "zero frames", [] (WavFile& w) { w.find ("data")->body.clear(); }, false, 0 },
        { "less than one frame", [] (WavFile& w) { w.find ("data")->body.resize (3); }, false, 0 },
        { "negative chunk size", junkBeforeData (0xfffffff8u), false, 0 },
        { "chunk size -1", junkBeforeData (0xffffffffu), false, 0 },
        { "huge chunk size", junkBeforeData (0x7fffffffu), false, 0 },
        { "RIFF size beyond the file", [] (WavFile& w) { w.riffSize = 0xffffffffu; }, true, 100 },
        { "RIFF size of 4: no chunks", [] (WavFile& w) { w.riffSize = 4; }, false, 0 },
        { "data size beyond the file", [] (WavFile& w) { w.find ("data")->declaredSize = 0xffffffffu; }, true, 100 },
        { "data size beyond the file, partial frame",
          [] (WavFile& w) {
              WavChunk& data = *w.find ("data");
              // 399 bytes hold 99 whole 4-byte frames plus 3 bytes. With no pad byte and a
              // declared size far past the file, the frame count is bounded to 99.
              data.body.resize (399);
              data.padOddSize = false;
              data.declaredSize = 0x10000000u;
          },
          true, 99 },
        { "data size 0 with bytes after it", [] (WavFile& w) { w.find ("data")->declaredSize = 0; }, false, 0 },
        { "smpl shorter than its header", [] (WavFile& w) { w.chunks.push_back (rawChunk ("smpl", std::vector<uint8_t> (20, 1))); }, true, 100 },
        { "cue with a huge count", [] (WavFile& w) {
              WavChunk cue = cueChunk ({ 1 });
              // Fills the cue chunk's leading four-byte point count with 0xff bytes, so the count
              // claims far more points than the chunk holds.
              cue.body[0] = cue.body[1] = cue.body[2] = cue.body[3] = 0xff;
              w.chunks.insert (w.chunks.begin() + 1, cue);
          },
          true, 100 },
    };
    for (const Case& c : cases)
    {
        // Every row starts from the same valid 100-frame file before its edit is applied.
        WavFile wav = simpleWav (wavFormat (2, 16), rampSamples (100, 2));
        c.edit (wav);
        WaveFixture f;
        EXPECT_EQ (f.open (wav), c.opens) << c.label;
        EXPECT_EQ (f.sound.isOpen(), c.opens) << c.label;
        if (! c.opens)
            continue;
        EXPECT_EQ (f.sound.getNumFrames(), c.frames) << c.label;
        int64_t read = 0;
        const std::vector<int16_t> s = f.shorts (200, read);
        EXPECT_EQ (read, static_cast<int64_t> (c.frames)) << c.label;
        // For 100 frames, s[198] must hold 99 and s[200] must be 0, since the 200-frame request
        // leaves room past the data.
        EXPECT_EQ (s[2 * (c.frames - 1)], static_cast<int16_t> (c.frames - 1)) << c.label;
        EXPECT_EQ (s[2 * c.frames], 0) << c.label;
    }
}

TEST (WaveFile, RefusesFilesThatAreNotThereOrTooShort)
{
    TempFolder folder;
    // The inputs are an empty file, six bytes, and a bare 12-byte RIFF/WAVE header with no chunks.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases {
        { "empty file", {} },
        { "half a header", { 'R', 'I', 'F', 'F', 4, 0 } },
        { "header only", { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' } },
    };
    for (const auto& [label, bytes] : cases)
    {
        writeFile (folder.file ("short.wav"), bytes);
        MWaveFile sound;
        EXPECT_FALSE (sound.open (folder.file ("short.wav"), nullptr, 0)) << label;
    }
    MWaveFile missing;
    EXPECT_FALSE (missing.open (folder.file ("missing.wav"), nullptr, 0));
    // An empty path fails too, and after the failed opens the object is still closed.
    EXPECT_FALSE (missing.open ("", nullptr, 0));
    EXPECT_FALSE (missing.isOpen());
}
