// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdint>

/** Images of a player layout and an instrument's background: outside bytes that
    reach an image decoder only when their header declares a size the player can
    afford. Any thread; no shared state. */
namespace layout
{
/** Decodes the framework's memory-block text form of bytes: the decimal byte
    count, a full stop, then six bits per character from the framework's table
    (characters outside it are skipped). The count must be a plain positive
    number (blanks around it allowed), no more than the characters after the stop
    can hold and no more than maxBytes; otherwise false and out is left empty. */
bool decodeMemoryBlockText (const juce::String& text, size_t maxBytes, juce::MemoryBlock& out);

/** The size an image file declares, read the way the decoder that would take the
    bytes reads it. */
struct DeclaredImageSize
{
    bool known = false;   // false: no decoder takes these bytes, or the header is unreadable
    int width = 0;
    int height = 0;
};
DeclaredImageSize readDeclaredImageSize (const void* data, size_t size);

/** Decodes a PNG, JPEG or GIF file when its header declares a size of at most
    wlimits::maxImageSide on each side whose pixels fit in pixelsLeft, which then
    shrinks by them. Anything else (other bytes, a refused size, a file that does
    not decode) gives a null image and leaves pixelsLeft alone; a file whose size
    is allowed is charged even when the rest of it does not decode. The files are
    decoded by libpng, libjpeg and giflib with every error caught: the framework's
    readers carry on after a fatal library error (PNG, JPEG) or read and write
    past their buffers (GIF), so they never see outside bytes. */
juce::Image decodeImageWithinLimits (const void* data, size_t size, int64_t& pixelsLeft);
} // namespace layout
