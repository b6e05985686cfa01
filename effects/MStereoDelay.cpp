// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/MStereoDelay.h"

#include "effects/MEffectsLimits.h"
#include "engine/MRecords.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int defaultRampSteps = 441;          // 10 ms at 44.1 kHz
constexpr double highPassHz = 150.0;
constexpr double lowPassHz = 12000.0;
constexpr float butterworthQ = 0.70710677f;    // 1 / sqrt(2), as float
}

MStereoDelay::MStereoDelay()
    : lineLeft (new float[lineSize]()),
      lineRight (new float[lineSize]())
{
    mix.reset (defaultRampSteps);
    mix.setCurrentAndTargetValue (0.0f);
    mix.setTargetValue (1.0f);
}

int32_t MStereoDelay::lengthForTime (float seconds, float rate)
{
    const float samples = seconds * rate;
    if (! (samples > 0.0f))
        return 0;
    if (samples >= static_cast<float> (lineSize))
        return lineSize;
    return static_cast<int32_t> (samples);
}

bool MStereoDelay::setTime (float seconds, float rate, float& time, int32_t& length)
{
    if (! std::isfinite (seconds) || seconds > effectlimits::maxDelayTime)
        return false;
    time = std::max (seconds, 0.0f);
    length = lengthForTime (time, rate);
    return true;
}

void MStereoDelay::clear()
{
    std::fill_n (lineLeft.get(), lineSize, 0.0f);
    std::fill_n (lineRight.get(), lineSize, 0.0f);
    writeLeft = writeRight = 0;
    outLeft = outRight = 0.0f;
    // A cleared delay is silent: no tail of the old signal rings on in the wet filters.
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
