// SPDX-License-Identifier: GPL-3.0-or-later
// Renders an instrument built from arbitrary settings records, as a file or a
// state chunk would give them, with arbitrary MIDI. Besides the sanitizers it
// checks what a host relies on: every output sample is a finite number, and
// with clipping on every sample of every pair lies within -1..1.
//
// Input layout (every record is XORed onto a sound default, so an all-zero
// input is a plain one-group instrument and mutations start from there):
//   [0]       shape: bit 0 a second group, bit 1 a second zone in each group,
//             bit 2 controller reset at the start, bits 3-4 block size,
//             bits 5-6 channel count, bit 7 stereo sample
//   [1]       sample rate choice
//   192 bytes instrument settings (the rest of the record is reserved)
//   per group (two): 96 bytes group settings, then two 100-byte zone records
//   then blocks: one count byte (count % 8 events), 4 bytes per event:
//   status, data1, data2, sample offset (signed; 0x7f far beyond the block,
//   0x80 the most negative offset). Statuses 0xF4/0xF5 (de)activate a group
//   and 0xF6/0xFD set the pitch bend / tempo, as the window and host would.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "engine/MZone.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr size_t instrumentBytes = 192;
constexpr size_t groupBytes = 96;
constexpr size_t zoneBytes = 100;
constexpr int groupsInInput = 2;
constexpr int zonesPerGroup = 2;
constexpr int maxBlocks = 48;
constexpr int tailBlocks = 8;          // after the events, so released notes play out
constexpr int maxEventsPerBlock = 8;
// A pool small enough that one input renders in milliseconds; the engine's own
// clamps still see every value through the rest of the record.
constexpr unsigned maxFuzzPolyphony = 24;
constexpr unsigned maxFuzzStreamFrames = 4096;

void check (bool condition)
{
    if (! condition)
        __builtin_trap();
}

struct Samples
{
    testsupport::TempFolder folder;
    std::string mono, stereo;
    uint64_t monoFrames = 3000, stereoFrames = 2000;

    Samples()
    {
        using namespace testsupport;
        mono = folder.file ("mono.wav");
        stereo = folder.file ("stereo.wav");
        WavFile looped = simpleWav (wavFormat (1, 16), sineSamples (monoFrames, 1, 441.0, 44100.0, 0.7, 16));
        looped.chunks.push_back (smplChunk (60, { { 1000, 2500 } }));
        looped.write (mono);
        simpleWav (wavFormat (2, 24, 48000), sineSamples (stereoFrames, 2, 1000.0, 48000.0, 0.9, 24)).write (stereo);
    }
};

struct Input
{
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t byte() { return at < size ? data[at++] : 0; }
    bool empty() const { return at >= size; }

    // XORs the next bytes onto a record; bytes past the input leave it as it is.
    void overlay (void* record, size_t length)
    {
        auto* bytes = static_cast<uint8_t*> (record);
        for (size_t i = 0; i < length; ++i)
            bytes[i] ^= byte();
    }
};

void defaultZoneRecord (MZoneSettings& s, const MZone& zone)
{
    s.rootKey = 60;
    s.keyLow = 0;
    s.keyHigh = 127;
    s.velocityLow = 0;
    s.velocityHigh = 127;
    s.loopMode = MZoneLoopMode::None;
    s.startFrame = 0;
    s.endFrame = zone.getNumFrames() - 1;
    s.loopStartFrame = 0;
    s.loopEndFrame = s.endFrame;
    s.attackMs = 1.0f;
    s.releaseMs = 20.0f;
}

void addZone (MInstrument& instrument, MGroup* group, const std::string& path, Input& input, bool use)
{
    MZoneSettings overlay {};
    input.overlay (&overlay, zoneBytes);
    if (group == nullptr || ! use)
        return;
    auto zone = std::make_unique<MZone> (&instrument, path, nullptr, 0);
    if (! zone->isLoaded())
        return;
    MZoneSettings record {};
    defaultZoneRecord (record, *zone);
    auto* bytes = reinterpret_cast<uint8_t*> (&record);
    const auto* flips = reinterpret_cast<const uint8_t*> (&overlay);
    for (size_t i = 0; i < zoneBytes; ++i)
        bytes[i] ^= flips[i];
    zone->settings = record;
    zone->prepare();
    if (zone->isPlayable())
        group->addZone (zone.release());
}

int offsetFrom (uint8_t b)
{
    if (b == 0x7f)
        return 100000;
    if (b == 0x80)
        return INT_MIN;
    return static_cast<int8_t> (b);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Samples samples;
    static const float rates[] = { 44100.0f, 48000.0f, 22050.0f, 96000.0f, 8000.0f };
    static const int blockSizes[] = { 64, 64, 1, 37 };
    static const int channelCounts[] = { 2, 8, 3, 32 };
    static const MGroupSettings groupDefaults = MGroup().settings;

    Input input { data, size };
    const uint8_t shape = input.byte();
    const float rate = rates[input.byte() % 5];
    const bool secondGroup = (shape & 1) != 0;
    const bool secondZone = (shape & 2) != 0;
    const int blockSize = blockSizes[(shape >> 3) & 3];
    const int numChannels = channelCounts[(shape >> 5) & 3];
    const std::string& samplePath = (shape & 0x80) != 0 ? samples.stereo : samples.mono;

    MInstrument instrument;
    auto& s = instrument.settings;
    input.overlay (&s, instrumentBytes);
    s.requestedPolyphony = 1 + static_cast<int32_t> (static_cast<uint32_t> (s.requestedPolyphony) % maxFuzzPolyphony);
    s.requestedStreamFrames = 256 + static_cast<int32_t> (static_cast<uint32_t> (s.requestedStreamFrames) % maxFuzzStreamFrames);
    if ((shape & 4) != 0)
        instrument.resetControllers();

    // As a file load does it: the pool first, then the groups and their zones.
    instrument.applyPendingSettings();
    instrument.buildVoicePool();
    instrument.setSampleRate (rate);
    instrument.deleteGroups();
    for (int g = 0; g < groupsInInput; ++g)
    {
        const bool used = g == 0 || secondGroup;
        MGroupSettings record = groupDefaults;
        input.overlay (&record, groupBytes);
        MGroup* group = used ? instrument.addGroup ("group") : nullptr;
        if (group != nullptr)
            group->settings = record;
        for (int z = 0; z < zonesPerGroup; ++z)
            addZone (instrument, group, samplePath, input, z == 0 || secondZone);
        if (group != nullptr && group->settings.active != 0)
            instrument.activateGroup (group);
    }
    instrument.applySettings();

    std::vector<std::vector<float>> buffers (static_cast<size_t> (numChannels), std::vector<float> (static_cast<size_t> (blockSize)));
    std::vector<float*> pointers;
    for (auto& b : buffers)
        pointers.push_back (b.data());

    for (int block = 0; block < maxBlocks + tailBlocks; ++block)
    {
        const int events = block < maxBlocks && ! input.empty() ? input.byte() % maxEventsPerBlock : 0;
        for (int e = 0; e < events; ++e)
        {
            const uint8_t bytes[3] = { input.byte(), input.byte(), input.byte() };
            const int offset = offsetFrom (input.byte());
            const int count = instrument.getGroupCount();
            switch (bytes[0])
            {
                case 0xF4: instrument.activateGroup (instrument.getGroup (count > 0 ? bytes[1] % count : 0)); break;
                case 0xF5: instrument.deactivateGroup (instrument.getGroup (count > 0 ? bytes[1] % count : 0)); break;
                case 0xF6: instrument.setPitchBend (static_cast<float> (bytes[1]) / 63.5f - 1.0f); break;
                case 0xFD: instrument.setTempo (static_cast<float> (bytes[1]) + 40.0f, bytes[2] % 8 + 1); break;
                default: instrument.queueRawMidi (bytes, offset); break;
            }
        }

        instrument.render (pointers.data(), numChannels, blockSize);
        mstream::runSweepNow();

        const bool clipped = s.clipOutput != 0;
        for (int c = 0; c < numChannels; ++c)
            for (float sample : buffers[static_cast<size_t> (c)])
            {
                check (std::isfinite (sample));
                if (clipped && c < numChannels / 2 * 2)
                    check (sample >= -1.0f && sample <= 1.0f);
            }
    }
    return 0;
}
