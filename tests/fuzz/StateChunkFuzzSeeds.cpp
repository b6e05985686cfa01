// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the state-chunk fuzz target into the folder given:
// chunks naming the target's two instruments (with their own group counts and
// others), one naming a file that is not there, a path longer than a chunk
// keeps, a path that is not UTF-8, one naming no instrument, a chunk cut
// inside its settings, one without any NUL and one whose count lies.
#include "processor/PluginStateChunk.h"
#include "tests/support/TestFiles.h"

#include <cstring>

#ifndef OSTREL_FUZZ_LIBRARY
#error "the seeds name the fuzz target's instrument library"
#endif

using namespace testsupport;

int main (int argc, char** argv)
{
    SeedCorpus corpus;
    if (! corpus.open (argc, argv))
        return 2;
    const std::string library = std::string (OSTREL_FUZZ_LIBRARY) + "/lib/";
    auto seed = [&] (const std::vector<uint8_t>& bytes) { corpus.add (bytes); };

    MInstrumentSettings settings {};
    settings.volume = -6.0f;
    settings.filterMode = 1;
    settings.filterCutoff = 0.3f;
    settings.delayEnable = 1;
    std::vector<MGroupSettings> groups;
    for (int count = 0; count <= 3; ++count)
    {
        seed (PluginStateChunk::write (library + "a.zub", settings, groups, count - 1));
        seed (PluginStateChunk::write (library + "b.zub", settings, groups, count - 1));
        groups.emplace_back();
        groups.back().active = 1;
        groups.back().keyHigh = 127;
        groups.back().velocityHigh = 127;
    }
    seed (PluginStateChunk::write (library + "gone.zub", settings, groups, 1));
    seed (PluginStateChunk::write (library + "caf\xe9 \xff.zub", settings, groups, 1));
    seed (PluginStateChunk::write ("", settings, groups, 1));

    // Longer than the 4095 bytes a chunk keeps of a path: written raw, as a
    // host may hand back what another program stored.
    std::string longPath = library;
    while (longPath.size() < 5000)
        longPath += "\xc3\xa9";
    std::vector<uint8_t> longChunk (longPath.begin(), longPath.end());
    longChunk.push_back (0);
    longChunk.insert (longChunk.end(), reinterpret_cast<const uint8_t*> (&settings),
                      reinterpret_cast<const uint8_t*> (&settings) + sizeof (settings));
    seed (longChunk);

    auto cut = PluginStateChunk::write (library + "a.zub", settings, groups, 0);
    cut.resize (library.size() + 6 + 100);
    seed (cut);
    seed (std::vector<uint8_t> (64, 'x'));

    auto lying = PluginStateChunk::write (library + "a.zub", settings, groups, 2);
    const int32_t huge = 0x7fffffff;
    std::memcpy (lying.data() + library.size() + 6 + PluginStateChunk::groupCountOffset, &huge, 4);
    seed (lying);
    return 0;
}
