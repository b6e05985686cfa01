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
} // namespace effectlimits
