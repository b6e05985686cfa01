// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace resources
{
// The player's default images as PNG file bytes, compiled in from images/ (drawn
// by generate_default_images.cpp). The window decodes them where it needs them.

/** 593 x 242: the built-in player's panel. */
extern const unsigned char defaultBackgroundImagePng[];
extern const int defaultBackgroundImagePngSize;
/** 34 x 17: a button's normal state (left half) and pressed state (right half). */
extern const unsigned char defaultButtonImagePng[];
extern const int defaultButtonImagePngSize;
/** 31 x 34: a fader's thumb. */
extern const unsigned char defaultFaderThumbPng[];
extern const int defaultFaderThumbPngSize;
/** 2 x 14: a level meter's bar of five segments. */
extern const unsigned char defaultMeterImagePng[];
extern const int defaultMeterImagePngSize;
/** 100 x 6000: sixty square VU dial frames, top to bottom. */
extern const unsigned char defaultVuFilmstripPng[];
extern const int defaultVuFilmstripPngSize;
} // namespace resources
