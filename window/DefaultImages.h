// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

// The player's built-in images, decoded anew on each call (callers share the
// result through the image's reference count). A null image means the compiled-in
// bytes did not decode, which the tests rule out.

/** 593 x 242: the panel behind the built-in layout. */
juce::Image defaultBackgroundImage();
/** 34 x 17: normal state in the left 17 x 17, pressed state in the right. */
juce::Image defaultButtonImage();
/** 31 x 34: a fader's thumb. */
juce::Image defaultFaderThumb();
/** 2 x 14: a level meter's bar. */
juce::Image defaultMeterImage();
/** 100 x 6000: sixty 100 x 100 VU frames stacked top to bottom. */
juce::Image defaultVuFilmstrip();
