// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MRecordAccess.h"
#include "engine/MRecords.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class MZone;

/** A set of zones with one trigger rule and one play mode. A note picks zones
    through a 128 x 128 table of note and velocity cells, rebuilt whenever a
    zone is added or removed, so the audio thread finds them in one lookup. */
class MGroup
{
public:
    static constexpr int numNotes = 128;
    static constexpr int numVelocities = 128;

    MGroup();
    ~MGroup();

    /** Shared field by field (engine/MRecordAccess.h): the audio thread reads it,
        the host's parameters, the window and loads write it. */
    MGroupSettings settings {};
    std::string name;

    /** Takes ownership; false for null. Rebuilds the table unless told not to:
        a reader adding many zones rebuilds it once after the last. Load thread. */
    bool addZone (MZone* zone, bool rebuildMap = true);
    void deleteZones();
    void rebuildZoneMap();

    /** Recomputes every zone's envelope coefficients and gains. Only under the
        instrument's stream lock, which serialises every recomputation (writers
        of the record ask MInstrument::updateGroupZones instead). */
    void updateZones();

    /** The record was written (by the audio thread, a host's parameter, the
        window): whoever serves the instrument's zone work recomputes the zones. */
    void markZonesStale() { zonesStale.store (true, std::memory_order_release); }
    bool takeZonesStale() { return zonesStale.exchange (false, std::memory_order_acquire); }

    /** Audio thread: the zone a note plays in every mode but Stack, or null. */
    MZone* pickZone (uint8_t note, uint8_t velocity);

    /** Audio thread: one step of the Stack walk through a cell, or null at its end. */
    MZone* nextStackZone (uint8_t note, uint8_t velocity);

    /** Ends a Stack walk early, so the next note starts from the cell's first zone. */
    void endStackWalk() { stackCursor = 0; }

    int getZoneCount() const { return static_cast<int> (zones.size()); }
    MZone* getZone (int index) const;
    int getCellSize (uint8_t note, uint8_t velocity) const;
    MZone* getCellZone (uint8_t note, uint8_t velocity, int index) const;
    int getLastPick() const { return lastPick; }
    int getStackCursor() const { return stackCursor; }

    MGroup (const MGroup&) = delete;
    MGroup& operator= (const MGroup&) = delete;

private:
    bool answers (uint8_t note, uint8_t velocity) const;
    static int cellIndex (uint8_t note, uint8_t velocity) { return (note & 0x7f) * numVelocities + (velocity & 0x7f); }

    std::vector<MZone*> zones;               // owned
    std::atomic<bool> zonesStale { false };
    int32_t lastPick = 0;
    int32_t stackCursor = 0;
    // Cell c lists cellZones[cellStart[c] .. cellStart[c + 1]), in zone order.
    std::vector<uint32_t> cellStart;   // empty while no zone is listed
    std::vector<MZone*> cellZones;
};
