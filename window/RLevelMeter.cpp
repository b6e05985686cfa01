// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/RLevelMeter.h"

#include <cmath>

//==============================================================================
RLevelMeter::RLevelMeter (juce::Image newImage)
{
    setImage (std::move (newImage));
    // The level starts at silenceDb, so this raises it to 0 dB: a new meter shows full scale and
    // then falls through the driver's ticks.
    setLevel (0.0f);
    setOpaque (false);
    // The first meter to register starts the driver's timer.
    RLevelMeterDriver::getInstance()->addMeter (this);
}

RLevelMeter::~RLevelMeter()
{
    // A meter that outlives the framework's GUI shutdown finds no driver and must
    // not raise a new one (its timer could never be stopped).
    if (auto* driver = RLevelMeterDriver::getInstanceWithoutCreating())
        driver->removeMeter (this);
}

void RLevelMeter::setImage (juce::Image newImage)
{
    image = std::move (newImage);
    setSize (image.getWidth(), image.getHeight());
    // A square image counts as vertical.
    isHorizontal = image.getHeight() < image.getWidth();
    repaint();
}

void RLevelMeter::setLedMode (bool on)
{
    ledMode = on;
    repaint();
}

void RLevelMeter::setMinimumDb (float dB)
{
    if (! std::isfinite (dB))
        return;
    minimumDb = dB;
    repaint();
}

void RLevelMeter::setMaximumDb (float dB)
{
    if (! std::isfinite (dB))
        return;
    if (maximumDb > minimumDb)
        maximumDb = dB;
    repaint();
}

void RLevelMeter::setLevel (float dB)
{
    if (std::isnan (dB))
        return;
    // Clamping comes before the comparison, so an infinite peak is stored as 100 dB.
    dB = std::min (dB, maximumLevelDb);
    if (dB > level)
    {
        level = dB;
        repaint();
    }
}

void RLevelMeter::setLinearLevel (float peak)
{
    float dB = silenceDb;
    if (peak > 0.0f) // false for NaN too
        dB = std::max (silenceDb, 20.0f * std::log10 (peak));
    setLevel (dB);
}

void RLevelMeter::decayStep()
{
    // With the bottom at -30 dB, a level of 0 dB falls to -31 dB in 31 ticks, about 1.55 seconds,
    // and then stays there.
    if (level >= minimumDb)
    {
        level -= 1.0f;
        repaint();
    }
}

float RLevelMeter::getBarFraction() const
{
    const float span = minimumDb - maximumDb;
    // An empty range has no inside: a level above its bottom is full scale.
    if (span == 0.0f)
        return level > minimumDb ? 1.0f : 0.0f;
    // The span is negative for a top above the bottom, hence the abs: with -30..0 and a level of
    // -12, 18 / -30 gives 0.6. A level above the top gives more than 1, which is cut to 1.
    return std::min (1.0f, std::abs (std::max (0.0f, level - minimumDb) / span));
}

float RLevelMeter::getLedOpacity() const
{
    // With the bottom at 0 dB the fade has no width: lit exactly at 0 dB.
    if (minimumDb == 0.0f)
        return level == 0.0f ? 1.0f : 0.0f;
    // The fade runs from the bottom to 0 dB whatever the top: with the bottom at -30, a level of
    // -12 gives 1 − 0.4 = 0.6, and any level at or below the bottom gives 0.
    return 1.0f - std::min (1.0f, std::abs (level / minimumDb));
}

void RLevelMeter::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;

    const int w = image.getWidth();
    const int h = image.getHeight();
    g.setOpacity (1.0f);

    if (ledMode)
    {
        g.setOpacity (getLedOpacity());
        g.drawImageAt (image, 0, 0);
        return;
    }

    const float f = getBarFraction();
    if (isHorizontal)
    {
        const int n = static_cast<int> (static_cast<float> (w) * f);
        g.drawImage (image, 0, 0, n, h, 0, 0, n, h);
    }
    else
    {
        const int n = static_cast<int> (static_cast<float> (h) * f);
        // Source and destination rectangles match, so the image stays in place and only its lower
        // n rows show.
        g.drawImage (image, 0, h - n, w, n, 0, h - n, w, n);
    }
}

//==============================================================================
RVUMeter::RVUMeter (juce::Image newImage)
    : RLevelMeter (std::move (newImage))
{
    minimumDb = -20.0f;
    const int w = image.getWidth();
    // A strip wider than one square frame still holds one frame.
    frameCount = w > 0 ? std::max (1, image.getHeight() / w) : 1;
    setSize (w, w);
}

void RVUMeter::setFrameCount (int count)
{
    if (count < 2)
        return;
    frameCount = count;
    setSize (image.getWidth(), image.getHeight() / count);
    repaint();
}

int RVUMeter::getFrameHeight() const
{
    return frameCount > 0 ? image.getHeight() / frameCount : 0;
}

int RVUMeter::getSourceRow() const
{
    const int fh = getFrameHeight();
    if (fh <= 0)
        return 0;

    const float span = minimumDb - maximumDb;
    // An empty range: 0 dB is the last frame, any other level the first.
    const float f = span == 0.0f ? (level == 0.0f ? 0.0f : 1.0f)
                                 : std::min (1.0f, std::abs (level / span));
    const int h = image.getHeight();
    // The frame index is truncated before it is scaled back to rows. With 10 frames of 100 rows,
    // span -20 and a level of -5, f is 0.25 and 900 × 0.75 / 100 = 6.75 picks frame 6, row 600; 0
    // dB picks row 900.
    return fh * static_cast<int> (static_cast<float> (h - fh) * (1.0f - f) / static_cast<float> (fh));
}

void RVUMeter::paint (juce::Graphics& g)
{
    const int fh = getFrameHeight();
    if (! image.isValid() || fh <= 0)
        return;

    g.setOpacity (1.0f);
    const int w = image.getWidth();
    g.drawImage (image, 0, 0, w, fh, 0, getSourceRow(), w, fh);
}

//==============================================================================
namespace
{
// Created and deleted on the message thread only.
RLevelMeterDriver* driverInstance = nullptr;
} // namespace

RLevelMeterDriver* RLevelMeterDriver::getInstance()
{
    if (driverInstance == nullptr)
        driverInstance = new RLevelMeterDriver();
    return driverInstance;
}

RLevelMeterDriver* RLevelMeterDriver::getInstanceWithoutCreating()
{
    return driverInstance;
}

RLevelMeterDriver::~RLevelMeterDriver()
{
    stopTimer();
    {
        const juce::ScopedLock sl (lock);
        meters.clear();
    }
    // Clearing the pointer makes getInstanceWithoutCreating return null, which lets later meter
    // destructors skip the driver.
    if (driverInstance == this)
        driverInstance = nullptr;
}

void RLevelMeterDriver::addMeter (RLevelMeter* meter)
{
    int count = 0;
    {
        const juce::ScopedLock sl (lock);
        count = meters.size();
    }
    if (count == 0)
        startTimer (tickIntervalMs);

    const juce::ScopedLock sl (lock);
    meters.add (meter);
}

void RLevelMeterDriver::removeMeter (RLevelMeter* meter)
{
    {
        const juce::ScopedLock sl (lock);
        meters.removeAllInstancesOf (meter);
    }
    if (getNumMeters() == 0)
        stopTimer();
}

int RLevelMeterDriver::getNumMeters() const
{
    const juce::ScopedLock sl (lock);
    return meters.size();
}

void RLevelMeterDriver::timerCallback()
{
    // The count is read again on each pass, and juce::Array's index operator yields null past the
    // end, so a list that shrinks during the loop gives no bad pointer.
    for (int i = 0; i < getNumMeters(); ++i)
    {
        RLevelMeter* meter = nullptr;
        {
            const juce::ScopedLock sl (lock);
            meter = meters[i];
        }
        if (meter != nullptr)
            meter->decayStep();
    }
}
