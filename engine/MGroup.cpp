// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/MGroup.h"

#include "engine/MZone.h"
#include "platform/Random.h"

#include <algorithm>

MGroup::MGroup()
{
    // A new group answers every key and velocity and scales its envelope times by 1.
    settings.controller = 1;
    settings.attackScale = settings.decayScale = settings.sustainScale = settings.releaseScale = 1.0f;
    settings.keyLow = 0;
    settings.keyHigh = 127;
    settings.velocityLow = 0;
    settings.velocityHigh = 127;
    // With no zones this leaves the group without a table.
    rebuildZoneMap();
}

MGroup::~MGroup() { deleteZones(); }

void MGroup::deleteZones()
{
    for (auto* zone : zones)
        delete zone;   // each zone silences every voice first
    zones.clear();
    // The emptied list leaves no table, so later lookups find no zone.
    rebuildZoneMap();
}

// The group keeps the pointer and deleteZones later deletes it. Passing false for rebuildMap lets
// a caller add many zones and rebuild once.
bool MGroup::addZone (MZone* zone, bool rebuildMap)
{
    if (zone == nullptr)
        return false;
    zones.push_back (zone);
    zone->setGroup (this);
    zone->updateGains();
    if (rebuildMap)
        rebuildZoneMap();
    return true;
}

MZone* MGroup::getZone (int index) const
{
    return index >= 0 && index < static_cast<int> (zones.size()) ? zones[static_cast<size_t> (index)] : nullptr;
}

namespace
{
// Entries of one group's table, all cells together (32 MB of pointers, room for
// 256 zones that each cover every note and velocity): zones past it, which only
// a malformed file can bring, stay out of the table, so the running count can
// never wrap and a small file cannot claim gigabytes.
constexpr size_t maxTableEntries = size_t { 1 } << 22;

// A zone's key and velocity ranges as table indexes; false when it covers no
// cell. Ranges come from files: they are clamped before they index anything.
bool coveredCells (const MZoneSettings& s, int& k0, int& k1, int& v0, int& v1)
{
    // Clamps both ends to 0..127 and refuses ranges wholly outside or reversed: low -5 and high
    // 200 give 0..127, while low 130 is refused.
    auto range = [] (int32_t low, int32_t high, int& from, int& to) {
        from = std::clamp (low, 0, 127);
        to = std::clamp (high, 0, 127);
        return low <= 127 && high >= 0 && from <= to;
    };
    return range (s.keyLow, s.keyHigh, k0, k1) && range (s.velocityLow, s.velocityHigh, v0, v1);
}
} // namespace

void MGroup::rebuildZoneMap()
{
    constexpr int cells = numNotes * numVelocities;
    struct Cells { int k0 = 0, k1 = -1, v0 = 0, v1 = -1; };
    // Unlisted zones keep k1 = -1 and v1 = -1, so the second pass runs no loop for them.
    std::vector<Cells> listed (zones.size());
    std::vector<uint32_t> counts (cells, 0);
    size_t total = 0;

    for (size_t z = 0; z < zones.size(); ++z)
    {
        Cells c;
        if (! coveredCells (zones[z]->settings, c.k0, c.k1, c.v0, c.v1))
            continue;
        // Keys 60..71 across velocities 0..127 cover 12 × 128 = 1536 cells.
        const auto covered = static_cast<size_t> (c.k1 - c.k0 + 1) * static_cast<size_t> (c.v1 - c.v0 + 1);
        // The check is written as a subtraction so it cannot overflow. A zone that does not fit is
        // skipped, but a smaller zone after it may still get in.
        if (covered > maxTableEntries - total)
            continue;
        total += covered;
        listed[z] = c;
        for (int k = c.k0; k <= c.k1; ++k)
            for (int v = c.v0; v <= c.v1; ++v)
                ++counts[static_cast<size_t> (k * numVelocities + v)];
    }

    // A group without a listed zone keeps no table at all.
    if (total == 0)
    {
        std::vector<uint32_t>().swap (cellStart);
        std::vector<MZone*>().swap (cellZones);
        return;
    }

    // Prefix sums: cell c holds the entries cellStart[c] up to cellStart[c + 1]. Counts 2, 0, 1
    // give 0, 2, 2, 3.
    cellStart.assign (cells + 1, 0);
    for (int c = 0; c < cells; ++c)
        cellStart[static_cast<size_t> (c + 1)] = cellStart[static_cast<size_t> (c)] + counts[static_cast<size_t> (c)];

    cellZones.assign (cellStart.back(), nullptr);
    // fill is each cell's next free slot. Zones are placed in list order, so each cell keeps the
    // group's zone order, which pickZone and nextStackZone index.
    std::vector<uint32_t> fill (cellStart.begin(), cellStart.end() - 1);
    for (size_t z = 0; z < zones.size(); ++z)
    {
        const Cells& c = listed[z];
        for (int k = c.k0; k <= c.k1; ++k)
            for (int v = c.v0; v <= c.v1; ++v)
                cellZones[fill[static_cast<size_t> (k * numVelocities + v)]++] = zones[z];
    }
}

void MGroup::updateZones()
{
    for (auto* zone : zones)
        zone->updateGains();
}

int MGroup::getCellSize (uint8_t note, uint8_t velocity) const
{
    if (cellStart.empty())
        return 0;
    const auto c = static_cast<size_t> (cellIndex (note, velocity));
    return static_cast<int> (cellStart[c + 1] - cellStart[c]);
}

MZone* MGroup::getCellZone (uint8_t note, uint8_t velocity, int index) const
{
    // An index out of range, or a group without a table, gives null.
    if (index < 0 || index >= getCellSize (note, velocity))
        return nullptr;
    return cellZones[cellStart[static_cast<size_t> (cellIndex (note, velocity))] + static_cast<size_t> (index)];
}

bool MGroup::answers (uint8_t note, uint8_t velocity) const
{
    return note >= mrecord::load (settings.keyLow) && note <= mrecord::load (settings.keyHigh)
        && velocity >= mrecord::load (settings.velocityLow) && velocity <= mrecord::load (settings.velocityHigh);
}

MZone* MGroup::pickZone (uint8_t note, uint8_t velocity)
{
    if (! answers (note, velocity))
        return nullptr;
    const int n = getCellSize (note, velocity);
    if (n == 0)
        return nullptr;

    int f = 0;
    const int32_t playMode = mrecord::load (settings.playMode);
    if (playMode < MGroupMode::RandomRobin)
    {
        // Round robin takes the cell's zone after the last pick; with n = 3 and lastPick 2 that is
        // 0. Widening keeps lastPick + 1 from overflowing.
        f = static_cast<int> ((static_cast<int64_t> (lastPick) + 1) % n);
        if (f < 0)
            f += n;
    }
    else if (playMode == MGroupMode::RandomRobin)
    {
        // Random but no repeat: landing on the last pick moves one on when the cell has more than
        // one zone.
        f = platform::random() % n;
        if (f == lastPick && n > 1)
            f = (f + 1) % n;
    }
    else
    {
        f = platform::random() % n;
    }

    // lastPick is one per group, so a pick in one cell shifts the round robin of every other cell.
    lastPick = f;
    return getCellZone (note, velocity, f);
}

// Successive calls hand out the cell's zones in order, then null, which sets the one shared cursor
// back to 0 for the next walk.
MZone* MGroup::nextStackZone (uint8_t note, uint8_t velocity)
{
    if (answers (note, velocity) && stackCursor < getCellSize (note, velocity))
        return getCellZone (note, velocity, stackCursor++);
    stackCursor = 0;
    return nullptr;
}
