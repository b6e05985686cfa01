// SPDX-License-Identifier: GPL-3.0-or-later
// Small playable instruments for tests of the plug-in, made with the writers of
// ZubWriter.h and WavWriter.h.
#pragma once

#include "tests/support/ZubWriter.h"

#include <functional>
#include <string>
#include <vector>

namespace testsupport
{
/** An embedded instrument named name: `groups` groups of one zone each (a
    quiet sine on every note), 8 voices, no disk streaming. Group records can be
    edited through configure (index, record). */
ZubFile embeddedInstrument (const std::string& name, int groups = 1,
                            const std::function<void (int, ZubRecord&)>& configure = {});

/** An embedded instrument that takes a while to load from a small file: one
    group of `zones` zones on every note, the first storing a 441 Hz sine of
    `frames` frames at root key 60 and the others sharing it, each reading it
    into memory of its own. 8 voices, no streaming. */
ZubFile largeInstrument (const std::string& name, int zones, uint64_t frames);

/** An embedded instrument of many small zones, each looping a 441 Hz sine
    (100 frames a cycle at 44.1 kHz, 44 cycles a loop) at root key 60: one zone
    for every key and each of `velocityLayers` velocity layers, in one group, so
    that anything applied to all zones (a restored state, a rate) has thousands
    to go through. Releases in 30 ms; 32 voices, no streaming. */
ZubFile keyboardInstrument (const std::string& name, int velocityLayers);

/** An embedded instrument named name of one group whose one zone holds a note
    for as long as its key is: a 441 Hz sine (at 44.1 kHz, on every note, root
    key 60) looped over whole periods, released in 30 ms; 8 voices. */
ZubFile loopedInstrument (const std::string& name);

/** An embedded instrument of one key per kind of note, each zone a 441 Hz
    sine (at 44.1 kHz, root key 60) in a group of its own, 8 voices:
    - key 60 "Hits": one-shot, one second, plays to its end whatever the key does;
    - key 62 "Pad": looped, released in 30 ms;
    - key 64 "Release": a release trigger (one-shot, one second) whose velocity
      falls to 0 over 500 ms of holding;
    - key 65 in "Articulation A" or "Articulation B" (both looped, released in
      30 ms), which keys 24 and 25 select (key switches; A and B are groups
      kitArticulationA and kitArticulationB). The other groups play always. */
ZubFile kitInstrument (const std::string& name);
constexpr int kitArticulationA = 3, kitArticulationB = 4;

/** A short mono WAV of a constant value, its folders made. */
void writeSampleWav (const std::string& path);

/** An instrument of one group whose zones play the WAV files at these paths
    (absolute, or relative to the instrument file), 8 voices, no streaming. */
ZubFile externalInstrument (const std::string& name, const std::vector<std::string>& samplePaths);
} // namespace testsupport
