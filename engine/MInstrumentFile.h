// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the instrument-file reader ("*.zub"), shared with the library
// scan that reads only a file's head.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace mfile
{
constexpr int32_t textCap = 1024;              // names, vendor, info text, sample paths
constexpr int32_t layoutCap = 52428800;        // the player layout XML
constexpr int32_t minimumVersion = 200;
constexpr int maxFailedSearches = 3;           // missing-sample questions per load
constexpr int answerBytes = 512;               // the delegate's answer buffer
// The player's background picture is the one block of the file read whole into
// memory. An uncompressed 4K picture (3840 x 2160 x 4 bytes) is about 33 MB;
// twice that is room for any real one, and a larger count is a damaged field
// (or a file made to exhaust the host's memory): the picture is skipped.
constexpr int64_t maxImageBytes = 64ll << 20;
// Large blocks are read in pieces, and between pieces a load may be cancelled.
constexpr size_t blockReadPieceBytes = 1u << 20;

// Least bytes one stored item occupies; a count that could not fit in the bytes
// that remain is refused before anything is made for it.
constexpr uint64_t minGroupBytes = 1 + 580 + 4;  // empty name, record, zone count
constexpr uint64_t minZoneBytes = 1 + 608;       // empty path, record
constexpr uint64_t minNameBytes = 1;
} // namespace mfile

/** Reads bytes up to and including a NUL, or cap bytes, or to the end of the
    file; returns the bytes before the NUL, at most cap - 1 of them. */
std::string readString (std::FILE* stream, int32_t cap);

/** The path to open for a sample path stored in an instrument file: stored
    paths are relative to the instrument file's folder ("..\" climbs) unless
    absolute ("\" or "/" first, or a drive letter). Separators in the result are
    "\"; the file opener turns them into "/". */
std::string resolveSamplePath (const std::string& samplePath, const std::string& instrumentPath);
