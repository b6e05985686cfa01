// SPDX-License-Identifier: GPL-3.0-or-later
// Simple measurements of rendered audio, shared by the engine tests and the
// test host's demo run (which links nothing of the engine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport
{
/** Frequency of a roughly periodic signal from its rising zero crossings. */
double zeroCrossingFrequency (const std::vector<float>& signal, double sampleRate, size_t from = 0);

float peak (const std::vector<float>& signal, size_t from = 0, size_t to = SIZE_MAX);
/** The most samples in a row whose magnitude stays below level. */
size_t longestRunBelow (const std::vector<float>& signal, float level);
double rms (const std::vector<float>& signal, size_t from = 0, size_t to = SIZE_MAX);
/** How often a signal's level swings up and down (a tremolo, an LFO on the
    volume), in Hz: the peaks of windows of window samples from from on, timed
    about their mean by zeroCrossingFrequency. A window spans at least one
    period of the tone itself. */
double levelSwingFrequency (const std::vector<float>& signal, double sampleRate, size_t window, size_t from = 0);
/** The largest difference between neighbouring samples from..to (the step from
    sample from - 1 to from counts when from > 0). */
float largestStep (const std::vector<float>& signal, size_t from = 0, size_t to = SIZE_MAX);
/** The largest difference between two signals, sample by sample, from..to
    (as far as the shorter one goes). */
float largestDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from = 0, size_t to = SIZE_MAX);
/** The first sample from `from` on whose magnitude reaches level; SIZE_MAX when none does. */
size_t firstAtLeast (const std::vector<float>& signal, float level, size_t from = 0);
/** The first sample from `from` on whose magnitude is below level; SIZE_MAX when none is. */
size_t firstBelow (const std::vector<float>& signal, float level, size_t from = 0);
/** A level in dB (full scale 1); silence is -infinity. */
double decibels (double level);
} // namespace testsupport
