// SPDX-License-Identifier: GPL-3.0-or-later
// The plug-in's settings file as tests write it: the framework's properties-file
// XML, one VALUE element per key.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport
{
/** The key under which the plug-in keeps its instruments folder list. */
constexpr const char* instrumentsFolderKey = "Ostrel DSP:Ostrel_Pellmoor.instruments";

/** Writes the PropertiesFile XML the framework reads: one VALUE per pair. */
void writeSettingsFile (const std::string& path, const std::vector<std::pair<std::string, std::string>>& values);

/** The plug-in's settings file where it looks for it under a home folder
    (folders made), naming the instruments folder list. */
void writeHomeSettings (const std::string& home, const std::string& folderList);
} // namespace testsupport
