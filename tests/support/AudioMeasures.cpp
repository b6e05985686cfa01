// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/AudioMeasures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace testsupport
{
double zeroCrossingFrequency (const std::vector<float>& signal, double sampleRate, size_t from)
{
    // Both stay at -1 until the first rising crossing is found; an interpolated crossing time is
    // never negative, so a negative first means "none yet".
    double first = -1.0, last = -1.0;
    int crossings = 0;
    // Starting at max(from, 1) keeps signal[i - 1] in range.
    for (size_t i = std::max<size_t> (from, 1); i < signal.size(); ++i)
        if (signal[i - 1] < 0.0f && signal[i] >= 0.0f)
        {
            // Linear interpolation of the crossing point.
            const double t = static_cast<double> (i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    if (crossings < 2)
        return 0.0;
    // n crossings span n - 1 periods. For example, 3 crossings at 10.0 and 110.0 at 44100 Hz give
    // 2 * 44100 / 100 = 882 Hz.
    return (crossings - 1) * sampleRate / (last - first);
}

float peak (const std::vector<float>& signal, size_t from, size_t to)
{
    float most = 0.0f;
    // The end is clamped to the signal's size, so an empty range, or one starting past the end,
    // gives 0.
    for (size_t i = from; i < std::min (to, signal.size()); ++i)
        most = std::max (most, std::abs (signal[i]));
    return most;
}

size_t longestRunBelow (const std::vector<float>& signal, float level)
{
    size_t longest = 0, run = 0;
    for (const float v : signal)
    {
        // Any sample at or above level ends the current run.
        run = std::abs (v) < level ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

double rms (const std::vector<float>& signal, size_t from, size_t to)
{
    to = std::min (to, signal.size());
    // An empty range returns 0 rather than dividing by zero.
    if (to <= from)
        return 0.0;
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += static_cast<double> (signal[i]) * signal[i];
    return std::sqrt (sum / static_cast<double> (to - from));
}

double levelSwingFrequency (const std::vector<float>& signal, double sampleRate, size_t window, size_t from)
{
    if (window == 0)
        return 0.0;
    std::vector<float> levels;
    // Only whole windows are measured, and a partial window at the end is dropped. Each window
    // yields one level, so the levels run at sampleRate / window: 44100 Hz with 441-sample windows
    // gives 100 levels a second.
    for (size_t start = from; start + window <= signal.size(); start += window)
        levels.push_back (peak (signal, start, start + window));
    if (levels.empty())
        return 0.0;
    double mean = 0.0;
    for (const float level : levels)
        mean += level;
    mean /= static_cast<double> (levels.size());
    // Centring the levels on their mean makes each swing cross zero, so zeroCrossingFrequency can
    // time it.
    for (auto& level : levels)
        level -= static_cast<float> (mean);
    return zeroCrossingFrequency (levels, sampleRate / static_cast<double> (window));
}

float largestStep (const std::vector<float>& signal, size_t from, size_t to)
{
    float most = 0.0f;
    // Starting at max(from, 1) keeps signal[i - 1] in range.
    for (size_t i = std::max<size_t> (from, 1); i < std::min (to, signal.size()); ++i)
        most = std::max (most, std::abs (signal[i] - signal[i - 1]));
    return most;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to)
{
    float most = 0.0f;
    for (size_t i = from; i < std::min ({ to, a.size(), b.size() }); ++i)
        most = std::max (most, std::abs (a[i] - b[i]));
    return most;
}

size_t firstAtLeast (const std::vector<float>& signal, float level, size_t from)
{
    for (size_t i = from; i < signal.size(); ++i)
        if (std::abs (signal[i]) >= level)
            return i;
    // SIZE_MAX is returned when no sample qualifies.
    return SIZE_MAX;
}

size_t firstBelow (const std::vector<float>& signal, float level, size_t from)
{
    for (size_t i = from; i < signal.size(); ++i)
        if (std::abs (signal[i]) < level)
            return i;
    return SIZE_MAX;
}

double decibels (double level)
{
    // For example, 0.5 gives about -6.02 dB.
    return level > 0.0 ? 20.0 * std::log10 (level) : -std::numeric_limits<double>::infinity();
}
} // namespace testsupport
