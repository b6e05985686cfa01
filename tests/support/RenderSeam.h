// SPDX-License-Identifier: GPL-3.0-or-later
// The reference paths the render tests compare with: the instrument handing
// the main pair on one sample at a time and walking every voice at every sample,
// and the effects running every stage on silence. Set only while nothing renders.
// And the instrument's locks, which a test holds to stand for another thread
// that holds them while the audio thread renders or the streaming thread sweeps,
// and the rate its effects block runs at and how long a stage of it was quiet.
#pragma once

#include "effects/MEffects.h"
#include "engine/MInstrument.h"

#include <cstdint>
#include <mutex>

struct MRenderSeam
{
    static void setSamplePerRun (MInstrument& instrument, bool perSample) { instrument.samplePerRun = perSample; }
    static void setSkipSilentStages (MEffects& effects, bool skip) { effects.skipSilentStages = skip; }
    static void setSkipSilentStages (MInstrument& instrument, bool skip) { setSkipSilentStages (instrument.effects, skip); }

    static std::mutex& queueLock (MInstrument& instrument) { return instrument.queueMutex; }
    static std::mutex& activeGroupsLock (MInstrument& instrument) { return instrument.activeGroupsLock; }
    static std::recursive_mutex& streamLock (MInstrument& instrument) { return instrument.streamLock; }
    /** What a sweep of the streaming thread does first when it serves zone work
        (under streamLock, before it recomputes): takes the flag that announces
        it. True when the flag was up. */
    static bool takeZonesWaiting (MInstrument& instrument) { return instrument.zonesWaiting.exchange (false); }

    /** The rate the instrument's effects block is prepared for. */
    static double effectsRate (const MInstrument& instrument) { return instrument.effects.getSampleRate(); }
    /** Samples the delay has been quiet for (skipped from its tail length on);
        new parameters start the count again. */
    static int64_t delayQuietSamples (const MInstrument& instrument) { return instrument.effects.delayQuiet; }
};
