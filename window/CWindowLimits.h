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

/** Longest layout text the player reads, in bytes up to the first NUL; a longer
    one is refused before anything is parsed. The file format lets a layout take
    50 MB, but the parse holds several times the bytes at once: their text (a
    byte above 0x7f takes two), the parsed tree (the same again) and, while the
    parser appends to a value or text piece, a second copy of that piece. Six
    bytes a layout byte at worst: 72 MB for 12 MB. The parse runs before any
    image is decoded, the background included, and frees the text as it ends.
    The images' worst case (about 81 MB, below) counts the text of their largest
    file in the tree, 5.3 MB; the other 6.7 MB of a layout at the limit take
    twice that in the tree at most, 13.4 MB: about 95 MB in all. 12 MB holds two
    image files of the largest size in base64 besides the widgets. */
constexpr size_t maxLayoutTextBytes = size_t { 12 } << 20;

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

// The images of one build hold at most, while the last of them decodes: the
// pixels of all (maxLayoutPixels, 64 MB of ARGB), that image's file
// (maxImageFileBytes, 4 MB) with its text in the parsed layout (a third more),
// and the largest decoder work space, the JPEG library's (maxJpegWorkBytes,
// 8 MB). The PNG and GIF decoders write their rows straight into the image and
// keep a row or two besides; the PNG library keeps no text, only a colour
// profile and an Exif block of 1 MB at most each. About 81 MB in all, under the
// 100 MB a player may take, with room for its widgets.

/** Pixels all images of one build may decode to together, the instrument's
    background included: 64 MB of ARGB pixels, one image of the largest size. */
constexpr int64_t maxLayoutPixels = int64_t { 16 } << 20;

/** Largest image file a layout may carry, in bytes after base64 decoding. A
    player's images compress to a few hundred kilobytes; 4 MB holds a JPEG
    photograph of the largest size. */
constexpr size_t maxImageFileBytes = size_t { 4 } << 20;

/** Work space of the JPEG library beyond the pixels. Only a file of several scans
    (progressive) needs more than a few rows: it keeps every coefficient of the
    image, 6 bytes a pixel with full colour and 3 with colour halved each way. So
    progressive files of 1280 x 1024 with full colour or 1920 x 1080 with halved
    colour decode, while larger ones are refused (one of the largest size would
    need 100 MB); files of one scan decode at any size allowed. */
constexpr long maxJpegWorkBytes = 8l << 20;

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
