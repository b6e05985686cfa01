// SPDX-License-Identifier: GPL-3.0-or-later
// MInstrument's instrument-file reader. A load runs on the load thread while
// the owner has suspended audio processing, and holds the instrument's stream
// lock throughout so that no refill runs against zones being made or freed.
#include "engine/MInstrumentFile.h"

#include "engine/MEmbeddedSoundFile.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MSoundFile.h"
#include "engine/MZone.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

std::string readString (std::FILE* stream, int32_t cap)
{
    std::string text;
    if (stream == nullptr)
        return text;
    for (int32_t i = 0; i < cap; ++i)
    {
        const int c = std::getc (stream);
        if (c == EOF || c == 0)
            break;
        if (static_cast<int32_t> (text.size()) < cap - 1)
            text.push_back (static_cast<char> (c));
    }
    return text;
}

std::string resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath)
{
    if (samplePath.empty() || (! instrumentPath.empty() && instrumentPath[0] == '.'))
        return samplePath;
    if (samplePath[0] == '\\' || samplePath[0] == '/' || (samplePath.size() > 1 && samplePath[1] == ':'))
        return samplePath;

    std::string sample = samplePath;
    std::replace (sample.begin(), sample.end(), '/', '\\');

    int climbs = 0;
    size_t last = std::string::npos;
    for (size_t at = sample.find ("..\\"); at != std::string::npos; at = sample.find ("..\\", at + 3))
    {
        ++climbs;
        last = at;
    }
    if (climbs > 0)
        sample = sample.substr (last + 3);

    // Instrument paths from this system's file dialogs use "/".
    std::string folder = instrumentPath;
    std::replace (folder.begin(), folder.end(), '/', '\\');
    if (const auto cut = folder.rfind ('\\'); cut != std::string::npos)
        folder.resize (cut);
    for (int i = 0; i < climbs; ++i)
    {
        const auto cut = folder.rfind ('\\');
        if (cut == std::string::npos)
            break;
        folder.resize (cut);
    }
    return folder + "\\" + sample;
}

namespace
{
struct FileCloser
{
    void operator() (std::FILE* f) const
    {
        if (f != nullptr)
            std::fclose (f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

/** Checked little-endian reads; the first short read marks the reader failed. */
class Reader
{
public:
    explicit Reader (std::FILE* f) : file (f)
    {
        if (! msound::streamSize (file, size))
            ok = false;
    }

    bool bytes (void* into, size_t count)
    {
        if (ok && std::fread (into, 1, count, file) != count)
            ok = false;
        return ok;
    }

    bool int32 (int32_t& value)
    {
        uint8_t b[4];
        if (! bytes (b, 4))
            return false;
        value = static_cast<int32_t> (static_cast<uint32_t> (b[0]) | static_cast<uint32_t> (b[1]) << 8
                                      | static_cast<uint32_t> (b[2]) << 16 | static_cast<uint32_t> (b[3]) << 24);
        return true;
    }

    /** Every string of the file is followed by another field, so one that the
        end of the file cuts short marks a truncated file. */
    std::string string (int32_t cap)
    {
        if (! ok)
            return {};
        std::string text = readString (file, cap);
        if (std::ferror (file) != 0 || std::feof (file) != 0)
            ok = false;
        return text;
    }

    uint64_t position() const
    {
        const long at = std::ftell (file);
        return at < 0 ? size : static_cast<uint64_t> (at);
    }

    uint64_t remaining() const
    {
        const uint64_t at = position();
        return at < size ? size - at : 0;
    }

    bool seek (uint64_t at)
    {
        if (ok && (at > size || std::fseek (file, static_cast<long> (at), SEEK_SET) != 0))
            ok = false;
        return ok;
    }

    /** A count of items of at least itemBytes each: negative counts mean none;
        a count that cannot fit in what remains fails the read. */
    bool count (int32_t& value, uint64_t itemBytes)
    {
        if (! int32 (value))
            return false;
        if (value < 0)
            value = 0;
        if (static_cast<uint64_t> (value) > remaining() / itemBytes)
            ok = false;
        return ok;
    }

    bool good() const { return ok; }
    uint64_t fileSize() const { return size; }

private:
    std::FILE* file;
    uint64_t size = 0;
    bool ok = true;
};

/** A zone whose sound opened and has frames: one that can play. Any other is
    treated as missing (a zone that can play may still stay silent when the
    sample-memory budget is spent; searching elsewhere would not change that). */
bool hasUsableSound (const MZone& zone) { return zone.isLoaded() && zone.getNumFrames() > 0; }

/** Where an embedded sample's block ends: header position + 24 + its data. */
bool embeddedBlockEnd (Reader& reader, uint64_t headerPosition, uint64_t& end)
{
    uint8_t raw[ZUBEmbeddedSampleHeader::size];
    if (! reader.bytes (raw, sizeof (raw)))
        return false;
    const auto header = ZUBEmbeddedSampleHeader::decode (raw);
    if (header.bytesPerSample < 0 || header.numChannels < 0 || header.numFrames < 0)
        return false;
    uint64_t data = 0;
    if (! msound::checkedMultiply (static_cast<uint64_t> (header.numFrames), static_cast<uint64_t> (header.numChannels), data)
        || ! msound::checkedMultiply (data, static_cast<uint64_t> (header.bytesPerSample), data)
        || ! msound::checkedAdd (headerPosition + ZUBEmbeddedSampleHeader::size, data, end))
        return false;
    return end <= reader.fileSize();
}
} // namespace

namespace
{
/** The head every instrument file starts with, read for the library and the
    loading overlay: the magic must match, the rest is taken as far as it goes. */
struct HeadFields
{
    int32_t version = 0;
    std::string name;
    std::string vendor;
    uint32_t colour = 0;
};

bool readHead (std::FILE* file, HeadFields& head)
{
    char magic[4] = {};
    if (std::fread (magic, 1, 4, file) != 4 || std::memcmp (magic, "ZUB ", 4) != 0)
        return false;

    uint8_t versionAndFlag[5] = {};
    std::fread (versionAndFlag, 1, sizeof (versionAndFlag), file);
    head.version = static_cast<int32_t> (static_cast<uint32_t> (versionAndFlag[0]) | static_cast<uint32_t> (versionAndFlag[1]) << 8
                                         | static_cast<uint32_t> (versionAndFlag[2]) << 16
                                         | static_cast<uint32_t> (versionAndFlag[3]) << 24);
    head.name = readString (file, mfile::textCap);
    head.vendor = readString (file, mfile::textCap);

    uint8_t record[sizeof (MInstrumentSettings)] = {};
    std::fread (record, 1, sizeof (record), file);
    head.colour = static_cast<uint32_t> (record[100]) | static_cast<uint32_t> (record[101]) << 8
                | static_cast<uint32_t> (record[102]) << 16 | static_cast<uint32_t> (record[103]) << 24;
    return true;
}
} // namespace

int32_t MInstrument::readFileHeader (const std::string& path, std::string& text, bool wantVendor)
{
    FilePtr file (openFileForReading (path));
    HeadFields head;
    if (! file || ! readHead (file.get(), head))
        return 0;
    text = wantVendor ? head.vendor : head.name;   // any version passes
    return static_cast<int32_t> (head.colour);
}

MInstrument::FileHead MInstrument::probeFile (const std::string& path)
{
    FileHead result;
    FilePtr file (openFileForReading (path));
    HeadFields head;
    if (! file || ! readHead (file.get(), head))
        return result;
    result.accepted = head.version >= mfile::minimumVersion;
    result.colour = head.colour;
    return result;
}

bool MInstrument::loadFromFile (const std::string& path) { return loadInstrumentFile (path) == LoadResult::loaded; }

MInstrument::LoadResult MInstrument::loadInstrumentFile (const std::string& path)
{
    FilePtr owned (openFileForReading (path));
    if (! owned)
        return LoadResult::refused;

    std::FILE* file = owned.get();
    Reader reader (file);

    // A file that is not an instrument this reader takes is refused before
    // anything is cleared: the instrument that plays keeps playing.
    char magic[4] = {};
    int32_t version = 0;
    if (! reader.bytes (magic, 4) || std::memcmp (magic, "ZUB ", 4) != 0)
        return LoadResult::refused;
    if (! reader.int32 (version) || version < mfile::minimumVersion)
        return LoadResult::refused;

    std::lock_guard<std::recursive_mutex> loading (streamLock);
    clearInstrument();
    resetControllers();
    // From here every failure leaves the instrument cleared or partly filled.
    constexpr LoadResult failed = LoadResult::failed;

    uint8_t embeddedFlag = 0;
    if (! reader.bytes (&embeddedFlag, 1))
        return failed;
    const bool embedded = embeddedFlag != 0;
    if (embedded)
        embeddedStream = owned.release();   // from here the instrument closes it, on every path

    name = reader.string (mfile::textCap);
    vendor = reader.string (mfile::textCap);

    // The record is taken whole or not at all. Its active pool fields describe
    // a pool that does not exist yet: until the pool is rebuilt from the
    // requested fields below, the active ones keep describing the pool in force.
    MInstrumentSettings stored;
    if (! reader.bytes (&stored, sizeof (stored)))
        return failed;
    const auto inForce = mrecord::copy (settings);
    stored.streamFrames = inForce.streamFrames;
    stored.sixteenBit = inForce.sixteenBit;
    stored.diskStreaming = inForce.diskStreaming;
    stored.polyphony = inForce.polyphony;
    mrecord::assign (settings, stored);

    infoText = reader.string (mfile::textCap);

    int32_t imageBytes = 0;
    if (! reader.int32 (imageBytes))
        return failed;
    backgroundImage.reset();
    backgroundImageSize = 0;
    if (imageBytes > 0)
    {
        if (static_cast<uint64_t> (imageBytes) > reader.remaining())
            return failed;
        if (imageBytes > mfile::maxImageBytes)
        {
            // Refused without reading or allocating it; the player gets its default look.
            if (! reader.seek (reader.position() + static_cast<uint64_t> (imageBytes)))
                return failed;
        }
        else
        {
            backgroundImage.reset (new (std::nothrow) uint8_t[static_cast<size_t> (imageBytes)]);
            if (! backgroundImage)
                return failed;
            // In pieces: a closing owner cancels through the progress callback
            // rather than wait for the whole picture.
            for (size_t done = 0; done < static_cast<size_t> (imageBytes);)
            {
                ZUBDelegate* owner = delegate.load();
                if (done > 0 && owner != nullptr && ! owner->loadProgress (0.0f, "", ""))
                {
                    backgroundImage.reset();
                    return failed;
                }
                const size_t piece = std::min (mfile::blockReadPieceBytes, static_cast<size_t> (imageBytes) - done);
                if (! reader.bytes (backgroundImage.get() + done, piece))
                {
                    backgroundImage.reset();
                    return failed;
                }
                done += piece;
            }
            backgroundImageSize = imageBytes;
        }
    }

    layoutXml = reader.string (mfile::layoutCap);

    libraryNames.clear();
    int32_t nameCount = 0;
    if (! reader.count (nameCount, mfile::minNameBytes))
        return failed;
    for (int32_t i = 0; i < nameCount; ++i)
    {
        std::string text = reader.string (mfile::textCap);
        if (! reader.good())
            return failed;
        libraryNames.push_back (std::move (text));
    }

    applyPendingSettings();
    buildVoicePool();

    int32_t groupCount = 0;
    if (! reader.count (groupCount, mfile::minGroupBytes))
        return failed;

    std::map<std::string, uint64_t> embeddedSamples;   // stored path -> header position
    int failedSearches = 0;

    // Zones join their group without a rebuild of its note table each time (a
    // rebuild walks every zone of the group); the table is rebuilt once when
    // the group is done, or when the load stops inside it.
    struct ZoneMapRebuild
    {
        MGroup* group = nullptr;
        ~ZoneMapRebuild() { finish(); }
        void finish()
        {
            if (group != nullptr)
                group->rebuildZoneMap();
            group = nullptr;
        }
    } pendingMap;

    for (int32_t i = 0; i < groupCount; ++i)
    {
        const std::string groupName = reader.string (mfile::textCap);
        MGroup* group = addGroup (groupName);
        pendingMap.group = group;
        int32_t zoneCount = 0;
        if (! reader.bytes (&group->settings, sizeof (MGroupSettings)) || ! reader.count (zoneCount, mfile::minZoneBytes))
            return failed;
        // The stored field mirrors membership of the active set, which the group
        // joins once it is read whole; until then (and for good when the load
        // stops before) it is not a member. Only 1 asks for it.
        const bool joins = group->settings.active == 1;
        group->settings.active = 0;

        for (int32_t j = 0; j < zoneCount; ++j)
        {
            const std::string storedPath = reader.string (mfile::textCap);
            if (! reader.good())
                return failed;
            const std::string resolved = resolveSamplePath (storedPath, path);

            std::unique_ptr<MZone> zone;
            if (embedded)
            {
                const uint64_t here = reader.position();
                uint64_t samplePosition = here;
                uint64_t continueAt = here;
                const auto shared = storedPath.empty() ? embeddedSamples.end() : embeddedSamples.find (storedPath);
                if (shared != embeddedSamples.end())
                {
                    samplePosition = shared->second;
                }
                else
                {
                    if (! storedPath.empty())
                        embeddedSamples[storedPath] = here;
                    if (! embeddedBlockEnd (reader, here, continueAt))
                        return failed;
                }
                zone = std::make_unique<MZone> (this, std::string(), file, static_cast<int64_t> (samplePosition), true);
                if (! reader.seek (continueAt))
                    return failed;
            }
            else
            {
                zone = std::make_unique<MZone> (this, resolved, nullptr, 0, true);
            }

            const float fraction = static_cast<float> (j) / static_cast<float> (zoneCount) / static_cast<float> (groupCount)
                                 + static_cast<float> (i) / static_cast<float> (groupCount);
            ZUBDelegate* owner = delegate.load();
            if (owner != nullptr && ! owner->loadProgress (fraction, groupName.c_str(), storedPath.c_str()))
                return failed;   // cancelled: the zone goes with the unique_ptr, the file with its owner

            MZoneSettings discarded;
            if (hasUsableSound (*zone))
            {
                if (! reader.bytes (&zone->settings, sizeof (MZoneSettings)))
                    return failed;
                const uint64_t after = reader.position();
                zone->setGroup (group);   // its head follows the group's tune
                zone->prepare();
                if (embedded && ! reader.seek (after))
                    return failed;
                // A sound without frames loads but has nothing to play.
                if (zone->isPlayable())
                    group->addZone (zone.release(), false);
                continue;
            }

            zone.reset();
            // A sample that is missing, or there but unusable (a file or embedded
            // block this reader refuses, or a sound without frames), is searched
            // for like a missing one. A zone without a sample path names nothing
            // to search for.
            if (! resolved.empty() && owner != nullptr && failedSearches < mfile::maxFailedSearches)
            {
                char answer[mfile::answerBytes] = {};
                owner->locateSample (resolved.c_str(), answer, mfile::answerBytes);
                answer[mfile::answerBytes - 1] = 0;
                if (answer[0] != 0)
                {
                    auto found = std::make_unique<MZone> (this, std::string (answer), nullptr, 0, true);
                    if (hasUsableSound (*found))
                    {
                        if (! reader.bytes (&found->settings, sizeof (MZoneSettings)))
                            return failed;
                        found->setGroup (group);
                        found->prepare();
                        if (found->isPlayable())
                            group->addZone (found.release(), false);
                        continue;
                    }
                }
                ++failedSearches;
            }
            if (! reader.bytes (&discarded, sizeof (discarded)))
                return failed;
        }

        pendingMap.finish();
        group->updateZones();
        if (joins)
            activateGroup (group);
    }

    if (getActiveGroupCount() == 0)
        activateGroup (getGroup (0));
    currentGroup.store (getGroup (0));
    applySettings();
    return LoadResult::loaded;
}
