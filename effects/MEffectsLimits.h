// SPDX-License-Identifier: GPL-3.0-or-later
// Limits of the effects block, in one place. Values from files, chunks and the
// host are brought inside them before they reach the audio thread.
#pragma once

namespace effectlimits
{
/** Lowest host rate taken: the reverb's shortest all-pass line needs 196 Hz to hold
    one sample, and no audio interface runs below 8 kHz. */
constexpr double minSampleRate = 1000.0;

/** Highest host rate taken: the chorus lines grow with the rate, and the reverb sizes
    its lines with int products that overflow above about 1.3 MHz. */
constexpr double maxSampleRate = 768000.0;

/** Longest delay time in seconds; longer times are ignored. The delay lines hold
    this long at the rate of the last prepare. */
constexpr float maxDelayTime = 8.0f;

/** Highest filter cutoff as a share of the rate: a design at or above Nyquist is unstable. */
constexpr double maxCutoffShare = 0.45;

/** Largest magnitude of a sample entering the block: +60 dB over full scale is no
    signal, and keeping far below float overflow keeps every feedback path finite. */
constexpr float maxInputSample = 1000.0f;

/** Distortion input gain range: 0..1 is the control's range; beyond 16 the
    waveshaper is saturated for any audible input anyway. */
constexpr float maxDistortionGain = 16.0f;

/** Chorus LFO rate range in Hz: above 20 Hz the sweep turns into audible vibrato-FM. */
constexpr float maxChorusFrequency = 20.0f;

/** A stage's tail has died out once what it holds and gives stays below -120 dB:
    far under any converter's noise floor, so skipping it from then on is inaudible. */
constexpr float quietLevel = 1.0e-6f;

/** Steps of the distortion's and the chorus's parameter ramps: 10 ms at 44.1 kHz,
    a step a sample whatever the rate. */
constexpr int parameterRampSteps = 441;

/** Silence a stage runs through after a change before it may be skipped: longer
    than the distortion filters' decay and, from 8820 Hz up, than every parameter
    ramp; below that the ramps' own steps are the longer wait. */
constexpr double quietSettleSeconds = 0.05;

/** Wet share below which a stage's output no longer shows what its state holds:
    such a stage is never skipped, as its tail cannot be heard dying out. */
constexpr float minQuietWetShare = 0.001f;

/** Samples the cabinet's convolver may still hold after its input falls silent,
    beyond the response itself: blocks in flight for any block layout up to 8192. */
constexpr int cabinetBlockSlack = 16384;

/** Longest reverb lines (comb plus all-pass, with the stereo spread) in seconds:
    the time silence takes to pass through the reverb once. */
constexpr double reverbLineSeconds = 0.06;

/** The reverb's comb feedback is roomSize * 0.28 + 0.7 and its longest comb holds
    1640 samples at 44.1 kHz: each pass through it leaves at most that share. Its
    tail is timed from these, as its denormal guard keeps a residue circulating at
    about -115 dB for good, which no level test would see fall below -120 dB. */
constexpr double reverbFeedbackPerRoom = 0.28;
constexpr double reverbFeedbackOffset = 0.7;
constexpr double reverbLongestCombSeconds = 1640.0 / 44100.0;

/** Bound on the reverb's tail level for an input peak of 1 (input gain, eight
    combs at full resonance, all-passes and wet scaling), with room to spare. */
constexpr double reverbTailGain = 100.0;
} // namespace effectlimits
