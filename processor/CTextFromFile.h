// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Text stored in an instrument file (names, sample paths): UTF-8 when it is
    well-formed, otherwise one character per byte, so an old 8-bit name still
    shows and no malformed sequence reaches the framework's strings. */
juce::String textFromFile (const std::string& bytes);

