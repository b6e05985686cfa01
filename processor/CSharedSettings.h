// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** The plug-in's settings file as the processors of one process share it: one
    juce::PropertiesFile object per file, so every instance reads what another
    wrote a moment ago and none writes back an older copy over it. The object
    guards itself with its own lock (any thread may read and write it); with a
    save delay of 0 each change is on disk before setValue returns. It lives
    while any processor holds it. */
class CSharedSettings
{
public:
    /** The one object for file, made with options when no processor holds it yet. */
    static std::shared_ptr<juce::PropertiesFile> open (const juce::File& file, const juce::PropertiesFile::Options& options);
};
