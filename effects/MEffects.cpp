// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/MEffects.h"

void MEffects::prepare (double rate)
{
    if (rate >= 10.0)
        sampleRate = rate;
}

void MEffects::setTempo (float newBpm, int newBeats)
{
    bpm = newBpm;
    beats = newBeats;
}

void MEffects::updateParameters (MInstrumentSettings&) {}

void MEffects::processSample (float&, float&) {}
