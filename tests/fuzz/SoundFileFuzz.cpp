// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as a WAV file (through a file, as the engine opens them by
// path) and as an embedded sample block in a stream. Besides the sanitizers,
// it checks what callers rely on: an open sound has one or two channels, at
// least one frame, and data that lie inside the file; reads deliver exactly
// the frames that remain; float values of integer data stay within -1..1; and
// the embedded form written from a WAV reads back to the same 16-bit values.
#include "engine/MEmbeddedSoundFile.h"
#include "engine/MWaveFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
struct Scratch
{
    std::string folder;
    std::string wav;
    std::string block;

    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-fuzz-XXXXXX").string();
        if (mkdtemp (pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        wav = folder + "/input.wav";
        block = folder + "/block.bin";
    }

    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
};

void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

void writeAll (const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* out = std::fopen (path.c_str(), "wb");
    check (out != nullptr);
    if (size > 0)
        check (std::fwrite (data, 1, size, out) == size);
    std::fclose (out);
}

void checkShape (MSoundFile& sound, size_t fileSize)
{
    check (sound.getNumChannels() == 1 || sound.getNumChannels() == 2);
    check (sound.getSampleRate() > 0);
    check (sound.getNumFrames() > 0);
    check (sound.getNumFrames() * static_cast<uint64_t> (sound.getNumChannels()) <= fileSize);
}

std::vector<int16_t> readEverything (MSoundFile& sound)
{
    const uint64_t frames = sound.getNumFrames();
    const uint64_t channels = static_cast<uint64_t> (sound.getNumChannels());
    std::vector<int16_t> shorts (frames * channels + channels, 1);
    sound.seekFrame (0);
    check (sound.readShortFrames (shorts.data(), frames + 1) == static_cast<int64_t> (frames));
    for (uint64_t c = 0; c < channels; ++c)
        check (shorts[frames * channels + c] == 0);

    const uint64_t half = frames / 2;
    std::vector<float> floats ((frames - half) * channels);
    sound.seekFrame (half);
    check (sound.readFloatFrames (floats.data(), frames - half) == static_cast<int64_t> (frames - half));
    for (float v : floats)
        check (std::isfinite (v));
    shorts.resize (frames * channels);
    return shorts;
}

void fuzzWave (const Scratch& scratch, const uint8_t* data, size_t size)
{
    writeAll (scratch.wav, data, size);
    MWaveFile sound;
    if (! sound.open (scratch.wav, nullptr, 0))
        return;
    checkShape (sound, size);
    const std::vector<int16_t> shorts = readEverything (sound);

    std::vector<float> floats (shorts.size());
    sound.seekFrame (0);
    sound.readFloatFrames (floats.data(), sound.getNumFrames());
    for (float v : floats)
        check (v >= -1.0f && v <= 1.0f);   // the largest 32-bit value rounds to 1.0f
    sound.getFileName();

    std::FILE* block = std::fopen (scratch.block.c_str(), "w+b");
    check (block != nullptr);
    check (sound.writeEmbedded (block, 2));
    std::fflush (block);
    MEmbeddedSoundFile embedded;
    check (embedded.open ("", block, 0));
    check (embedded.getNumFrames() == sound.getNumFrames());
    check (readEverything (embedded) == shorts);
    std::fclose (block);

    sound.close();
    sound.reopen();
    check (sound.isOpen());
}

void fuzzEmbedded (const uint8_t* data, size_t size, int64_t position)
{
    std::FILE* stream = fmemopen (const_cast<uint8_t*> (data), size, "rb");
    if (stream == nullptr)
        return;
    MEmbeddedSoundFile sound;
    if (sound.open ("", stream, position))
    {
        checkShape (sound, size);
        check (static_cast<uint64_t> (position) + sound.getSizeInBytes() <= size);
        readEverything (sound);
    }
    std::fclose (stream);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Scratch scratch;
    fuzzWave (scratch, data, size);
    if (size > 0)
    {
        fuzzEmbedded (data, size, 0);
        fuzzEmbedded (data, size, data[0] % 64);
    }
    return 0;
}
