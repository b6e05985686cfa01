// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the seed corpus of the instrument-file fuzz target into the folder
// given: small files with embedded samples of both formats (shared and not),
// external samples named "a.wav" (the target writes that file beside its
// input), a missing sample, a cancelled load, no groups, and a file of every
// kind of text field.
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"
#include "tests/support/ZubWriter.h"


using namespace testsupport;

int main (int argc, char** argv)
{
    testsupport::SeedCorpus corpus;
    if (! corpus.open (argc, argv))
        return 2;
    auto seed = [&] (const ZubFile& file) { file.write (corpus.nextPath()); };

    auto small = [] (bool embedded, bool streaming) {
        ZubFile file = playableFile (embedded);
        file.settings = instrumentRecord (streaming, true, 4, 1024);
        return file;
    };
    auto looped = [] (uint64_t frames) {
        return zoneRecord (frames).i32 (zoneField::loopMode, 2).u64 (zoneField::loopStartFrame, 8).i32 (zoneField::crossfadeMode, 1);
    };

    {
        ZubFile file = small (true, true);
        ZubGroup group = playableGroup ("G");
        group.settings.i32 (groupField::outputPair, 2).i32 (groupField::playMode, 1);
        group.zones.push_back (embeddedZone ("s", sineBlock (40, 2, 441.0, 44100.0, 0.5, 2), zoneRecord (40)));
        group.zones.push_back (sharingZone ("s", looped (40)));
        group.zones.push_back (embeddedZone ("", sineBlock (30, 1, 441.0, 44100.0, 0.5, 4), zoneRecord (30)));
        file.groups.push_back (group);
        seed (file);
    }
    {
        ZubFile file = small (false, false);
        file.infoText = "info";
        file.image = { 1, 2, 3 };
        file.layout = "<PlayerLayout/>";
        file.names = { "a", "b" };
        ZubGroup first = playableGroup ("A");
        first.settings.i32 (groupField::active, 1);
        first.zones.push_back (externalZone ("a.wav", looped (64)));
        first.zones.push_back (externalZone ("missing.wav", zoneRecord (64)));
        ZubGroup second = playableGroup ("B");
        second.settings.i32 (groupField::trigger, 2).i32 (groupField::keySwitchNote, 36);
        second.zones.push_back (externalZone ("a.wav", zoneRecord (64).i32 (zoneField::velocityHigh, 50)));
        file.groups = { first, second };
        seed (file);
    }
    {
        ZubFile file = small (false, true);
        ZubGroup group = playableGroup ("cancel");
        group.zones.push_back (externalZone ("a.wav", zoneRecord (64)));
        file.groups.push_back (group);
        seed (file);
    }
    seed (small (true, false));
    return 0;
}
