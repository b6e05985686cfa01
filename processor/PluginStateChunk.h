// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in state a host keeps in its project, little-endian, without magic,
// version or size field:
//
//   path       the path's bytes as the file system names it (UTF-8 for text
//              names; a Linux name may hold any byte but NUL) and one NUL (a
//              single NUL when no instrument loaded)
//   settings   the 592-byte instrument settings record
//   G          int32, the number of groups
//   current    int32, the current group's index, -1 for none
//   groups     G group records of 580 bytes, in group order
//
// Hosts hand back whatever their project file holds, so reading trusts nothing:
// every count is checked against the bytes present before anything is copied.
// Nothing here knows JUCE or the engine object, so the reader can be fuzzed alone.
#pragma once

#include "engine/MRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PluginStateChunk
{
    static constexpr size_t settingsBytes = sizeof (MInstrumentSettings);
    static constexpr size_t groupBytes = sizeof (MGroupSettings);
    static constexpr size_t groupCountOffset = settingsBytes;         // in the state part
    static constexpr size_t currentGroupOffset = settingsBytes + 4;
    static constexpr size_t groupsOffset = settingsBytes + 8;

    /** The path's bytes without its NUL; empty when the chunk names no instrument. */
    std::string path;
    /** The bytes after the path's NUL: what a restore overlays on the instrument. */
    std::vector<uint8_t> state;

    /** Splits a chunk at its first NUL. A chunk without one names no instrument
        (and so restores nothing). */
    static PluginStateChunk split (const void* data, size_t size);

    /** The chunk's bytes; the path is cut to at most maxPathBytes first. */
    static std::vector<uint8_t> write (const std::string& path, const MInstrumentSettings& settings,
                                       const std::vector<MGroupSettings>& groups, int32_t currentGroup);
};

/** What a state part holds, as far as it is complete. */
struct SavedState
{
    /** The settings record was present whole. */
    bool hasSettings = false;
    MInstrumentSettings settings {};
    /** The stored group count, its current index and all its records were present. */
    bool hasGroups = false;
    int32_t groupCount = 0;
    int32_t currentGroup = -1;
    std::vector<MGroupSettings> groups;

    /** Reads a state part of any length; never reads past size. */
    static SavedState read (const uint8_t* data, size_t size);
};

/** The longest prefix of at most maxBytes that does not end inside a UTF-8
    character (a byte that is no character's part ends where it stands). */
std::string cutAtCharacter (const std::string& utf8, size_t maxBytes);

/** True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates). */
bool isValidUtf8 (const char* text, size_t size);

/** Copies the fields a restore brings back (interpolation to LFO depth, the
    velocity range, filter mode and cutoff, the effect fields) from a saved record.
    The pool shape (stream, sample format, polyphony), the reverb send, the colour,
    the clip flag and the reserved bytes come from the instrument file and stay.
    A saved float field that is not a finite number keeps the value it had. */
void copyRestoredFields (MInstrumentSettings& into, const MInstrumentSettings& saved);

/** Copies a saved group record whole, except that a float field that is not a
    finite number keeps the value it had. */
void copyRestoredGroup (MGroupSettings& into, const MGroupSettings& saved);
