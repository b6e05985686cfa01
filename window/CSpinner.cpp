// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CSpinner.h"

namespace
{
constexpr float fullTurn = 6.2831855f;       // radians, as float
constexpr float angleStep = 0.0833f;         // of a turn: twelve positions (and one more at 0.9996)
} // namespace

CSpinner::CSpinner()
{
    for (float a = 0.0f; a <= 1.0f; a += angleStep)
        petalAngles.add (a);
    setBufferedToImage (true);
}

CSpinner::~CSpinner()
{
    stopTimer();
    // Fading snapshots of lit petals sit here as children until their fade ends.
    deleteAllChildren();
}

juce::Point<float> CSpinner::pivot() const
{
    return { petalX + petalWidth * 0.5f, petalY - petalHeight / 1.1f };
}

juce::AffineTransform CSpinner::rotationFor (int position) const
{
    const auto p = pivot();
    return juce::AffineTransform::rotation (petalAngles[position] * fullTurn, p.x, p.y);
}

void CSpinner::visibilityChanged()
{
    if (isVisible())
        startTimer (stepIntervalMs);
    else
        stopTimer();
}

void CSpinner::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    petalWidth = w / 11.0f;
    petalHeight = h / 3.8f;
    petalX = w * 0.5f - petalWidth * 0.5f;
    petalY = h - petalHeight;

    const float corner = h / 40.0f;
    petalPath.clear();
    petalPath.addRoundedRectangle (petalX, petalY, petalWidth, petalHeight, corner, corner,
                                   true, true, true, true);

    g.setColour (juce::Colour (restingPetalArgb));
    for (int i = 0; i < petalAngles.size() - 1; ++i)
        g.fillPath (petalPath, rotationFor (i));
}

void CSpinner::timerCallback()
{
    currentPetal = currentPetal < petalAngles.size() - 1 ? currentPetal + 1 : 1;

    // A petal lit off screen would be deleted without a fade and leave nothing
    // behind: the hidden overlay's spinner keeps its count and makes no component.
    if (! isShowing())
        return;

    auto petal = std::make_unique<ProgressPetal> (petalPath, rotationFor (currentPetal));
    addAndMakeVisible (*petal);
    petal->setBounds (getLocalBounds());
    // Deleted at once: what stays on screen is the fading snapshot its destructor
    // leaves behind.
    petal.reset();
}

//==============================================================================
CSpinner::ProgressPetal::ProgressPetal (juce::Path petalShape, juce::AffineTransform rotation)
    : transform (rotation), path (std::move (petalShape))
{
}

CSpinner::ProgressPetal::~ProgressPetal()
{
    // Leaves a snapshot in the spinner that fades from the present opacity to 0
    // at constant speed; a petal that is not showing just goes.
    juce::Desktop::getInstance().getAnimator().fadeOut (this, fadeOutMs);
}

void CSpinner::ProgressPetal::paint (juce::Graphics& g)
{
    if (path.isEmpty())
        return;
    g.setColour (juce::Colour (litPetalArgb));
    g.fillPath (path, transform);
}
