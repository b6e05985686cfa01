// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/RFader.h"

#include <cmath>

namespace
{
// Below this a horizontal wheel movement is noise: a horizontal fader then
// follows the vertical wheel like a vertical one.
constexpr float horizontalWheelThreshold = 0.001f;

// Mouse positions along the axis go to whole pixels, ties to the even pixel.
int nearestPixel (float position)
{
    return static_cast<int> (std::nearbyint (position));
}
} // namespace

RFader::RFader()
{
    setValue (1.0f, true, false);
}

void RFader::setThumbImage (juce::Image image)
{
    thumbImage = std::move (image);
    repaint();
}

void RFader::setVertical (bool vertical)
{
    isVertical = vertical;
    repaint();
}

void RFader::setValue (float newValue, bool isFinal, bool notify)
{
    // The check runs before clamping: with value 1, a newValue of 1.5 passes it, clamps back to 1,
    // repaints and still notifies.
    if (newValue == value || std::isnan (newValue))
        return;

    value = juce::jlimit (0.0f, 1.0f, newValue);
    repaint();

    if (notify && delegate != nullptr)
        delegate->faderValueChanged (this, isFinal);
}

int RFader::getThumbLength() const
{
    if (! thumbImage.isValid())
        return 0;
    return isVertical ? thumbImage.getHeight() : thumbImage.getWidth();
}

int RFader::getTravel() const
{
    // Negative when the thumb image is longer than the fader.
    return (isVertical ? getHeight() : getWidth()) - getThumbLength();
}

int RFader::getThumbPosition() const
{
    const auto travel = static_cast<float> (getTravel());
    // Vertical faders count from the top, so value 1 puts the thumb at 0. With height 100 and a 20
    // pixel thumb, travel is 80 and value 0.25 gives 0.75 × 80 = 60.
    return static_cast<int> (isVertical ? (1.0f - value) * travel : value * travel);
}

float RFader::valueAtPosition (int q) const
{
    const int travel = getTravel();
    if (travel <= 0)
        return value;

    // Not clamped here; setValue limits it, so a vertical position of -10 with travel 80 gives
    // 1.125, which is stored as 1.
    const float fraction = static_cast<float> (q) / static_cast<float> (travel);
    return isVertical ? 1.0f - fraction : fraction;
}

void RFader::mouseDown (const juce::MouseEvent& e)
{
    const int m = nearestPixel (axisPosition (e.position));
    const int p = getThumbPosition();
    if (p <= m && m <= p + getThumbLength())
    {
        // Dragging moves the thumb by the mouse's travel from this start, so grabbing the thumb
        // off-centre makes no jump.
        dragThumbPosition = p;
        isDragging = true;
    }
}

void RFader::mouseDrag (const juce::MouseEvent& e)
{
    if (! isDragging)
        return;

    const auto offset = e.position - e.mouseDownPosition;
    const int d = nearestPixel (axisPosition (offset));
    setValue (valueAtPosition (dragThumbPosition + d), false, true);
}

void RFader::mouseUp (const juce::MouseEvent& e)
{
    // A press on the thumb ends here without a further notification, even when the mouse never
    // moved.
    if (isDragging)
    {
        isDragging = false;
        return;
    }

    const auto at = e.getPosition();
    // The click becomes the thumb's top or left edge: on a vertical fader with travel 80, a click
    // at y 20 gives 1 − 0.25 = 0.75.
    setValue (valueAtPosition (isVertical ? at.y : at.x), true, true);
    isDragging = false;
}

void RFader::mouseDoubleClick (const juce::MouseEvent&)
{
    setValue (doubleClickValue, true, true);
}

void RFader::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float delta = wheel.deltaY;
    if (! isVertical && std::abs (wheel.deltaX) > horizontalWheelThreshold)
        delta = wheel.deltaX;

    setValue (value + delta, true, true);
}

void RFader::paint (juce::Graphics& g)
{
    if (! thumbImage.isValid() || ! isEnabled())
        return;

    const int p = getThumbPosition();
    if (isVertical)
        g.drawImageAt (thumbImage, 0, p);
    else
        g.drawImageAt (thumbImage, p, 0);
}
