// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/InstrumentFiles.h"

#include <filesystem>

namespace testsupport
{
ZubFile embeddedInstrument (const std::string& name, int groups, const std::function<void (int, ZubRecord&)>& configure)
{
    ZubFile file = playableFile (true);
    file.name = name;
    file.settings = instrumentRecord (false, true, 8);
    // 441 Hz at 44100 Hz is 100 frames a cycle, so the 2048 frames hold 20.48 cycles, and every
    // group uses this same block.
    const auto block = sineBlock (2048, 1, 441.0, 44100.0, 0.25);
    for (int g = 0; g < groups; ++g)
    {
        ZubGroup group = playableGroup ("Group " + std::to_string (g + 1));
        if (configure)
            configure (g, group.settings);
        // Each group embeds its own copy under a new name (sine0.wav, sine1.wav, ...), after
        // configure has edited the group's record.
        group.zones.push_back (embeddedZone ("sine" + std::to_string (g) + ".wav", block, zoneRecord (2048)));
        file.groups.push_back (group);
    }
    return file;
}

ZubFile largeInstrument (const std::string& name, int zones, uint64_t frames)
{
    auto file = embeddedInstrument (name);
    auto& group = file.groups[0];
    // The sine zone that embeddedInstrument made is dropped first. Only big.wav embeds the frames
    // and the rest share it, so there are exactly zones zones, and still one when zones is 0 or
    // less.
    group.zones.clear();
    group.zones.push_back (embeddedZone ("big.wav", sineBlock (frames, 1, 441.0, 44100.0, 0.25), zoneRecord (frames)));
    for (int z = 1; z < zones; ++z)
        group.zones.push_back (sharingZone ("big.wav", zoneRecord (frames)));
    return file;
}

ZubFile keyboardInstrument (const std::string& name, int velocityLayers)
{
    constexpr uint64_t loopFrames = 4400;
    ZubFile file = playableFile (true);
    file.name = name;
    file.settings = instrumentRecord (false, true, 32);
    ZubGroup group = playableGroup ("Keys");
    const auto block = sineBlock (loopFrames, 1, 441.0, 44100.0, 0.25);
    for (int key = 0; key < 128; ++key)
        for (int layer = 0; layer < velocityLayers; ++layer)
        {
            // Layers split velocities 1 to 127 without gaps: with 2 layers, layer 0 gives 1..63
            // and layer 1 gives 1 + 63 = 64..127. With 3 layers they are 1..42, 43..84 and
            // 85..127. A velocityLayers of 0 leaves the group with no zones.
            const int low = 1 + layer * 127 / velocityLayers, high = (layer + 1) * 127 / velocityLayers;
            auto zone = zoneRecord (loopFrames);
            // Loop mode 2 is the value kitInstrument names looped.
            zone.i32 (zoneField::keyLow, key).i32 (zoneField::keyHigh, key).i32 (zoneField::velocityLow, low)
                .i32 (zoneField::velocityHigh, high).i32 (zoneField::loopMode, 2).f32 (zoneField::releaseMs, 30.0f);
            // Only the first zone embeds loop.wav and every later one shares it, which makes 128 ×
            // velocityLayers zones on one copy of the frames.
            group.zones.push_back (group.zones.empty() ? embeddedZone ("loop.wav", block, zone) : sharingZone ("loop.wav", zone));
        }
    file.groups.push_back (group);
    return file;
}

ZubFile loopedInstrument (const std::string& name)
{
    ZubFile file = playableFile (true);
    file.name = name;
    file.settings = instrumentRecord (false, true, 8);
    // 100 samples a period: a loop over whole periods has no seam.
    const auto block = sineBlock (44100, 1, 441.0, 44100.0, 0.25);
    ZubGroup group = playableGroup ("Held");
    // The loop runs from frame 1000 to 41000: 40000 frames, or exactly 400 periods of 100, with
    // both ends on a period boundary.
    group.zones.push_back (embeddedZone ("held.wav", block,
                                        zoneRecord (44100).i32 (zoneField::loopMode, 2).u64 (zoneField::loopStartFrame, 1000)
                                            .u64 (zoneField::loopEndFrame, 41000).f32 (zoneField::releaseMs, 30.0f)));
    file.groups.push_back (group);
    return file;
}

ZubFile kitInstrument (const std::string& name)
{
    constexpr uint64_t frames = 44100;
    ZubFile file = playableFile (true);
    file.name = name;
    file.settings = instrumentRecord (false, true, 8);
    const auto block = sineBlock (frames, 1, 441.0, 44100.0, 0.25);
    // keySwitch has the same value as looped, but it is a group trigger value, not a loop mode.
    constexpr int32_t oneShot = 1, looped = 2, keySwitch = 2;
    const auto zoneOn = [&] (int key, int32_t loopMode) {
        auto zone = zoneRecord (frames).i32 (zoneField::keyLow, key).i32 (zoneField::keyHigh, key).i32 (zoneField::loopMode, loopMode);
        // Only looped zones get loop points and a release time; one-shot zones get neither.
        if (loopMode == looped)
            zone.u64 (zoneField::loopStartFrame, 1000).u64 (zoneField::loopEndFrame, 41000).f32 (zoneField::releaseMs, 30.0f);
        return zone;
    };
    struct Part
    {
        const char* name;
        int key;
        int32_t loopMode;
        std::function<void (ZubRecord&)> configure;
    };
    // The order of the parts sets the group indices: Articulation A and B land at 3 and 4,
    // matching kitArticulationA and kitArticulationB. Both are on key 65, told apart by key-switch
    // notes 24 and 25.
    const Part parts[] = {
        { "Hits", 60, oneShot, {} },
        { "Pad", 62, looped, {} },
        { "Release", 64, oneShot, [] (ZubRecord& g) { g.i32 (groupField::releaseTrigger, 1).f32 (groupField::releaseTriggerDecay, 500.0f); } },
        { "Articulation A", 65, looped, [] (ZubRecord& g) { g.i32 (groupField::trigger, keySwitch).i32 (groupField::keySwitchNote, 24); } },
        { "Articulation B", 65, looped, [] (ZubRecord& g) { g.i32 (groupField::trigger, keySwitch).i32 (groupField::keySwitchNote, 25); } },
    };
    for (const auto& part : parts)
    {
        ZubGroup group = playableGroup (part.name);
        if (part.configure)
            part.configure (group.settings);
        const auto zone = zoneOn (part.key, part.loopMode);
        // The first group embeds kit.wav and each later group shares it, so the file carries the
        // sine once.
        group.zones.push_back (file.groups.empty() ? embeddedZone ("kit.wav", block, zone) : sharingZone ("kit.wav", zone));
        file.groups.push_back (group);
    }
    return file;
}

void writeSampleWav (const std::string& path)
{
    // The parent folders are made first, since path may name folders that do not exist yet.
    std::filesystem::create_directories (std::filesystem::path (path).parent_path());
    simpleWav (wavFormat (1, 16), constantSamples (512, 1, 8000)).write (path);
}

ZubFile externalInstrument (const std::string& name, const std::vector<std::string>& samplePaths)
{
    ZubFile file = playableFile (false);
    file.name = name;
    file.settings = instrumentRecord (false, true, 8);
    ZubGroup group = playableGroup ("Group 1");
    for (const auto& path : samplePaths)
        group.zones.push_back (externalZone (path, zoneRecord (512)));
    file.groups.push_back (group);
    return file;
}
} // namespace testsupport
