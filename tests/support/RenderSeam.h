// SPDX-License-Identifier: GPL-3.0-or-later
// The reference paths the render tests compare with: the instrument handing
// the main pair on one sample at a time and walking every voice at every sample,
// and the effects running every stage on silence. Set only while nothing renders.
#pragma once

#include "effects/MEffects.h"
#include "engine/MInstrument.h"

struct MRenderSeam
{
    static void setSamplePerRun (MInstrument& instrument, bool perSample) { instrument.samplePerRun = perSample; }
    static void setSkipSilentStages (MEffects& effects, bool skip) { effects.skipSilentStages = skip; }
};
