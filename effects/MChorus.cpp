// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/MChorus.h"

#include "effects/MEffectsLimits.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace
{
constexpr double lineSeconds = 0.1;
constexpr float leftRateHz = 0.7f;         // LFO rates until the first frequency is set
constexpr float rightRateHz = 0.9f;
constexpr double referenceRate = 44100.0;  // the sweep's delays below are samples at this rate
constexpr float rightRateFactor = 1.2f;    // right LFO against the set frequency
constexpr float fractionEpsilon = 1.1920929e-7f;   // 2^-23: closer than this reads the sample itself
}

//==============================================================================
float MSineOscillator::wrap (float value)
{
    float wrapped = std::fmod (value, 6.2831855f);
    if (wrapped < 0.0f)
        wrapped += 6.2831855f;
    // The sum above can round up to 2 pi itself.
    return (wrapped >= 0.0f && wrapped < 6.2831855f) ? wrapped : 0.0f;
}

void MSineOscillator::setFrequency (float hz)
{
    frequency = hz;
    updateIncrement();
}

void MSineOscillator::setSampleRate (float rate)
{
    sampleRate = rate;
    updateIncrement();
}

void MSineOscillator::updateIncrement()
{
    increment = frequency * twoPi / sampleRate;
    // A negative step would walk the phase below 0, where tick() does not look.
    if (! (increment >= 0.0f && increment < 1.0e6f))
        increment = wrap (increment);
}

//==============================================================================
bool MDelayLine::resize (int32_t newLength)
{
    // The new samples first: when memory runs out the line keeps the old ones.
    const int32_t size = newLength > 0 ? newLength : 0;
    std::vector<float> fresh;
    try
    {
        fresh.assign (static_cast<size_t> (size), 0.0f);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    data.swap (fresh);
    length = size;
    return true;
}

void MDelayLine::clear()
{
    std::fill (data.begin(), data.end(), 0.0f);
}

void MDelayLine::release()
{
    std::vector<float>().swap (data);
    length = 0;
}

float MDelayLine::readInterpolated (float delay) const
{
    if (length <= 0)
        return 0.0f;

    const float size = static_cast<float> (length);
    float p = static_cast<float> (writePos) - delay;
    if (! (p >= 0.0f && p < size))
    {
        // One remainder instead of repeated steps: the delay may be any finite value.
        p = std::fmod (p, size);
        if (p < 0.0f)
            p += size;
        if (! (p >= 0.0f && p < size))
            p = 0.0f;
    }

    int32_t i = static_cast<int32_t> (p);
    if (i > length - 1)
        i = length - 1;
    const float f = p - static_cast<float> (i);
    const float a = data[static_cast<size_t> (i)];
    if (f == 0.0f || std::abs (f) < fractionEpsilon)
        return a;
    const int32_t j = (i + 1 == length) ? 0 : i + 1;
    return a + (data[static_cast<size_t> (j)] - a) * f;
}

//==============================================================================
MChorus::MChorus()
{
    modulation.reset (effectlimits::parameterRampSteps);
    modulation.setCurrentAndTargetValue (0.5f);
    mix.reset (effectlimits::parameterRampSteps);
    mix.setCurrentAndTargetValue (0.5f);
    lfoLeft.setFrequency (leftRateHz);
    lfoRight.setFrequency (rightRateHz);
    setSampleRate (static_cast<float> (referenceRate));
}

void MChorus::process (float& left, float& right)
{
    const float b = modulation.getNextValue();

    const float sL = lfoLeft.tick();
    const float eL = static_cast<float> ((static_cast<double> (sL) + 1.01) * b * 100.0);
    const float sR = lfoRight.tick();
    const float eR = static_cast<float> ((static_cast<double> (sR) + 1.01) * b * 100.0);

    // Samples at 44.1 kHz, scaled to the rate: the same milliseconds at any rate.
    delayLeft = static_cast<float> (static_cast<double> (depth * 200.0f + eL) + 0.002) * samplesPerReference;
    delayRight = static_cast<float> (static_cast<double> (depth * 220.0f + eR) + 0.0015) * samplesPerReference;

    const float mL = lineLeft.readInterpolated (delayLeft);
    const float mR = lineRight.readInterpolated (delayRight);

    const float storedLeft = feedback * mR + left;
    const float storedRight = feedback * mL + right;
    lineLeft.write (storedLeft);
    lineRight.write (storedRight);
    linePeak = std::max (linePeak, std::max (std::abs (storedLeft), std::abs (storedRight)));

    const float m = mix.getNextValue();
    left = (1.0f - m) * left + m * mL;
    right = (1.0f - m) * right + m * mR;
}

namespace
{
int32_t lineLengthFor (float rate) { return static_cast<int32_t> (static_cast<double> (rate) * lineSeconds); }
bool acceptsRate (float rate) { return rate >= effectlimits::minSampleRate && rate <= effectlimits::maxSampleRate; }
} // namespace

bool MChorus::makeLinesFor (float rate, Lines& lines) const
{
    if (! acceptsRate (rate))
        return true;   // nothing to make: setSampleRate refuses the rate
    const int32_t length = lineLengthFor (rate);
    if (lineLeft.getLength() == length && lineRight.getLength() == length)
        return true;
    return lines.left.resize (length) && lines.right.resize (length);
}

bool MChorus::setSampleRate (float rate)
{
    Lines lines;
    return makeLinesFor (rate, lines) && setSampleRate (rate, std::move (lines));
}

bool MChorus::setSampleRate (float rate, Lines&& lines)
{
    if (! acceptsRate (rate))
        return false;

    const int32_t length = lineLengthFor (rate);
    if (lineLeft.getLength() == length && lineRight.getLength() == length)
    {
        lineLeft.clear();
        lineRight.clear();
    }
    else if (lines.left.getLength() == length && lines.right.getLength() == length)
    {
        lineLeft = std::move (lines.left);
        lineRight = std::move (lines.right);
    }
    else
    {
        return false;   // lines made for another rate, or none
    }

    // The LFOs keep their rates in Hz (and their phases): only the steps change.
    lfoLeft.setSampleRate (rate);
    lfoRight.setSampleRate (rate);
    samplesPerReference = static_cast<float> (static_cast<double> (rate) / referenceRate);

    delayLeft = delayRight = 0.0f;
    return true;
}

void MChorus::setFrequency (float hz)
{
    lfoLeft.setFrequency (hz);
    lfoRight.setFrequency (hz * rightRateFactor);
}

void MChorus::release()
{
    lineLeft.release();
    lineRight.release();
}
