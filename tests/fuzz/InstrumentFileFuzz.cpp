// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as an instrument file: written beside a small WAV (so that
// stored paths can name a real sample), read by the header probe, loaded into
// one long-lived instrument (as the plug-in reuses its instrument for every
// load), then played from queued notes with stream refills served between
// blocks. Besides the sanitizers it checks what the rest of the engine relies
// on after any load: a pool of 1 to 256 voices that matches the active
// settings, and after a load that succeeded, the first group as current group.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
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

/** A 64-frame mono 16-bit WAV of a ramp, named "a.wav" beside the input. */
std::vector<uint8_t> smallWav()
{
    std::vector<uint8_t> b;
    auto tag = [&] (const char* t) { b.insert (b.end(), t, t + 4); };
    auto u32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back (static_cast<uint8_t> (v >> (8 * i))); };
    auto u16 = [&] (uint16_t v) { b.push_back (static_cast<uint8_t> (v)); b.push_back (static_cast<uint8_t> (v >> 8)); };
    const uint32_t frames = 64;
    tag ("RIFF"); u32 (4 + 24 + 8 + frames * 2); tag ("WAVE");
    tag ("fmt "); u32 (16); u16 (1); u16 (1); u32 (44100); u32 (88200); u16 (2); u16 (16);
    tag ("data"); u32 (frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
        u16 (static_cast<uint16_t> (i * 400));
    return b;
}

struct Scratch
{
    std::string folder;
    std::string input;
    std::string wav;

    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-zub-fuzz-XXXXXX").string();
        if (mkdtemp (pattern.data()) == nullptr)
            std::abort();
        folder = pattern;
        input = folder + "/input.zub";
        wav = folder + "/a.wav";
        const auto bytes = smallWav();
        writeAll (wav, bytes.data(), bytes.size());
    }

    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all (folder, ignored);
    }
};

/** Answers every other search with the real WAV; cancels in a group named
    "cancel", so that cancelled loads are fuzzed as well. */
struct FuzzDelegate : ZUBDelegate
{
    std::string found;
    int searches = 0;
    bool loadProgress (float fraction, const char* group, const char*) override
    {
        check (fraction >= 0.0f && fraction < 1.0f);
        return std::strcmp (group, "cancel") != 0;
    }
    void groupsChanged() override {}
    void locateSample (const char*, char* answer, int size) override
    {
        if (++searches % 2 == 1)
            std::snprintf (answer, static_cast<size_t> (size), "%s", found.c_str());
    }
    void settingsChanged() override {}
};

/** Keeps the pool the input asks for small: a pool of up to 512 MB per input
    would make the fuzzer crawl, and the clamps of the pool values have tests
    of their own. The requested fields sit at offsets 4 and 28 of the settings
    record, which follows the 9-byte header and two strings of at most 1024
    bytes each. */
void limitRequestedPool (std::vector<uint8_t>& bytes)
{
    size_t at = 9;
    for (int text = 0; text < 2; ++text)
    {
        const size_t end = std::min (bytes.size(), at + 1024);
        size_t nul = at;
        while (nul < end && bytes[nul] != 0)
            ++nul;
        at = nul < end ? nul + 1 : end;
    }
    auto limit = [&] (size_t offset, int32_t most) {
        if (at + offset + 4 > bytes.size())
            return;
        int32_t value;
        std::memcpy (&value, bytes.data() + at + offset, 4);
        if (value > most)
            std::memcpy (bytes.data() + at + offset, &most, 4);
    };
    limit (4, 8192);   // requestedStreamFrames
    limit (28, 8);     // requestedPolyphony
}

void play (MInstrument& instrument)
{
    constexpr int channels = 16;
    constexpr int block = 128;
    std::vector<std::vector<float>> buffers (channels, std::vector<float> (block));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back (b.data());

    const uint8_t keys[] = { 60, 36, 72, 127, 0 };
    for (int round = 0; round < 2; ++round)
    {
        for (uint8_t key : keys)
            instrument.queueMidi (0x90, 0, key, static_cast<uint8_t> (round == 0 ? 100 : 20), 0);
        for (int b = 0; b < 4; ++b)
        {
            instrument.render (pointers.data(), channels, block);
            mstream::runSweepNow();
        }
        for (uint8_t key : keys)
            instrument.queueMidi (0x80, 0, key, 0, 0);
        instrument.render (pointers.data(), channels, block);
        mstream::runSweepNow();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Scratch scratch;
    static MInstrument instrument;
    static FuzzDelegate delegate;
    static bool ready = false;
    if (! ready)
    {
        delegate.found = scratch.wav;
        instrument.setDelegate (&delegate);
        instrument.setSampleRate (44100.0f);
        ready = true;
    }

    std::vector<uint8_t> bytes (data, data + size);
    limitRequestedPool (bytes);
    writeAll (scratch.input, bytes.data(), bytes.size());

    std::string text;
    MInstrument::readFileHeader (scratch.input, text, size > 0 && (data[0] & 1) != 0);

    const bool loaded = instrument.loadFromFile (scratch.input);
    check (instrument.getVoiceCount() >= 1 && instrument.getVoiceCount() <= 256);
    check (instrument.getVoiceCount() == instrument.settings.polyphony);
    check (instrument.getPoolStreamFrames() == instrument.settings.streamFrames);
    if (loaded)
        check (instrument.getCurrentGroup() == instrument.getGroup (0));
    play (instrument);
    return 0;
}
