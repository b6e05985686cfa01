// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/MStereoDelay.h"

#include "effects/MEffectsLimits.h"
#include "engine/MRecords.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
constexpr int defaultRampSteps = 441;          // 10 ms at 44.1 kHz
constexpr double highPassHz = 150.0;
constexpr double lowPassHz = 12000.0;
constexpr float butterworthQ = 0.70710677f;    // 1 / sqrt(2), as float
}

MStereoDelay::MStereoDelay()
    : lineLeft (new float[static_cast<size_t> (lineCapacityFor (initialRate))]()),
      lineRight (new float[static_cast<size_t> (lineCapacityFor (initialRate))]()),
      lineCapacity (lineCapacityFor (initialRate))
{
    mix.reset (defaultRampSteps);
    mix.setCurrentAndTargetValue (0.0f);
    mix.setTargetValue (1.0f);
}

int32_t MStereoDelay::lineCapacityFor (double rate)
{
    // Lengths come from time x rate in float: the rate as the audio thread sees it.
    const double samples = std::ceil (static_cast<double> (effectlimits::maxDelayTime)
                                      * static_cast<double> (static_cast<float> (rate)));
    if (! (samples >= 1.0))
        return 1;
    const double most = std::ceil (static_cast<double> (effectlimits::maxDelayTime) * effectlimits::maxSampleRate);
    return static_cast<int32_t> (std::min (samples, most));
}

int32_t MStereoDelay::lengthForTime (float seconds, float rate) const
{
    const float samples = seconds * rate;
    if (! (samples > 0.0f))
        return 0;
    if (samples >= static_cast<float> (lineCapacity))
        return lineCapacity;
    return static_cast<int32_t> (samples);
}

bool MStereoDelay::setTime (float seconds, float rate, float& time, int32_t& length) const
{
    if (! std::isfinite (seconds) || seconds > effectlimits::maxDelayTime)
        return false;
    time = std::max (seconds, 0.0f);
    length = lengthForTime (time, rate);
    return true;
}

bool MStereoDelay::makeLinesFor (double rate, Lines& lines) const
{
    const int32_t capacity = lineCapacityFor (rate);
    if (capacity == lineCapacity)
        return true;
    // Zeroed here, so that the audio thread's first writes meet no fresh pages.
    lines.left.reset (new (std::nothrow) float[static_cast<size_t> (capacity)]());
    lines.right.reset (new (std::nothrow) float[static_cast<size_t> (capacity)]());
    if (lines.left == nullptr || lines.right == nullptr)
    {
        lines = Lines();
        return false;
    }
    lines.capacity = capacity;
    return true;
}

void MStereoDelay::prepare (double rate)
{
    Lines lines;
    makeLinesFor (rate, lines);
    prepare (rate, std::move (lines));
}

void MStereoDelay::prepare (double rate, Lines&& lines)
{
    if (lines.capacity > 0 && lines.left != nullptr && lines.right != nullptr)
    {
        lineLeft = std::move (lines.left);
        lineRight = std::move (lines.right);
        lineCapacity = lines.capacity;
    }
    // The times are in seconds: the same echo at the new rate.
    const auto samplesPerSecond = static_cast<float> (rate);
    lengthLeft = lengthForTime (timeLeft, samplesPerSecond);
    lengthRight = lengthForTime (timeRight, samplesPerSecond);
    clear();
}

void MStereoDelay::clear()
{
    writePos = 0;
    outLeft = outRight = 0.0f;
    forget();
}

void MStereoDelay::forget()
{
    // Reads further back than `written` give silence, so what the lines hold
    // from before is never heard, and nothing needs zeroing.
    written = 0;
    linePeak = 0.0f;
    // Nor does a tail of the old signal ring on in the wet filters.
    for (int i = 0; i < 2; ++i)
    {
        highPass[i].clear();
        lowPass[i].clear();
    }
}

void MStereoDelay::designFilters (double rate)
{
    for (int i = 0; i < 2; ++i)
    {
        highPass[i].design (MBiquadType::HighPass, highPassHz, rate, butterworthQ, 0.0);
        lowPass[i].design (MBiquadType::LowPass, lowPassHz, rate, butterworthQ, 0.0);
    }
}

void MStereoDelay::retimeMix (double rate)
{
    mix.reset (static_cast<int> (std::floor (rate * 0.01)));
}
