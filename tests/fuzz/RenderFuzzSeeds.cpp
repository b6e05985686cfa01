// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the render fuzz target into the folder given. Each
// seed is the target's header (records XORed onto their defaults, so a zero
// byte keeps a default) followed by blocks of MIDI events. Record fields are
// placed by their documented offsets.
#include "tests/support/TestFiles.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace
{
constexpr size_t instrumentAt = 2;
constexpr size_t instrumentBytes = 192;
constexpr size_t groupBytes = 96;
constexpr size_t zoneBytes = 100;
constexpr size_t headerBytes = instrumentAt + instrumentBytes + 2 * (groupBytes + 2 * zoneBytes);

size_t groupAt (int g) { return instrumentAt + instrumentBytes + static_cast<size_t> (g) * (groupBytes + 2 * zoneBytes); }
size_t zoneAt (int g, int z) { return groupAt (g) + groupBytes + static_cast<size_t> (z) * zoneBytes; }

struct Seed
{
    std::vector<uint8_t> bytes = std::vector<uint8_t> (headerBytes, 0);

    // XOR patterns: for a field whose default is 0 this is the value itself.
    void flip32 (size_t at, uint32_t pattern)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t> (i)] ^= static_cast<uint8_t> (pattern >> (8 * i));
    }
    void flipFloat (size_t at, float value)
    {
        uint32_t pattern;
        std::memcpy (&pattern, &value, 4);
        flip32 (at, pattern);
    }

    struct Event { uint8_t status, data1, data2, offset; };
    void block (const std::vector<Event>& events)
    {
        bytes.push_back (static_cast<uint8_t> (events.size()));
        for (const auto& e : events)
            bytes.insert (bytes.end(), { e.status, e.data1, e.data2, e.offset });
    }
};
} // namespace

int main (int argc, char** argv)
{
    testsupport::SeedCorpus corpus;
    if (! corpus.open (argc, argv))
        return 2;
    auto write = [&] (const Seed& seed) { corpus.add (seed.bytes); };

    // A plain instrument: a note, a second one later in the block, their releases.
    Seed plain;
    plain.block ({ { 0x90, 60, 100, 0 }, { 0x90, 64, 80, 30 } });
    plain.block ({});
    plain.block ({ { 0x80, 60, 0, 10 }, { 0x90, 64, 0, 0xff } });
    write (plain);

    // Two groups, the second a key switch on note 36, two zones each; sustain and panic.
    Seed keySwitch;
    keySwitch.bytes[0] = 0x01 | 0x02 | 0x20;                // second group, second zones, 8 channels
    keySwitch.flip32 (groupAt (1) + 0, 2);                  // trigger: Note
    keySwitch.flip32 (groupAt (1) + 8, 36);                 // keySwitchNote
    keySwitch.flip32 (groupAt (1) + 80, 3);                 // outputPair
    keySwitch.flip32 (zoneAt (0, 1) + 92, 1);               // exclusiveGroup of a zone
    keySwitch.flip32 (zoneAt (0, 0) + 92, 1);
    keySwitch.block ({ { 0x90, 36, 90, 0 }, { 0x90, 60, 100, 5 }, { 0xB0, 64, 127, 20 } });
    keySwitch.block ({ { 0x80, 60, 0, 0 }, { 0x90, 62, 70, 0 } });
    keySwitch.block ({ { 0xB0, 64, 0, 0 }, { 0xB0, 121, 0, 3 } });
    keySwitch.block ({ { 0xB0, 120, 0, 0 } });
    write (keySwitch);

    // In memory, Mono with glide, LFO on pan, pitch bends and the window's bend.
    Seed mono;
    mono.bytes[1] = 1;                                      // 48 kHz
    mono.flip32 (instrumentAt + 20, 1);                     // requestedDiskStreaming 1 -> 0
    mono.flip32 (instrumentAt + 40, 1);                     // voiceMode: Mono
    mono.flipFloat (instrumentAt + 44, 30.0f);              // glideTime
    mono.flip32 (instrumentAt + 56, 3);                     // lfoShape: Square
    mono.flip32 (instrumentAt + 60, 1 ^ 3);                 // lfoTarget 1 -> Pan
    mono.flipFloat (instrumentAt + 72, 1.0f);               // lfoDepth
    mono.block ({ { 0x90, 48, 127, 0 }, { 0xE0, 0, 0, 10 }, { 0x90, 55, 60, 40 } });
    mono.block ({ { 0xE0, 0x7f, 0x7f, 0 }, { 0xF6, 100, 0, 0 } });
    mono.block ({ { 0x80, 55, 0, 0 }, { 0x90, 50, 100, 0x80 } });
    write (mono);

    // Master filter, a release-trigger group beside a normal one, stereo sample,
    // stacked zones and a controller-triggered group.
    Seed filtered;
    filtered.bytes[0] = 0x01 | 0x02 | 0x80 | 0x08;          // second group, second zones, stereo, blocks of 64
    filtered.flip32 (instrumentAt + 92, 1);                 // filterMode: LowPass
    filtered.flipFloat (instrumentAt + 96, 0.2f);           // filterCutoff
    filtered.flip32 (groupAt (1) + 64, 1);                  // releaseTrigger
    filtered.flipFloat (groupAt (1) + 68, 300.0f);          // releaseTriggerDecay
    filtered.flip32 (groupAt (0) + 0, 3);                   // trigger: Controller
    filtered.flip32 (groupAt (0) + 12, 1 ^ 20);             // controller 20
    filtered.flip32 (groupAt (0) + 20, 127);                // controllerHigh
    filtered.block ({ { 0xB0, 20, 64, 0 }, { 0x90, 60, 100, 0 }, { 0x90, 67, 100, 0 } });
    filtered.block ({ { 0xB0, 74, 10, 0 }, { 0x80, 60, 0, 0 } });
    filtered.block ({ { 0xF5, 0, 0, 0 }, { 0x80, 67, 0, 0 }, { 0xF4, 1, 0, 0 } });
    write (filtered);
    return 0;
}
