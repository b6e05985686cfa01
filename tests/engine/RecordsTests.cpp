// SPDX-License-Identifier: GPL-3.0-or-later
// The settings records are stored byte for byte in instrument files and state
// chunks: their layouts are fixed. Expected offsets are written out here, not
// derived from the structs, so that a misplaced field shows.
#include "engine/MRecords.h"
#include "engine/MZone.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace
{
// One row of the layout check: the field's name for the failure message, the offset the compiler
// gave it, and the offset written out by hand.
struct FieldRow
{
    // The member name as text, produced by the # in FIELD, so a failing row names its field.
    const char* name;
    size_t actual;
    size_t expected;
};

// Uses EXPECT rather than ASSERT, so every misplaced field of a record is reported in one run
// instead of stopping at the first.
void expectOffsets (const std::vector<FieldRow>& rows)
{
    for (const auto& row : rows)
        EXPECT_EQ (row.actual, row.expected) << row.name;
}

// Pairs offsetof on the real struct with the hand-written offset; nothing about the expected value
// comes from the struct.
#define FIELD(type, field, offset) FieldRow { #field, offsetof (type, field), offset }

} // namespace

// Fields sit 4 bytes apart from 0 to 188. With sizeof 592 and reserved192 at 192, the reserved
// tail and any padding after it span 592 - 192 = 400 bytes.
TEST (Records, InstrumentSettingsLayout)
{
    // Checked apart from the offsets: a field added after the last one, or a resized reserved
    // tail, moves no offset and shows only here.
    EXPECT_EQ (sizeof (MInstrumentSettings), 592u);
    expectOffsets ({
        FIELD (MInstrumentSettings, streamFrames, 0), FIELD (MInstrumentSettings, requestedStreamFrames, 4),
        FIELD (MInstrumentSettings, sixteenBit, 8), FIELD (MInstrumentSettings, requestedSixteenBit, 12),
        FIELD (MInstrumentSettings, diskStreaming, 16), FIELD (MInstrumentSettings, requestedDiskStreaming, 20),
        FIELD (MInstrumentSettings, polyphony, 24), FIELD (MInstrumentSettings, requestedPolyphony, 28),
        FIELD (MInstrumentSettings, interpolation, 32), FIELD (MInstrumentSettings, velocityCurve, 36),
        FIELD (MInstrumentSettings, voiceMode, 40), FIELD (MInstrumentSettings, glideTime, 44),
        FIELD (MInstrumentSettings, volume, 48), FIELD (MInstrumentSettings, pan, 52),
        FIELD (MInstrumentSettings, lfoShape, 56), FIELD (MInstrumentSettings, lfoTarget, 60),
        FIELD (MInstrumentSettings, modSource, 64), FIELD (MInstrumentSettings, lfoRate, 68),
        FIELD (MInstrumentSettings, lfoDepth, 72), FIELD (MInstrumentSettings, reverbSend, 76),
        FIELD (MInstrumentSettings, velocityMinDb, 80), FIELD (MInstrumentSettings, velocityOffsetDb, 84),
        FIELD (MInstrumentSettings, reserved88, 88), FIELD (MInstrumentSettings, filterMode, 92),
        FIELD (MInstrumentSettings, filterCutoff, 96), FIELD (MInstrumentSettings, backgroundColour, 100),
        FIELD (MInstrumentSettings, clipOutput, 104), FIELD (MInstrumentSettings, distortionEnable, 108),
        FIELD (MInstrumentSettings, distortionDrive, 112), FIELD (MInstrumentSettings, distortionGain, 116),
        FIELD (MInstrumentSettings, distortionMix, 120), FIELD (MInstrumentSettings, fixedVelocity, 124),
        FIELD (MInstrumentSettings, cabinetEnable, 128), FIELD (MInstrumentSettings, delayDivisionRight, 132),
        FIELD (MInstrumentSettings, delayEnable, 136), FIELD (MInstrumentSettings, delayTime, 140),
        FIELD (MInstrumentSettings, delayDivisionLeft, 144), FIELD (MInstrumentSettings, delayFeedback, 148),
        FIELD (MInstrumentSettings, delayMix, 152), FIELD (MInstrumentSettings, chorusEnable, 156),
        FIELD (MInstrumentSettings, chorusFrequency, 160), FIELD (MInstrumentSettings, chorusMod, 164),
        FIELD (MInstrumentSettings, chorusMix, 168), FIELD (MInstrumentSettings, reverbEnable, 172),
        FIELD (MInstrumentSettings, reverbSize, 176), FIELD (MInstrumentSettings, reverbDamping, 180),
        FIELD (MInstrumentSettings, reverbWidth, 184), FIELD (MInstrumentSettings, reverbMix, 188),
        FIELD (MInstrumentSettings, reserved192, 192),
    });
}

// The order is fixed by the stored bytes, not by meaning: velocityHigh at 56 comes before
// velocityLow at 60. The tail from reserved96 to 580 spans 484 bytes.
TEST (Records, GroupSettingsLayout)
{
    EXPECT_EQ (sizeof (MGroupSettings), 580u);
    expectOffsets ({
        FIELD (MGroupSettings, trigger, 0), FIELD (MGroupSettings, channel, 4),
        FIELD (MGroupSettings, keySwitchNote, 8), FIELD (MGroupSettings, controller, 12),
        FIELD (MGroupSettings, controllerLow, 16), FIELD (MGroupSettings, controllerHigh, 20),
        FIELD (MGroupSettings, program, 24), FIELD (MGroupSettings, playMode, 28),
        FIELD (MGroupSettings, attackScale, 32), FIELD (MGroupSettings, decayScale, 36),
        FIELD (MGroupSettings, sustainScale, 40), FIELD (MGroupSettings, releaseScale, 44),
        FIELD (MGroupSettings, keyLow, 48), FIELD (MGroupSettings, keyHigh, 52),
        FIELD (MGroupSettings, velocityHigh, 56), FIELD (MGroupSettings, velocityLow, 60),
        FIELD (MGroupSettings, releaseTrigger, 64), FIELD (MGroupSettings, releaseTriggerDecay, 68),
        FIELD (MGroupSettings, level, 72), FIELD (MGroupSettings, disabled, 76),
        FIELD (MGroupSettings, outputPair, 80), FIELD (MGroupSettings, pan, 84),
        FIELD (MGroupSettings, active, 88), FIELD (MGroupSettings, tune, 92),
        FIELD (MGroupSettings, reserved96, 96),
    });
}

// The four frame positions step by 8 bytes (24, 32, 40, 48), so each takes 8 bytes, unlike the
// 4-byte fields around them. The tail from reserved100 to 608 spans 508 bytes.
TEST (Records, ZoneSettingsLayout)
{
    EXPECT_EQ (sizeof (MZoneSettings), 608u);
    expectOffsets ({
        FIELD (MZoneSettings, rootKey, 0), FIELD (MZoneSettings, keyLow, 4), FIELD (MZoneSettings, keyHigh, 8),
        FIELD (MZoneSettings, velocityHigh, 12), FIELD (MZoneSettings, velocityLow, 16),
        FIELD (MZoneSettings, loopMode, 20), FIELD (MZoneSettings, startFrame, 24),
        FIELD (MZoneSettings, endFrame, 32), FIELD (MZoneSettings, loopStartFrame, 40),
        FIELD (MZoneSettings, loopEndFrame, 48), FIELD (MZoneSettings, levelDb, 56),
        FIELD (MZoneSettings, pan, 60), FIELD (MZoneSettings, attackMs, 64), FIELD (MZoneSettings, decayMs, 68),
        FIELD (MZoneSettings, sustainDb, 72), FIELD (MZoneSettings, releaseMs, 76),
        FIELD (MZoneSettings, tuneCents, 80), FIELD (MZoneSettings, fixedPitch, 84),
        FIELD (MZoneSettings, ignoreVelocity, 88), FIELD (MZoneSettings, exclusiveGroup, 92),
        FIELD (MZoneSettings, crossfadeMode, 96), FIELD (MZoneSettings, reserved100, 100),
    });
}

// Three one-byte fields at 0, 1 and 2, then sampleOffset at 4, which leaves byte 3 unused inside
// the 8 bytes.
TEST (Records, MidiEventIsEightBytes)
{
    EXPECT_EQ (sizeof (MMidiEvent), 8u);
    EXPECT_EQ (offsetof (MMidiEvent, status), 0u);
    EXPECT_EQ (offsetof (MMidiEvent, data1), 1u);
    EXPECT_EQ (offsetof (MMidiEvent, data2), 2u);
    EXPECT_EQ (offsetof (MMidiEvent, sampleOffset), 4u);
}
