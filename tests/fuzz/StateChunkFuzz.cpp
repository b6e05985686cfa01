// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: a host's state chunk, as untrusted as a project file can make it.
#include "processor/CProcessorLimits.h"
#include "processor/PluginStateChunk.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto chunk = PluginStateChunk::split (data, size);
    if (chunk.path.find ('\0') != std::string::npos)
        __builtin_trap();

    const auto saved = SavedState::read (chunk.state.data(), chunk.state.size());
    if (saved.hasGroups && (! saved.hasSettings || saved.groups.size() != static_cast<size_t> (saved.groupCount)
                            || PluginStateChunk::groupsOffset + saved.groups.size() * PluginStateChunk::groupBytes > chunk.state.size()))
        __builtin_trap();

    MInstrumentSettings settings {};
    settings.polyphony = 32;
    settings.streamFrames = 44100;
    copyRestoredFields (settings, saved.settings);
    if (settings.polyphony != 32 || settings.streamFrames != 44100)
        __builtin_trap();   // the pool's shape never comes from a chunk

    // Written again, the chunk keeps a path of whole characters within the limit.
    const auto written = PluginStateChunk::write (chunk.path, settings, saved.groups, saved.currentGroup);
    const auto again = PluginStateChunk::split (written.data(), written.size());
    if (again.path.size() > climits::maxPathBytes || chunk.path.compare (0, again.path.size(), again.path) != 0)
        __builtin_trap();
    const auto reread = SavedState::read (again.state.data(), again.state.size());
    if (! reread.hasSettings || ! reread.hasGroups || reread.groups.size() != saved.groups.size()
        || std::memcmp (&reread.settings, &settings, sizeof (settings)) != 0)
        __builtin_trap();
    return 0;
}
