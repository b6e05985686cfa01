// SPDX-License-Identifier: GPL-3.0-or-later
#include "effects/MAmpStage.h"

#include "effects/MEffectsLimits.h"

#include "resources/ImpulseResponse.h"
#include "resources/WaveshaperTable.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace
{
constexpr float inputScale = 1.5f;
constexpr float outputScale = 0.38f;
constexpr float waveshaperLimit = 4.5f;        // table input range used: 500..9500
constexpr float waveshaperStepsPerUnit = 1000.0f;
constexpr int waveshaperCentre = 5000;

// Drive filter prototype: a drive-controlled resistor with 47 nF, in the feedback
// path of a gain stage with 1 Mohm and 10 pF.
constexpr double c1 = 0.047e-6;
constexpr double cp = 10.0e-12;
constexpr double rx = 1.0e6;
constexpr float driveResistorSpan = 1.0e6f;
constexpr float driveResistorMin = 4700.0f;

// The cabinet's convolution: 2 x 64 response samples applied directly, then
// FFT stages of 64 and 256-sample blocks. Larger blocks cost less per sample but
// make single calls heavier; 256 keeps every step of the work well under 2 us.
constexpr size_t cabinetFirstBlock = 64;
constexpr size_t cabinetLargestBlock = 256;

// Resampling the cabinet's response: sinc taps on each side of a point, at the
// cutoff. 32 keeps the pass band flat within 0.01 dB to 90 % of Nyquist.
constexpr double resampleHalfWidth = 32.0;
constexpr double resampleTableSteps = 256.0;   // kernel table points per cycle: read within 2e-5
}

MAmpStage::MAmpStage()
    : convolver (std::make_unique<fftconvolver::StagedConvolver>())
{
    driveRamp.reset (effectlimits::parameterRampSteps);
    driveRamp.setCurrentAndTargetValue (0.0f);
    driveRamp.setTargetValue (0.99f);
    lastDrive = 0.99f;
    clearDriveFilter();
    setDrive (0.9f, 44100.0);

    makeupGain = 6.2215986f;
    gainRamp.reset (effectlimits::parameterRampSteps);
    gainRamp.setCurrentAndTargetValue (0.0f);
    gainRamp.setTargetValue (1.0f);
    mixRamp.reset (effectlimits::parameterRampSteps);
    mixRamp.setCurrentAndTargetValue (0.0f);
    mixRamp.setTargetValue (1.0f);

    updateAntiAliasFilter();
    loadImpulseResponse();
}

void MAmpStage::loadImpulseResponse()
{
    responseLength = resources::impulseResponseLength;
    responseRate = resources::impulseResponseRate;
    convolver->init (cabinetFirstBlock, cabinetLargestBlock, resources::builtInImpulseResponse,
                     static_cast<size_t> (resources::impulseResponseLength));
}

bool MAmpStage::loadImpulseResponse (double rate, const std::vector<float>& response)
{
    if (rate == responseRate)
        return true;
    Cabinet cabinet;
    if (! buildCabinet (rate, response, cabinet))
        return false;
    takeCabinet (std::move (cabinet));
    return true;
}

bool MAmpStage::buildCabinet (double rate, const std::vector<float>& response, Cabinet& cabinet)
{
    try
    {
        auto built = std::make_unique<fftconvolver::StagedConvolver>();
        // The convolver keeps a copy of what it needs of the response.
        if (! built->init (cabinetFirstBlock, cabinetLargestBlock, response.data(), response.size()))
            return false;
        cabinet.convolver = std::move (built);
        cabinet.rate = rate;
        cabinet.length = static_cast<int64_t> (response.size());
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void MAmpStage::takeCabinet (Cabinet&& cabinet)
{
    if (cabinet.convolver == nullptr)
        return;
    convolver = std::move (cabinet.convolver);
    responseRate = cabinet.rate;
    responseLength = cabinet.length;
}

std::vector<float> MAmpStage::impulseResponseAt (double rate)
{
    const double from = resources::impulseResponseRate;
    const float* const h = resources::builtInImpulseResponse;
    const int length = resources::impulseResponseLength;
    if (rate == from || ! (rate > 0.0) || ! std::isfinite (rate))
        return std::vector<float> (h, h + length);

    // The windowed sinc (Hann window, zero at resampleHalfWidth cycles of the
    // cutoff), tabulated once and read with linear interpolation: a few
    // milliseconds for the whole response even at the highest rates.
    const auto tableSize = static_cast<size_t> (resampleHalfWidth * resampleTableSteps) + 2;
    std::vector<double> kernel (tableSize, 0.0);
    for (size_t i = 0; i + 1 < tableSize; ++i)
    {
        const double x = static_cast<double> (i) / resampleTableSteps;
        const double sinc = i == 0 ? 1.0 : std::sin (M_PI * x) / (M_PI * x);
        kernel[i] = x < resampleHalfWidth ? sinc * (0.5 + 0.5 * std::cos (M_PI * x / resampleHalfWidth)) : 0.0;
    }

    // out[m] is the response, band-limited below the lower of the two Nyquist
    // frequencies, at m x step source samples. The factor step x cutoff keeps the
    // sum over the response, and so its frequency response, as it was (more
    // samples at a higher rate, each smaller).
    const double step = from / rate;                      // source samples per output sample
    const double cutoff = std::min (1.0, rate / from);    // of the source's Nyquist
    const double reach = resampleHalfWidth / cutoff;      // source samples on each side
    const auto count = static_cast<size_t> (std::floor ((length - 1 + reach) / step)) + 1;
    std::vector<float> out (count, 0.0f);
    for (size_t m = 0; m < count; ++m)
    {
        const double t = static_cast<double> (m) * step;
        const int first = std::max (0, static_cast<int> (std::ceil (t - reach)));
        const int last = std::min (length - 1, static_cast<int> (std::floor (t + reach)));
        double sum = 0.0;
        for (int n = first; n <= last; ++n)
        {
            const double u = std::abs (t - n) * cutoff * resampleTableSteps;
            const auto i = static_cast<size_t> (u);
            if (i + 1 >= tableSize)
                continue;
            const double f = u - static_cast<double> (i);
            sum += static_cast<double> (h[n]) * (kernel[i] + (kernel[i + 1] - kernel[i]) * f);
        }
        out[m] = static_cast<float> (sum * step * cutoff);
    }
    return out;
}

void MAmpStage::processCabinet (float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] *= cabinetInputScale;
    convolver->process (samples, samples, count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] *= cabinetOutputScale;
}

void MAmpStage::setDrive (float drive, double rate)
{
    driveRamp.setTargetValue (drive);
    const float v = driveRamp.getNextValue();
    // A settled ramp keeps the design, unless the rate it was made for has gone.
    if (v == lastDrive && static_cast<float> (rate) == sampleRate)
        return;
    lastDrive = v;
    designDriveFilter (drive, rate);
}

void MAmpStage::prepareDistortion (double rate)
{
    designDriveFilter (designedDrive, rate);
    updateAntiAliasFilter();
    clearDistortion();
}

void MAmpStage::clearDistortion()
{
    clearDriveFilter();
    antiAlias.clear();
    previousInput = 0.0f;
    for (float& s : oversampled)
        s = 0.0f;
}

void MAmpStage::designDriveFilter (float drive, double rate)
{
    sampleRate = static_cast<float> (rate);
    designedDrive = drive;

    const double r = static_cast<double> ((1.0f - drive) * driveResistorSpan + driveResistorMin);
    const double k = 2.0 * oversampling * rate;
    const double l = r * c1 + rx * cp;
    const double o = (rx * c1 + l) * k;
    const double h = r * c1 * rx * cp;
    const double rr = h * k * k;

    b0 = static_cast<float> (1.0 + o + rr);
    b1 = static_cast<float> (2.0 - 2.0 * h * k * k);
    b2 = static_cast<float> (1.0 - o + rr);
    a0 = static_cast<float> (1.0 + l * k + rr);
    a1 = static_cast<float> (2.0 - 2.0 * h * k * k);
    a2 = static_cast<float> (1.0 - l * k + rr);
}

void MAmpStage::updateAntiAliasFilter()
{
    antiAlias.design (sampleRate * 0.5f, static_cast<float> (oversampling) * sampleRate);
    clearDriveFilter();
}

float MAmpStage::readWaveshaper (float y)
{
    // Written so that a NaN fails both tests and reads the centre.
    float v = 0.0f;
    if (y >= -waveshaperLimit && y <= waveshaperLimit)
        v = y;
    else if (y > waveshaperLimit)
        v = waveshaperLimit;
    else if (y < -waveshaperLimit)
        v = -waveshaperLimit;

    const float p = v * waveshaperStepsPerUnit + static_cast<float> (waveshaperCentre);
    // The clamp keeps p in 500..9500, where truncation is the floor; bounding the
    // index too keeps all four reads inside the table whatever the arithmetic does.
    int b = static_cast<int> (p);
    if (b < 1)
        b = 1;
    if (b > resources::waveshaperTableSize - 3)
        b = resources::waveshaperTableSize - 3;
    const float f = p - static_cast<float> (b);
    const float* t = resources::waveshaperTable;
    if (f == 0.0f)
        return t[b];

    // Optimal 2x-oversampled 4-point 3rd-order polynomial (z-form).
    const float z = f - 0.5f;
    const float e1 = t[b + 1] + t[b];
    const float o1 = t[b + 1] - t[b];
    const float e2 = t[b + 2] + t[b - 1];
    const float o2 = t[b + 2] - t[b - 1];
    const float k0 = e1 * 0.45868972f + e2 * 0.04131402f;
    const float k1 = o1 * 0.48068026f + o2 * 0.17577925f;
    const float k2 = e2 * 0.24614027f - e1 * 0.246185f;
    const float k3 = o2 * 0.10174986f - o1 * 0.36030924f;
    return ((k3 * z + k2) * z + k1) * z + k0;
}

void MAmpStage::processDistortion (float& x)
{
    const float step = (x - previousInput) / static_cast<float> (oversampling);
    for (float& s : oversampled)
        s = 0.0f;

    for (int i = 1; i <= oversampling; ++i)
    {
        const float s = previousInput + static_cast<float> (i) * step;
        const float g = gainRamp.getNextValue();
        const float u = g * inputScale * s;

        float y = (b0 * u + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2) / a0;
        if (! std::isfinite (y))
        {
            clearDriveFilter();
            y = 0.0f;
        }
        else
        {
            x2 = x1;
            x1 = u;
            y2 = y1;
            y1 = y;
        }

        oversampled[i - 1] = antiAlias.process (readWaveshaper (y));
    }
    previousInput = x;

    const float m = mixRamp.getNextValue();
    x = (1.0f - m) * x + m * (oversampled[oversampling - 1] * makeupGain) * outputScale;
}
