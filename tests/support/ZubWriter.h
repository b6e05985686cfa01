// SPDX-License-Identifier: GPL-3.0-or-later
// Test-side writer of instrument files ("*.zub"), field by field in file order:
//
//   header      4-byte magic "ZUB ", int32 version, uint8 embedded-samples flag
//   name, vendor                    strings (bytes and one NUL)
//   instrument settings             592 bytes
//   info text                       string
//   image byte count n, n bytes     int32, then the image
//   layout                          string
//   name count m, m names           int32, then strings
//   group count g, g groups         int32, then per group: name, 580-byte settings,
//                                   int32 zone count, zones
//   zone                            sample path string; in embedded files the
//                                   24-byte sample header and its data when the
//                                   zone carries them; 608-byte settings
//
// Records are byte arrays whose fields are set at their documented offsets
// (the constants below); nothing here uses the engine's own types, so a reader
// that misplaces a field reads the wrong value. Every count can be overridden
// and every string can be left without its NUL, for corrupt files. The writer
// also notes where each field landed, so a test can damage one field's bytes.
//
//   ZubFile file = playableFile();
//   ZubGroup group = playableGroup ("Piano");
//   group.zones.push_back (externalZone ("a.wav", zoneRecord (44100)));
//   file.groups.push_back (group);
//   file.write (folder.file ("piano.zub"));
#pragma once

#include "tests/support/WavWriter.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport
{
/** Offsets of the instrument settings record (592 bytes). */
namespace instrumentField
{
constexpr size_t streamFrames = 0, requestedStreamFrames = 4, sixteenBit = 8, requestedSixteenBit = 12,
                 diskStreaming = 16, requestedDiskStreaming = 20, polyphony = 24, requestedPolyphony = 28,
                 interpolation = 32, velocityCurve = 36, voiceMode = 40, glideTime = 44, volume = 48, pan = 52,
                 lfoShape = 56, lfoTarget = 60, modSource = 64, lfoRate = 68, lfoDepth = 72, reverbSend = 76,
                 velocityMinDb = 80, velocityOffsetDb = 84, filterMode = 92, filterCutoff = 96,
                 backgroundColour = 100, clipOutput = 104, distortionEnable = 108, distortionDrive = 112,
                 distortionGain = 116, distortionMix = 120, fixedVelocity = 124, cabinetEnable = 128,
                 delayDivisionRight = 132, delayEnable = 136, delayTime = 140, delayDivisionLeft = 144,
                 delayFeedback = 148, delayMix = 152, chorusEnable = 156, chorusFrequency = 160, chorusMod = 164,
                 chorusMix = 168, reverbEnable = 172, reverbSize = 176, reverbDamping = 180, reverbWidth = 184,
                 reverbMix = 188, reserved = 192;
constexpr size_t recordSize = 592;
} // namespace instrumentField

/** Offsets of the group settings record (580 bytes). velocityHigh comes first. */
namespace groupField
{
constexpr size_t trigger = 0, channel = 4, keySwitchNote = 8, controller = 12, controllerLow = 16,
                 controllerHigh = 20, program = 24, playMode = 28, attackScale = 32, decayScale = 36,
                 sustainScale = 40, releaseScale = 44, keyLow = 48, keyHigh = 52, velocityHigh = 56,
                 velocityLow = 60, releaseTrigger = 64, releaseTriggerDecay = 68, level = 72, disabled = 76,
                 outputPair = 80, pan = 84, active = 88, tune = 92, reserved = 96;
constexpr size_t recordSize = 580;
} // namespace groupField

/** Offsets of the zone settings record (608 bytes). velocityHigh comes first. */
namespace zoneField
{
constexpr size_t rootKey = 0, keyLow = 4, keyHigh = 8, velocityHigh = 12, velocityLow = 16, loopMode = 20,
                 startFrame = 24, endFrame = 32, loopStartFrame = 40, loopEndFrame = 48, levelDb = 56, pan = 60,
                 attackMs = 64, decayMs = 68, sustainDb = 72, releaseMs = 76, tuneCents = 80, fixedPitch = 84,
                 ignoreVelocity = 88, exclusiveGroup = 92, crossfadeMode = 96, reserved = 100;
constexpr size_t recordSize = 608;
} // namespace zoneField

/** A little-endian record of fixed size, zero-filled, set field by field. */
struct ZubRecord
{
    explicit ZubRecord (size_t size = 0) : bytes (size, 0) {}

    ZubRecord& i32 (size_t offset, int32_t value);
    ZubRecord& u32 (size_t offset, uint32_t value);
    ZubRecord& f32 (size_t offset, float value);
    ZubRecord& u64 (size_t offset, uint64_t value);

    int32_t getI32 (size_t offset) const;
    float getF32 (size_t offset) const;

    std::vector<uint8_t> bytes;
};

/** A playable instrument record: stream frames 44100, 16-bit samples, disk
    streaming on, 32 voices (both the active and the requested fields), and the
    usual defaults of the other fields (optimal interpolation, LFO on pitch at
    3 Hz from the mod wheel, -48 dB velocity range, clipping on, effects off).
    A zero-filled record would ask for no voices and no stream. */
ZubRecord instrumentRecord (bool diskStreaming = true, bool sixteenBit = true, int32_t polyphony = 32,
                            int32_t streamFrames = 44100);

/** A new group's record: answers every note and velocity, trigger Always,
    stack mode, controller 1, the four envelope scales 1.0. */
ZubRecord groupRecord();

/** A zone that plays frames 0 to frames - 1 at root key 60 on every note and
    velocity, no loop, level 0 dB, centred, attack 0, release 0.1 ms. */
ZubRecord zoneRecord (uint64_t frames);

/** A string field: its bytes, then one NUL unless left unterminated. */
struct ZubText
{
    ZubText (const char* value = "") : text (value) {}
    ZubText (std::string value) : text (std::move (value)) {}
    std::string text;
    bool terminated = true;
};

struct ZubZone
{
    ZubText path;
    /** Written after the path when present: a sample header and its data. */
    std::optional<std::vector<uint8_t>> sampleBlock;
    ZubRecord settings;
};

struct ZubGroup
{
    ZubText name;
    ZubRecord settings;
    std::optional<int32_t> zoneCount;       // default: zones.size()
    std::vector<ZubZone> zones;
};

/** The bytes of a file and where its fields start: "magic", "version",
    "embedded", "name", "vendor", "settings", "infoText", "imageCount", "image",
    "layout", "nameCount", "names", "groupCount", then "group<i>.name",
    "group<i>.settings", "group<i>.zoneCount", "group<i>.zone<j>.path",
    "group<i>.zone<j>.block", "group<i>.zone<j>.settings". */
struct ZubImage
{
    std::vector<uint8_t> bytes;
    std::map<std::string, size_t> offsets;

    size_t at (const std::string& field) const;
};

struct ZubFile
{
    std::string magic = "ZUB ";             // the first four bytes, as given
    int32_t version = 200;
    uint8_t embedded = 0;
    ZubText name = "Instrument";
    ZubText vendor = "Vendor";
    ZubRecord settings = instrumentRecord();
    ZubText infoText;
    std::optional<int32_t> imageCount;      // default: image.size()
    std::vector<uint8_t> image;
    ZubText layout;
    std::optional<int32_t> nameCount;       // default: names.size()
    std::vector<ZubText> names;
    std::optional<int32_t> groupCount;      // default: groups.size()
    std::vector<ZubGroup> groups;

    /** The bytes with the offsets of their fields. */
    ZubImage build() const;
    std::vector<uint8_t> bytes() const { return build().bytes; }
    void write (const std::string& path) const;
};

/** A file with a playable record and no groups. */
ZubFile playableFile (bool embedded = false);

/** A group with the new-group record and the given name. */
ZubGroup playableGroup (const std::string& name);

/** A zone whose sample is an external file named by path. */
ZubZone externalZone (const std::string& path, ZubRecord settings);

/** A zone of an embedded file that carries its sample. */
ZubZone embeddedZone (const std::string& path, const EmbeddedBlock& block, ZubRecord settings);

/** A zone of an embedded file that reads the sample of an earlier zone with the
    same stored path: no header, no data. */
ZubZone sharingZone (const std::string& path, ZubRecord settings);

/** Sine samples for an embedded block: frames x channels values, full scale
    amplitude, the same on every channel; 16-bit or float by bytesPerSample. */
EmbeddedBlock sineBlock (uint64_t frames, int channels, double frequency, double sampleRate, double amplitude,
                         int32_t bytesPerSample = 2);
} // namespace testsupport
