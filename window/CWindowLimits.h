// SPDX-License-Identifier: GPL-3.0-or-later
// Limits of the player window, each with the reason for its value. A player
// layout and its images come from instrument files: outside bytes that reach
// the XML parser and the image decoders only inside these bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wlimits
{
/** Deepest element nesting a layout may have. The framework's XML parser recurses
    once per level; thousands of levels overflow a host's GUI thread stack, while
    a real layout nests three (player, images, image). */
constexpr int maxLayoutDepth = 64;

/** Elements and text pieces a parsed layout may hold. Each costs the parser a
    heap node; a layout of a thousand widgets and its images needs far fewer. */
constexpr int maxLayoutNodes = 16384;

/** Attributes a parsed layout may hold in all: about thirty per widget for the
    most widgets a layout may make, with room to spare. */
constexpr int maxLayoutAttributes = 65536;

/** Distinct element and attribute names a layout may use. The framework keeps
    every name in one process-wide sorted list, and each new name costs an insertion
    into it; a real layout uses a few dozen, plus one per image index. */
constexpr int maxLayoutNames = 4096;

/** Widgets one layout makes; further widget elements are ignored. More controls
    than this fit on no screen. */
constexpr int maxWidgetsPerLayout = 1024;

/** Images one layout keeps from its Images elements; further ones are skipped. */
constexpr int maxImagesPerLayout = 256;

/** Largest width or height of a decoded image. Larger files (a few hundred
    compressed bytes can declare 16000 x 16000) are refused from their header. */
constexpr int maxImageSide = 4096;

/** Pixels all images of one build may decode to together, the instrument's
    background included: 128 MB of ARGB pixels. */
constexpr int64_t maxLayoutPixels = int64_t { 32 } << 20;

/** Largest image file a layout may carry, in bytes after base64 decoding. */
constexpr size_t maxImageFileBytes = size_t { 16 } << 20;

/** Scans a progressive JPEG may have. Each scan walks the whole image, so a small
    file of many scans costs seconds; encoders write about ten. */
constexpr int maxJpegScans = 64;

/** Largest width or height of the player, and of any widget on it; positions stay
    within the same distance of the player's corner. Beyond any screen. */
constexpr int maxLayoutSide = 4096;

/** The smallest player: a window must have an area. */
constexpr int minPlayerSide = 1;

/** Longest web address a layout button opens, in UTF-8 bytes. Addresses come
    from instrument files and end up on the browser opener's command line;
    browsers and servers refuse far shorter ones anyway. */
constexpr int maxWebAddressBytes = 2048;

/** How often the message thread looks whether a browser opener it started has
    ended, so that none is left behind as a zombie process of the host. */
constexpr int openerReapIntervalMs = 250;

/** Font height used when a layout gives none, or one that is not a finite number. */
constexpr float defaultFontHeight = 12.0f;
/** The framework's own limits on font heights, applied before the value is narrowed. */
constexpr double minFontHeight = 0.1;
constexpr double maxFontHeight = 10000.0;
} // namespace wlimits
