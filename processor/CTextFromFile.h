// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <string>

/** Text stored in an instrument file (names, sample paths): UTF-8 when it is
    well-formed, otherwise one character per byte, so an old 8-bit name still
    shows and no malformed sequence reaches the framework's strings. */
juce::String textFromFile (const std::string& bytes);

/** Files below the folders of a ";"-separated list (quotes group, blanks
    trimmed) whose names match the wildcard, folder by folder in list order,
    recursively, following links but not into cycles. */
juce::Array<juce::File> findFilesBelow (const juce::String& folderList, const juce::String& wildcard);
