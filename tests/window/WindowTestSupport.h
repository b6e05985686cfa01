// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the window tests: test images with recognisable frames, component
// snapshots and synthetic mouse events.
#pragma once

#include "tests/support/DisplayCheck.h"
#include "window/CLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace windowtest
{
/** The colour of frame k of a test strip: red channel 4k, so frames 0..63 read
    back unambiguously. */
juce::Colour frameColour (int k);
/** Which test-strip frame a pixel shows, -1 for a transparent pixel. */
int frameOfPixel (juce::Colour pixel);

juce::Image solidImage (int width, int height, juce::Colour colour);
/** frames frames of frameWidth x frameHeight in frameColour (k), stacked top to
    bottom or side by side. */
juce::Image stripImage (int frameWidth, int frameHeight, int frames, bool stacked);

/** The component painted (with its children) into an image of its own size. */
juce::Image snapshot (juce::Component& component);

/** Installs the plug-in's look and feel as the process default while it lives. */
struct PluginLook
{
    PluginLook() { juce::LookAndFeel::setDefaultLookAndFeel (&look); }
    ~PluginLook() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
    CLookAndFeel look;
};

/** Writes the picture as a PNG file named name under the build tree's test data
    (tests/data/snapshots), where a person finds it; nothing when the tests run
    outside ctest (no data folder given). */
void keepSnapshot (const juce::Image& picture, const char* name);

/** A mouse event on the component at pos for a press that happened at down. */
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> pos,
                             juce::Point<float> down, int clicks = 1);
} // namespace windowtest
