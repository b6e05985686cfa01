// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/PluginStateChunk.h"

#include "engine/MRecordAccess.h"
#include "processor/CProcessorLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
int32_t readInt32 (const uint8_t* bytes)
{
    return static_cast<int32_t> (static_cast<uint32_t> (bytes[0]) | static_cast<uint32_t> (bytes[1]) << 8
                                 | static_cast<uint32_t> (bytes[2]) << 16 | static_cast<uint32_t> (bytes[3]) << 24);
}

void appendInt32 (std::vector<uint8_t>& out, int32_t value)
{
    const auto bits = static_cast<uint32_t> (value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back (static_cast<uint8_t> (bits >> shift));
}

void appendBytes (std::vector<uint8_t>& out, const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    out.insert (out.end(), bytes, bytes + size);
}

// Byte ranges of the settings record that a restore brings back: [first, end).
struct FieldRange
{
    size_t first;
    size_t end;
};
constexpr FieldRange restoredRanges[] = {
    { offsetof (MInstrumentSettings, interpolation), offsetof (MInstrumentSettings, reverbSend) },
    { offsetof (MInstrumentSettings, velocityMinDb), offsetof (MInstrumentSettings, reserved88) },
    { offsetof (MInstrumentSettings, filterMode), offsetof (MInstrumentSettings, backgroundColour) },
    { offsetof (MInstrumentSettings, distortionEnable), offsetof (MInstrumentSettings, reserved192) },
};
// The float fields a restore writes. A NaN or infinity in them (a damaged or
// hostile project) would reach gains, filters and ramps: such a field keeps
// what it held before.
using I = MInstrumentSettings;
constexpr float I::*restoredFloats[] = {
    &I::glideTime, &I::volume, &I::pan, &I::lfoRate, &I::lfoDepth, &I::filterCutoff,
    &I::distortionDrive, &I::distortionGain, &I::distortionMix, &I::delayTime, &I::delayFeedback, &I::delayMix,
    &I::chorusFrequency, &I::chorusMod, &I::chorusMix, &I::reverbSize, &I::reverbDamping, &I::reverbWidth, &I::reverbMix,
};
using G = MGroupSettings;
constexpr float G::*groupFloats[] = {
    &G::attackScale, &G::decayScale, &G::sustainScale, &G::releaseScale, &G::releaseTriggerDecay, &G::level, &G::pan, &G::tune,
};

template <typename Record, size_t count>
void keepFiniteFloats (Record& into, const Record& before, float Record::*const (&fields)[count])
{
    for (const auto field : fields)
        if (! std::isfinite (into.*field))
            into.*field = before.*field;
}
} // namespace

bool isValidUtf8 (const char* text, size_t size)
{
    const auto* bytes = reinterpret_cast<const uint8_t*> (text);
    size_t i = 0;
    while (i < size)
    {
        const uint8_t lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra = 0;
        uint32_t codePoint = 0;
        if ((lead & 0xe0) == 0xc0) { extra = 1; codePoint = lead & 0x1fu; }
        else if ((lead & 0xf0) == 0xe0) { extra = 2; codePoint = lead & 0x0fu; }
        else if ((lead & 0xf8) == 0xf0) { extra = 3; codePoint = lead & 0x07u; }
        else
            return false;
        if (size - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3fu);
        }
        static constexpr uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (codePoint < smallest[extra] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string cutAtCharacter (const std::string& utf8, size_t maxBytes)
{
    if (utf8.size() <= maxBytes)
        return utf8;
    // A well-formed character that starts in the last three bytes kept and
    // runs past them goes whole; stray bytes (a name that is not UTF-8) are cut
    // where they stand.
    for (size_t back = 1; back <= 3 && back <= maxBytes; ++back)
    {
        const size_t start = maxBytes - back;
        const auto lead = static_cast<uint8_t> (utf8[start]);
        const size_t length = (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
        if (length > back && start + length <= utf8.size() && isValidUtf8 (utf8.data() + start, length))
            return utf8.substr (0, start);
    }
    return utf8.substr (0, maxBytes);
}

PluginStateChunk PluginStateChunk::split (const void* data, size_t size)
{
    PluginStateChunk chunk;
    if (data == nullptr || size == 0)
        return chunk;
    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto* nul = static_cast<const uint8_t*> (std::memchr (bytes, 0, size));
    if (nul == nullptr)
    {
        // No terminator: no path can be trusted, so the chunk names nothing.
        chunk.state.assign (bytes, bytes + size);
        return chunk;
    }
    // File names are bytes: a path that is not UTF-8 still names its file.
    chunk.path.assign (reinterpret_cast<const char*> (bytes), static_cast<size_t> (nul - bytes));
    chunk.state.assign (nul + 1, bytes + size);
    return chunk;
}

std::vector<uint8_t> PluginStateChunk::write (const std::string& path, const MInstrumentSettings& settings,
                                              const std::vector<MGroupSettings>& groups, int32_t currentGroup)
{
    const std::string stored = cutAtCharacter (path.substr (0, path.find ('\0')), climits::maxPathBytes);
    std::vector<uint8_t> out;
    out.reserve (stored.size() + 1 + groupsOffset + groups.size() * groupBytes);
    appendBytes (out, stored.data(), stored.size());
    out.push_back (0);
    appendBytes (out, &settings, settingsBytes);
    appendInt32 (out, static_cast<int32_t> (groups.size()));
    appendInt32 (out, currentGroup);
    for (const auto& group : groups)
        appendBytes (out, &group, groupBytes);
    return out;
}

SavedState SavedState::read (const uint8_t* data, size_t size)
{
    SavedState saved;
    if (data == nullptr || size < PluginStateChunk::settingsBytes)
        return saved;   // a partial record would restore a mix of old and new fields
    std::memcpy (&saved.settings, data, PluginStateChunk::settingsBytes);
    saved.hasSettings = true;

    if (size < PluginStateChunk::groupsOffset)
        return saved;
    const int32_t count = readInt32 (data + PluginStateChunk::groupCountOffset);
    if (count < 0)
        return saved;
    // The count is checked against the bytes present before anything is sized by it.
    const uint64_t needed = static_cast<uint64_t> (PluginStateChunk::groupsOffset)
                          + static_cast<uint64_t> (count) * PluginStateChunk::groupBytes;
    if (needed > size)
        return saved;

    saved.groupCount = count;
    saved.currentGroup = readInt32 (data + PluginStateChunk::currentGroupOffset);
    saved.groups.resize (static_cast<size_t> (count));
    for (size_t j = 0; j < saved.groups.size(); ++j)
        std::memcpy (&saved.groups[j], data + PluginStateChunk::groupsOffset + j * PluginStateChunk::groupBytes,
                     PluginStateChunk::groupBytes);
    saved.hasGroups = true;
    return saved;
}

void copyRestoredFields (MInstrumentSettings& into, const MInstrumentSettings& saved)
{
    // The live record is shared with the audio thread and the host's parameters:
    // the restored fields are put together aside, then each is written whole
    // (every range starts and ends on a field).
    const MInstrumentSettings before = mrecord::copy (into);
    MInstrumentSettings restored = before;
    auto* target = reinterpret_cast<uint8_t*> (&restored);
    const auto* source = reinterpret_cast<const uint8_t*> (&saved);
    for (const auto& range : restoredRanges)
        std::memcpy (target + range.first, source + range.first, range.end - range.first);
    keepFiniteFloats (restored, before, restoredFloats);
    for (const auto& range : restoredRanges)
        mrecord::assignRange (into, restored, range.first, range.end);
}

void copyRestoredGroup (MGroupSettings& into, const MGroupSettings& saved)
{
    const MGroupSettings before = mrecord::copy (into);
    MGroupSettings restored = saved;
    keepFiniteFloats (restored, before, groupFloats);
    mrecord::assign (into, restored);
}
