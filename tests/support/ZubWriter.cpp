// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/ZubWriter.h"

#include "tests/support/TestFiles.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace testsupport
{
namespace
{
// Throws instead of growing the record, so a field set beyond the record's size is caught. Bytes
// are written low first, so a u64 of 44099 at offset 32 fills bytes 32..39.
void putLittle (std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t width)
{
    if (offset + width > bytes.size())
        throw std::out_of_range ("record field beyond the record");
    for (size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<uint8_t> (value >> (8 * i));
}

// The reverse of putLittle, with the same bounds check: width bytes assembled low byte first.
uint64_t getLittle (const std::vector<uint8_t>& bytes, size_t offset, size_t width)
{
    if (offset + width > bytes.size())
        throw std::out_of_range ("record field beyond the record");
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t> (bytes[offset + i]) << (8 * i);
    return value;
}

// Returns the float's IEEE bit pattern, for example 1.0f gives 0x3F800000.
uint32_t floatBits (float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

// Appends to a ZubImage's bytes. mark must be called before a field's bytes are written, since it
// records the current length as that field's offset.
class Out
{
public:
    explicit Out (ZubImage& target) : image (target) {}

    // Marking the same name twice keeps only the later offset.
    void mark (const std::string& field) { image.offsets[field] = image.bytes.size(); }

    void raw (const std::vector<uint8_t>& bytes) { image.bytes.insert (image.bytes.end(), bytes.begin(), bytes.end()); }

    void int32 (int32_t value)
    {
        const auto v = static_cast<uint32_t> (value);
        for (int i = 0; i < 4; ++i)
            image.bytes.push_back (static_cast<uint8_t> (v >> (8 * i)));
    }

    // Strings have no length prefix, only the optional trailing NUL, so an unterminated string
    // runs straight into the next field.
    void text (const ZubText& t)
    {
        image.bytes.insert (image.bytes.end(), t.text.begin(), t.text.end());
        if (t.terminated)
            image.bytes.push_back (0);
    }

private:
    ZubImage& image;
};

int32_t countOf (const std::optional<int32_t>& given, size_t actual)
{
    return given.value_or (static_cast<int32_t> (actual));
}
} // namespace

ZubRecord& ZubRecord::i32 (size_t offset, int32_t value)
{
    putLittle (bytes, offset, static_cast<uint32_t> (value), 4);
    return *this;
}

ZubRecord& ZubRecord::u32 (size_t offset, uint32_t value)
{
    putLittle (bytes, offset, value, 4);
    return *this;
}

ZubRecord& ZubRecord::f32 (size_t offset, float value)
{
    putLittle (bytes, offset, floatBits (value), 4);
    return *this;
}

ZubRecord& ZubRecord::u64 (size_t offset, uint64_t value)
{
    putLittle (bytes, offset, value, 8);
    return *this;
}

int32_t ZubRecord::getI32 (size_t offset) const
{
    // Going through uint32 turns the top bit into the sign: bytes FF FF FF FF read back as -1.
    return static_cast<int32_t> (static_cast<uint32_t> (getLittle (bytes, offset, 4)));
}

float ZubRecord::getF32 (size_t offset) const
{
    const auto bits = static_cast<uint32_t> (getLittle (bytes, offset, 4));
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

ZubRecord instrumentRecord (bool diskStreaming, bool sixteenBit, int32_t polyphony, int32_t streamFrames)
{
    namespace f = instrumentField;
    ZubRecord r (f::recordSize);
    // Each of these settings is written twice, to the active field and to its requested
    // counterpart, with the same value.
    r.i32 (f::streamFrames, streamFrames).i32 (f::requestedStreamFrames, streamFrames);
    r.i32 (f::sixteenBit, sixteenBit ? 1 : 0).i32 (f::requestedSixteenBit, sixteenBit ? 1 : 0);
    r.i32 (f::diskStreaming, diskStreaming ? 1 : 0).i32 (f::requestedDiskStreaming, diskStreaming ? 1 : 0);
    r.i32 (f::polyphony, polyphony).i32 (f::requestedPolyphony, polyphony);
    r.i32 (f::interpolation, 2).i32 (f::lfoTarget, 1).i32 (f::modSource, 1).f32 (f::lfoRate, 3.0f);
    r.i32 (f::velocityMinDb, -48).i32 (f::clipOutput, 1);
    r.f32 (f::distortionDrive, 1.0f).f32 (f::distortionGain, 0.7f).f32 (f::distortionMix, 0.5f);
    r.f32 (f::delayTime, 0.25f).f32 (f::delayFeedback, 0.01f).f32 (f::delayMix, 0.5f);
    r.f32 (f::chorusFrequency, 0.5f).f32 (f::chorusMod, 0.5f).f32 (f::chorusMix, 0.5f);
    r.f32 (f::reverbSize, 0.6f).f32 (f::reverbDamping, 1.0f).f32 (f::reverbWidth, 0.7f).f32 (f::reverbMix, 0.5f);
    return r;
}

ZubRecord groupRecord()
{
    namespace f = groupField;
    ZubRecord r (f::recordSize);
    r.i32 (f::controller, 1);
    r.f32 (f::attackScale, 1.0f).f32 (f::decayScale, 1.0f).f32 (f::sustainScale, 1.0f).f32 (f::releaseScale, 1.0f);
    r.i32 (f::keyLow, 0).i32 (f::keyHigh, 127).i32 (f::velocityHigh, 127).i32 (f::velocityLow, 0);
    return r;
}

ZubRecord zoneRecord (uint64_t frames)
{
    namespace f = zoneField;
    ZubRecord r (f::recordSize);
    // The last frame index is frames - 1, but 0 frames gives 0 rather than wrapping to 2^64 - 1.
    const uint64_t last = frames > 0 ? frames - 1 : 0;
    r.i32 (f::rootKey, 60).i32 (f::keyLow, 0).i32 (f::keyHigh, 127).i32 (f::velocityHigh, 127).i32 (f::velocityLow, 0);
    // The loop points span the whole sample. loopMode, level, pan and the other unset fields stay
    // zero.
    r.u64 (f::startFrame, 0).u64 (f::endFrame, last).u64 (f::loopStartFrame, 0).u64 (f::loopEndFrame, last);
    r.f32 (f::releaseMs, 0.1f);
    return r;
}

size_t ZubImage::at (const std::string& field) const
{
    const auto found = offsets.find (field);
    // An unknown name throws, for example "group3.name" when only three groups (0 to 2) were
    // built.
    if (found == offsets.end())
        throw std::out_of_range ("no field " + field);
    return found->second;
}

ZubImage ZubFile::build() const
{
    ZubImage result;
    Out out (result);

    out.mark ("magic");
    // The magic is padded with spaces or cut to four bytes: "ZU" is written "ZU  ".
    std::vector<uint8_t> magicBytes (4, ' ');
    for (size_t i = 0; i < 4 && i < magic.size(); ++i)
        magicBytes[i] = static_cast<uint8_t> (magic[i]);
    out.raw (magicBytes);
    out.mark ("version");
    out.int32 (version);
    out.mark ("embedded");
    // The embedded flag is stored as a single byte.
    out.raw ({ embedded });
    out.mark ("name");
    out.text (name);
    out.mark ("vendor");
    out.text (vendor);
    out.mark ("settings");
    out.raw (settings.bytes);
    out.mark ("infoText");
    out.text (infoText);
    out.mark ("imageCount");
    // An overridden count is written as given, while the image bytes are always written in full.
    out.int32 (countOf (imageCount, image.size()));
    out.mark ("image");
    out.raw (image);
    out.mark ("layout");
    out.text (layout);
    out.mark ("nameCount");
    out.int32 (countOf (nameCount, names.size()));
    out.mark ("names");
    for (const auto& n : names)
        out.text (n);
    out.mark ("groupCount");
    out.int32 (countOf (groupCount, groups.size()));

    // The loop follows groups.size(), not groupCount, so an overridden count changes only the
    // stored number. Zones are handled the same way.
    for (size_t i = 0; i < groups.size(); ++i)
    {
        const ZubGroup& group = groups[i];
        const std::string g = "group" + std::to_string (i);
        out.mark (g + ".name");
        out.text (group.name);
        out.mark (g + ".settings");
        out.raw (group.settings.bytes);
        out.mark (g + ".zoneCount");
        out.int32 (countOf (group.zoneCount, group.zones.size()));
        for (size_t j = 0; j < group.zones.size(); ++j)
        {
            const ZubZone& zone = group.zones[j];
            const std::string z = g + ".zone" + std::to_string (j);
            out.mark (z + ".path");
            out.text (zone.path);
            // The block mark is recorded even when the zone has no block. Its offset then equals
            // that of the zone's settings.
            out.mark (z + ".block");
            if (zone.sampleBlock)
                out.raw (*zone.sampleBlock);
            out.mark (z + ".settings");
            out.raw (zone.settings.bytes);
        }
    }
    return result;
}

void ZubFile::write (const std::string& path) const
{
    // bytes() builds the full image and discards the offsets.
    writeFile (path, bytes());
}

ZubFile playableFile (bool embedded)
{
    ZubFile file;
    file.embedded = embedded ? 1 : 0;
    return file;
}

ZubGroup playableGroup (const std::string& name)
{
    ZubGroup group;
    group.name = name;
    group.settings = groupRecord();
    return group;
}

ZubZone externalZone (const std::string& path, ZubRecord settings)
{
    ZubZone zone;
    zone.path = path;
    zone.settings = std::move (settings);
    return zone;
}

ZubZone embeddedZone (const std::string& path, const EmbeddedBlock& block, ZubRecord settings)
{
    ZubZone zone;
    zone.path = path;
    zone.sampleBlock = block.bytes();
    zone.settings = std::move (settings);
    return zone;
}

ZubZone sharingZone (const std::string& path, ZubRecord settings)
{
    // Writes the same bytes as externalZone. The zone reads another's sample only because an
    // earlier embedded zone in the file carries the same path.
    return externalZone (path, std::move (settings));
}

EmbeddedBlock sineBlock (uint64_t frames, int channels, double frequency, double sampleRate, double amplitude,
                         int32_t bytesPerSample)
{
    EmbeddedBlock block;
    block.bytesPerSample = bytesPerSample;
    block.sampleRate = static_cast<int32_t> (sampleRate);
    block.numChannels = channels;
    const double pi = std::acos (-1.0);
    for (uint64_t i = 0; i < frames; ++i)
    {
        const double v = amplitude * std::sin (2.0 * pi * frequency * static_cast<double> (i) / sampleRate);
        for (int c = 0; c < channels; ++c)
        {
            // Any bytesPerSample other than 4 fills shorts, matching how EmbeddedBlock::bytes
            // selects its data.
            if (bytesPerSample == 4)
                block.floats.push_back (static_cast<float> (v));
            else
                block.shorts.push_back (static_cast<int16_t> (std::lround (v * 32767.0)));
        }
    }
    return block;
}
} // namespace testsupport
