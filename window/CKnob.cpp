// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CKnob.h"

#include <cmath>

namespace
{
// Shown where a knob has no strip to draw.
const juce::Colour noFilmstripColour (0xffd3d3d3);
} // namespace

CKnob::CKnob()
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    setRange (0.0, 1.0, 0.0);
}

void CKnob::setFilmstrip (juce::Image image)
{
    filmstrip = std::move (image);
    if (! filmstrip.isValid())
        return;

    const int w = filmstrip.getWidth();
    const int h = filmstrip.getHeight();
    // A square image counts as stacked and gives one frame; a 64 x 640 image gives ten 64 x 64
    // frames stacked, and a 640 x 64 one gives ten side by side.
    isVerticalStrip = ! (w > h);
    if (isVerticalStrip)
    {
        frameWidth = frameHeight = w;
        // Integer division drops any partial frame left at the end of the strip.
        frameCount = h / w;
    }
    else
    {
        frameWidth = frameHeight = h;
        frameCount = w / h;
    }
    setSize (frameWidth, frameHeight);
}

void CKnob::setFrameCount (int count)
{
    if (count < 1)
        return;

    // Frames need not be square here, but a later setFilmstrip call recomputes square frames and
    // overwrites this count.
    frameCount = count;
    const int w = filmstrip.getWidth();
    const int h = filmstrip.getHeight();
    if (isVerticalStrip)
    {
        frameWidth = w;
        frameHeight = h / count;
    }
    else
    {
        frameWidth = w / count;
        frameHeight = h;
    }
    setSize (frameWidth, frameHeight);
    repaint();
}

int CKnob::getFrameIndex()
{
    if (frameCount < 1)
        return 0;

    const double p = valueToProportionOfLength (getValue());
    const double step = getMaximum() / frameCount;
    // Rules out a maximum of 0 or below, or NaN, where the division gives no usable step.
    if (! (step > 0.0) || ! std::isfinite (p))
        return 0;

    // With range 0..1 and 10 frames, value 0.35 gives quotient 3.5, so i is 3 and the decrement
    // makes it frame 2; value 1 gives quotient 10, then 9.
    const double quotient = p / step;
    // A range whose maximum lies below 1 would otherwise ask for frames past the
    // end of the strip.
    int i = quotient >= static_cast<double> (frameCount) ? frameCount : static_cast<int> (quotient);
    if (i > 0)
        --i;
    // Also lifts a negative quotient to frame 0.
    return juce::jlimit (0, frameCount - 1, i);
}

juce::Rectangle<int> CKnob::getFrameSource()
{
    const int i = getFrameIndex();
    if (isVerticalStrip)
        return { 0, frameHeight * i, frameWidth, frameHeight };
    return { frameWidth * i, 0, frameWidth, frameHeight };
}

void CKnob::paint (juce::Graphics& g)
{
    if (! filmstrip.isValid())
    {
        g.setColour (noFilmstripColour);
        g.fillRect (0, 0, getWidth(), getHeight());
        return;
    }

    const auto source = getFrameSource();
    // A count larger than the strip's length in pixels makes frames 0 pixels long, so nothing is
    // drawn.
    if (source.isEmpty())
        return;
    // The frame is copied at its own size to the top-left corner, without scaling to the
    // component's bounds.
    g.drawImage (filmstrip, 0, 0, source.getWidth(), source.getHeight(),
                 source.getX(), source.getY(), source.getWidth(), source.getHeight());
}
