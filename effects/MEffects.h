// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MRecords.h"

/** The effects block of one instrument's main output pair.
    Until its stages exist it passes the signal through unchanged. */
class MEffects
{
public:
    MEffects() = default;

    /** Host rate changes; message or host thread. */
    void prepare (double rate);

    /** Stores the tempo for synced delay times. */
    void setTempo (float bpm, int beatsPerBar);

    /** Takes the effect fields of the settings record. The record is writable:
        the automatic reverb writes its values into it. */
    void updateParameters (MInstrumentSettings& settings);

    /** Audio thread, once per sample of the main pair, in place. */
    void processSample (float& left, float& right);

    double getSampleRate() const { return sampleRate; }
    float getTempo() const { return bpm; }
    int getBeatsPerBar() const { return beats; }

private:
    double sampleRate = 48000.0;
    float bpm = 120.0f;
    int beats = 4;
};
