// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a test run can put windows on screen, for the tests that look at a
// window or a box and so skip where there is none. Needs the framework's GUI
// support (the includer's executable links it).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport
{
/** True when a windowing system is there to put components on screen: DISPLAY
    names one and the framework found a screen on it. The plug-in shows no box
    and opens no chooser otherwise. Message thread. */
inline bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace testsupport

/** Skips the running test, saying why, when no display is available. */
#define OSTREL_REQUIRE_DISPLAY()                                                      \
    if (! testsupport::hasDisplay())                                                  \
        GTEST_SKIP() << "needs a display (DISPLAY is unset or names no screen; "      \
                        "scripts/test.sh runs the tests under xvfb-run)"
