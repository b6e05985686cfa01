// SPDX-License-Identifier: GPL-3.0-or-later
// The instrument and group settings records. Both are stored byte for byte in
// instrument files and in the plug-in state, so their layouts (reserved bytes
// included) never change. Enumeration fields stay raw int32: files may hold any
// value, and every reader has a rule for values outside the list.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Packed, so that no padding ever enters the layout; aligned to 4 bytes (every
// field lies at a multiple of 4), so that each 32-bit field can be read and
// written whole by another thread (engine/MRecordAccess.h).
struct alignas (4) MInstrumentSettings
{
    int32_t streamFrames;            // frames of one stream half and of a streamed zone's head
    int32_t requestedStreamFrames;   // becomes streamFrames at a file load
    int32_t sixteenBit;              // flag: sample memory is int16 (1) or float (0)
    int32_t requestedSixteenBit;
    int32_t diskStreaming;           // flag: voices stream from disk
    int32_t requestedDiskStreaming;
    int32_t polyphony;               // voices in the pool
    int32_t requestedPolyphony;
    int32_t interpolation;           // MInterpolation
    int32_t velocityCurve;           // MVelocityCurve
    int32_t voiceMode;               // MVoiceMode
    float glideTime;                 // milliseconds
    float volume;                    // dB
    float pan;                       // -1 left .. 1 right
    int32_t lfoShape;                // MLFOShape
    int32_t lfoTarget;               // MLFOTarget
    int32_t modSource;               // MModSource
    float lfoRate;                   // Hz
    float lfoDepth;                  // 0..1
    float reverbSend;                // 0..1
    int32_t velocityMinDb;
    int32_t velocityOffsetDb;
    uint8_t reserved88[4];
    int32_t filterMode;              // MFilterMode
    float filterCutoff;              // 0..1
    uint32_t backgroundColour;       // ARGB
    int32_t clipOutput;              // flag
    int32_t distortionEnable;        // flag
    float distortionDrive;
    float distortionGain;
    float distortionMix;
    int32_t fixedVelocity;           // 1..127 fixes every note's velocity
    int32_t cabinetEnable;           // flag
    int32_t delayDivisionRight;      // 0 free, 1..13 tempo division
    int32_t delayEnable;             // flag
    float delayTime;                 // seconds
    int32_t delayDivisionLeft;
    float delayFeedback;
    float delayMix;
    int32_t chorusEnable;            // flag
    float chorusFrequency;           // Hz
    float chorusMod;
    float chorusMix;
    int32_t reverbEnable;            // flag
    float reverbSize;
    float reverbDamping;
    float reverbWidth;
    float reverbMix;
    uint8_t reserved192[400];
};

struct alignas (4) MGroupSettings
{
    int32_t trigger;                 // MGroupTrigger
    int32_t channel;                 // MIDI channel 0..15 of a Channel group
    int32_t keySwitchNote;
    int32_t controller;
    int32_t controllerLow;
    int32_t controllerHigh;
    int32_t program;
    int32_t playMode;                // MGroupMode
    float attackScale;
    float decayScale;
    float sustainScale;
    float releaseScale;
    int32_t keyLow;
    int32_t keyHigh;
    int32_t velocityHigh;            // stored before velocityLow
    int32_t velocityLow;
    int32_t releaseTrigger;          // flag
    float releaseTriggerDecay;       // milliseconds
    float level;                     // dB
    int32_t disabled;                // flag
    int32_t outputPair;              // 0 main only; k: also channels 2k and 2k+1
    float pan;
    int32_t active;                  // flag: member of the active set
    float tune;                      // semitones
    uint8_t reserved96[484];
};

#pragma pack(pop)

static_assert (sizeof (MInstrumentSettings) == 592, "instrument settings are 592 bytes on disk");
static_assert (sizeof (MGroupSettings) == 580, "group settings are 580 bytes on disk");
static_assert (alignof (MInstrumentSettings) == 4 && alignof (MGroupSettings) == 4, "every 32-bit field lies on its own word");

/** One queued MIDI event. sampleOffset is compared as an unsigned number, so a
    negative offset is due only at the block's last sample. */
struct MMidiEvent
{
    uint8_t status = 0;              // type in the high four bits, channel in the low four
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t spare = 0;
    int32_t sampleOffset = 0;
};
static_assert (sizeof (MMidiEvent) == 8, "a queued event is 8 bytes");

namespace MVoiceMode { enum : int32_t { Poly = 0, Mono = 1, Legato = 2 }; }

namespace MGroupMode { enum : int32_t { Stack = 0, RoundRobin = 1, RandomRobin = 2, TotalRandom = 3 }; }
namespace MGroupTrigger { enum : int32_t { Always = 0, Channel = 1, Note = 2, Controller = 3, Program = 4, Manual = 5 }; }
namespace MLFOShape { enum : int32_t { Triangle = 0, Sin = 1, Saw = 2, Square = 3, Exponent = 4 }; }
namespace MLFOTarget { enum : int32_t { None = 0, Pitch = 1, Expression = 2, Pan = 3 }; }
namespace MModSource { enum : int32_t { None = 0, ModWheel = 1, AfterTouch = 2, Velocity = 3 }; }
namespace MFilterMode { enum : int32_t { None = 0, LowPass = 1, HighPass = 2 }; }
namespace MBiquadType
{
enum : int32_t { LowPass = 0, HighPass = 1, BandPassSkirt = 2, BandPassPeak = 3, Notch = 4,
                 AllPass = 5, Peaking = 6, LowShelf = 7, HighShelf = 8 };
}
namespace MVelocityCurve { enum : int32_t { Normal = 0, Weak = 1, Strong = 2 }; }
namespace MInterpolation { enum : int32_t { Linear = 0, Cubic = 1, Optimal = 2 }; }
