// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the state-chunk fuzz target into the folder given:
// whole chunks of zero to three groups, one naming no instrument, a chunk cut
// inside its settings, one without any NUL and one whose count lies.
#include "processor/PluginStateChunk.h"
#include "tests/support/TestFiles.h"

#include <cstdio>
#include <cstring>

using namespace testsupport;

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s corpus-folder\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int index = 0;
    auto seed = [&] (const std::vector<uint8_t>& bytes) { writeFile (folder + "/seed-" + std::to_string (index++), bytes); };

    MInstrumentSettings settings {};
    settings.volume = -6.0f;
    std::vector<MGroupSettings> groups;
    for (int count = 0; count <= 3; ++count)
    {
        seed (PluginStateChunk::write ("/home/user/Instruments/Piano.zub", settings, groups, count - 1));
        groups.emplace_back();
        groups.back().active = 1;
    }
    seed (PluginStateChunk::write ("", settings, groups, 1));

    auto cut = PluginStateChunk::write ("/a.zub", settings, groups, 0);
    cut.resize (100);
    seed (cut);
    seed (std::vector<uint8_t> (64, 'x'));

    auto lying = PluginStateChunk::write ("/b.zub", settings, groups, 2);
    const int32_t huge = 0x7fffffff;
    std::memcpy (lying.data() + 7 + PluginStateChunk::groupCountOffset, &huge, 4);
    seed (lying);
    return 0;
}
