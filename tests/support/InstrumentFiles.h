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

/** A short mono WAV of a constant value, its folders made. */
void writeSampleWav (const std::string& path);

/** An instrument of one group whose zones play the WAV files at these paths
    (absolute, or relative to the instrument file), 8 voices, no streaming. */
ZubFile externalInstrument (const std::string& name, const std::vector<std::string>& samplePaths);
} // namespace testsupport
