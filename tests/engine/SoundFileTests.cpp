// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MEmbeddedSoundFile.h"
#include "engine/MWaveFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testsupport;

namespace
{
// Runs the body with the working folder set to folder, then restores it.
template <typename Body>
void inFolder (const std::string& folder, Body body)
{
    // The buffer bounds the saved path to 4096 bytes; if getcwd fails or chdir into folder fails,
    // the ASSERT returns from this helper only, so the body never runs and the calling test goes
    // on.
    char previous[4096];
    ASSERT_NE (getcwd (previous, sizeof (previous)), nullptr);
    ASSERT_EQ (chdir (folder.c_str()), 0);
    // An ASSERT failing inside body returns only from the lambda, so the working folder is still
    // restored on the next line.
    body();
    ASSERT_EQ (chdir (previous), 0);
}

// Writes the sound's embedded block into a scratch file and returns that file's bytes, with the
// writer's result in result; the file is read before folder leaves scope.
std::vector<uint8_t> writeToBytes (MSoundFile& sound, int32_t bytesPerSample, bool& result)
{
    TempFolder folder;
    const std::string path = folder.file ("block.bin");
    std::FILE* out = std::fopen (path.c_str(), "wb");
    result = sound.writeEmbedded (out, bytesPerSample);
    std::fclose (out);
    return readFile (path);
}
} // namespace

// The file holds the bytes 1, 2, 3, so a first byte of 1 proves that each path which opens reached
// that same file, whatever separators it spelled.
TEST (SoundFile, OpensUtf8PathsAndStoredBackslashSeparators)
{
    TempFolder folder;
    ASSERT_EQ (mkdir (folder.file ("Flügel").c_str(), 0700), 0);
    writeFile (folder.file ("Flügel/Ré ß.wav"), { 1, 2, 3 });

    struct Case
    {
        const char* label;
        std::string path;
        bool opens;
    };
    // Failures cover no file, an empty string, a NUL cut short inside the name, and a name alone
    // as long as msound::maxPathBytes, so the whole path passes the limit.
    const std::vector<Case> cases {
        { "UTF-8 path as it is", folder.file ("Flügel/Ré ß.wav"), true },
        { "stored backslash separators", folder.path() + "\\Flügel\\Ré ß.wav", true },
        { "mixed separators", folder.path() + "/Flügel\\Ré ß.wav", true },
        { "missing file", folder.file ("Flügel/none.wav"), false },
        { "empty path", "", false },
        { "embedded NUL", folder.file ("Flügel/Ré ß.wav") + std::string (1, '\0') + "x", false },
        { "longer than any path", folder.path() + "/" + std::string (msound::maxPathBytes, 'a'), false },
    };
    for (const Case& c : cases)
    {
        std::FILE* file = openFileForReading (c.path);
        EXPECT_EQ (file != nullptr, c.opens) << c.label;
        if (file != nullptr)
        {
            EXPECT_EQ (std::fgetc (file), 1) << c.label;
            std::fclose (file);
        }
    }
}

// getPath must keep each path exactly as given, while getFileName takes only the text after the
// last slash or backslash.
TEST (SoundFile, FileNameIsTheTextAfterTheLastSeparator)
{
    TempFolder folder;
    ASSERT_EQ (mkdir (folder.file ("pianos").c_str(), 0700), 0);
    const WavFile wav = simpleWav (wavFormat (1, 16), rampSamples (4, 1));
    wav.write (folder.file ("pianos/grand C4.wav"));

    struct Case
    {
        const char* label;
        std::string path;
        std::string name;
    };
    const std::vector<Case> cases {
        { "folders with backslashes", folder.path() + "\\pianos\\grand C4.wav", "grand C4.wav" },
        { "folders with slashes", folder.file ("pianos/grand C4.wav"), "grand C4.wav" },
        { "backslash after a slash", folder.path() + "/pianos\\grand C4.wav", "grand C4.wav" },
        { "bare file name", "grand C4.wav", "grand C4.wav" },
    };
    // The working folder is pianos, so the bare name opens relative to it.
    inFolder (folder.file ("pianos"), [&] {
        for (const Case& c : cases)
        {
            MWaveFile sound;
            ASSERT_TRUE (sound.open (c.path, nullptr, 0)) << c.label;
            EXPECT_EQ (sound.getPath(), c.path) << c.label;
            EXPECT_EQ (sound.getFileName(), c.name) << c.label;
        }
    });

    // An embedded sound has no path of its own, so its name is empty.
    MEmbeddedSoundFile embedded;
    EXPECT_EQ (embedded.getFileName(), "");
}

TEST (SoundFile, WriteEmbeddedMatchesTheBlockWriter)
{
    TempFolder folder;
    const std::vector<int32_t> ramp = rampSamples (70000, 2);   // more than one write chunk
    std::vector<int32_t> deep;
    for (int i = 0; i < 1000; ++i)
    {
        // Values run from -4000000 to 3992000, inside the 24-bit range of plus or minus 8388608,
        // with the second channel a small negative ramp.
        deep.push_back (i * 8000 - 4000000);
        deep.push_back (-i);
    }
    simpleWav (wavFormat (2, 16, 32000), ramp).write (folder.file ("ramp.wav"));
    simpleWav (wavFormat (2, 24, 96000), deep).write (folder.file ("deep.wav"));

    EmbeddedBlock shorts;
    shorts.sampleRate = 32000;
    for (int32_t v : ramp)
        shorts.shorts.push_back (static_cast<int16_t> (v));
    EmbeddedBlock floats;
    floats.bytesPerSample = 4;
    floats.sampleRate = 96000;
    for (int32_t v : deep)
        floats.floats.push_back (static_cast<float> (v / 8388608.0));
    EmbeddedBlock deepShorts;
    deepShorts.sampleRate = 96000;
    for (int32_t v : deep)
        deepShorts.shorts.push_back (static_cast<int16_t> (v / 256));

    struct Case
    {
        const char* label;
        std::string file;
        int32_t bytesPerSample;
        bool openFirst;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases {
        { "16-bit WAV as 16-bit, closed", "ramp.wav", 2, false, shorts.bytes() },
        { "16-bit WAV as 16-bit, open", "ramp.wav", 2, true, shorts.bytes() },
        { "24-bit WAV as floats", "deep.wav", 4, false, floats.bytes() },
        { "24-bit WAV as 16-bit", "deep.wav", 2, true, deepShorts.bytes() },
    };
    for (const Case& c : cases)
    {
        MWaveFile sound;
        ASSERT_TRUE (sound.open (folder.file (c.file), nullptr, 0)) << c.label;
        if (! c.openFirst)
            sound.close();
        bool written = false;
        const std::vector<uint8_t> bytes = writeToBytes (sound, c.bytesPerSample, written);
        EXPECT_TRUE (written) << c.label;
        EXPECT_EQ (bytes, c.expected) << c.label;
        EXPECT_EQ (sound.isOpen(), c.openFirst) << c.label << ": left as it was";
    }

    // The embedded form round-trips through an embedded sound, 16-bit to float.
    writeFile (folder.file ("inst.bin"), shorts.bytes());
    std::FILE* stream = std::fopen (folder.file ("inst.bin").c_str(), "rb");
    MEmbeddedSoundFile embedded;
    ASSERT_TRUE (embedded.open ("", stream, 0));
    EmbeddedBlock asFloats;
    asFloats.bytesPerSample = 4;
    asFloats.sampleRate = 32000;
    for (int32_t v : ramp)
        asFloats.floats.push_back (static_cast<int16_t> (v) / 32768.0f);
    bool written = false;
    EXPECT_EQ (writeToBytes (embedded, 4, written), asFloats.bytes());
    EXPECT_TRUE (written);
    std::fclose (stream);
}

TEST (SoundFile, WriteEmbeddedWritesNothingItCannotDescribe)
{
    TempFolder folder;
    simpleWav (wavFormat (1, 16), rampSamples (10, 1)).write (folder.file ("a.wav"));
    MWaveFile sound;
    ASSERT_TRUE (sound.open (folder.file ("a.wav"), nullptr, 0));
    // written starts true so each call must visibly clear it to false.
    bool written = true;
    // Only 2 and 4 bytes per sample describe a format here; 0, 1, 3 and 8 must leave the file
    // empty.
    for (int32_t bytesPerSample : { 0, 1, 3, 8 })
    {
        EXPECT_TRUE (writeToBytes (sound, bytesPerSample, written).empty()) << bytesPerSample;
        EXPECT_FALSE (written) << bytesPerSample;
    }

    sound.close();
    // With the file deleted after close, the reopen inside writeEmbedded fails.
    std::remove (folder.file ("a.wav").c_str());
    EXPECT_TRUE (writeToBytes (sound, 2, written).empty()) << "a file that no longer opens";
    EXPECT_FALSE (written);

    MWaveFile never;
    EXPECT_TRUE (writeToBytes (never, 2, written).empty()) << "never opened";
    EXPECT_FALSE (written);
}

TEST (SoundFile, ConcurrentReadsOnTwoThreadsEachUseTheirOwnScratch)
{
    // Two threads convert different files at the same time; with shared
    // conversion memory their values would mix.
    TempFolder folder;
    const uint64_t frames = 60000;   // more than one conversion step
    // A 24-bit constant of 4096 reads back as 4096/2^23; the other file's -8192 has the opposite
    // sign, so any mixing shows up.
    simpleWav (wavFormat (2, 24), constantSamples (frames, 2, 4096)).write (folder.file ("a.wav"));
    simpleWav (wavFormat (2, 24), constantSamples (frames, 2, -8192)).write (folder.file ("b.wav"));

    std::atomic<int> wrong { 0 };
    std::atomic<int> started { 0 };
    std::atomic<const uint8_t*> scratchA { nullptr };
    std::atomic<const uint8_t*> scratchB { nullptr };
    auto reader = [&] (const std::string& path, float expected, std::atomic<const uint8_t*>& scratch) {
        MWaveFile sound;
        if (! sound.open (path, nullptr, 0))
        {
            // started is still counted on failure, so the other thread's wait at pass 0 does not
            // spin forever.
            wrong += 1;
            started += 1;
            return;
        }
        std::vector<float> out (frames * 2);
        for (int pass = 0; pass < 20; ++pass)
        {
            sound.seekFrame (0);
            // One short read is counted once per pass; every value is also checked, stopping at
            // the first wrong one.
            if (sound.readFloatFrames (out.data(), frames) != static_cast<int64_t> (frames))
                wrong += 1;
            for (float v : out)
                if (v != expected)
                {
                    wrong += 1;
                    break;
                }
            // One allocation per thread, kept for its lifetime.
            const uint8_t* mine = msound::threadScratch();
            // Pass 0 publishes this thread's scratch and then waits for the other's. Both
            // allocations are alive together, so their addresses can only match if they are
            // shared, not reused after one thread ends.
            if (pass == 0)
            {
                scratch = mine;
                // Both scratches exist at once from here on.
                started += 1;
                while (started.load() < 2)
                    std::this_thread::yield();
            }
            else if (scratch.load() != mine)
                wrong += 1;
        }
    };
    std::thread a (reader, folder.file ("a.wav"), 4096 / 8388608.0f, std::ref (scratchA));
    std::thread b (reader, folder.file ("b.wav"), -8192 / 8388608.0f, std::ref (scratchB));
    a.join();
    b.join();
    EXPECT_EQ (wrong.load(), 0);
    EXPECT_NE (scratchA.load(), nullptr);
    // Different addresses mean each thread converted in its own memory.
    EXPECT_NE (scratchA.load(), scratchB.load());
}
