// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/CSharedSettings.h"

#include <iterator>
#include <map>
#include <mutex>

std::shared_ptr<juce::PropertiesFile> CSharedSettings::open (const juce::File& file, const juce::PropertiesFile::Options& options)
{
    // Processors are made on the host's message thread, but a host that makes
    // them elsewhere still gets one object per file.
    static std::mutex lock;
    static std::map<juce::String, std::weak_ptr<juce::PropertiesFile>> open;

    const std::lock_guard<std::mutex> guard (lock);
    for (auto entry = open.begin(); entry != open.end();)
        entry = entry->second.expired() ? open.erase (entry) : std::next (entry);
    auto& slot = open[file.getFullPathName()];
    if (auto shared = slot.lock())
        return shared;
    auto made = std::make_shared<juce::PropertiesFile> (file, options);
    slot = made;
    return made;
}
