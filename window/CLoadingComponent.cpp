// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/CLoadingComponent.h"

namespace
{
constexpr int spinnerSize = 50;
constexpr int labelHeight = 50;
constexpr int barHeight = 25;
constexpr int barMargin = 50;   // on each side of the bar
constexpr int gap = 10;         // between spinner, label and bar
// The block of spinner, label and bar is 125 pixels high and centred as one.
constexpr int blockHeight = 125;
} // namespace

CLoadingComponent::CLoadingComponent()
{
    setOpaque (false);
    progress = -1.0;

    progressBar = new juce::ProgressBar (progress);
    addAndMakeVisible (progressBar);

    hintLabel = new juce::Label ("Hint", "Please wait...");
    hintLabel->setJustificationType (juce::Justification::centred);
    addAndMakeVisible (hintLabel);

    spinner = new CSpinner();
    addAndMakeVisible (spinner);

    // Only the panel: the label and bar keep the look and feel's colours until an
    // instrument's colour arrives.
    backgroundColour = juce::Colour (defaultBackgroundArgb);
}

CLoadingComponent::~CLoadingComponent()
{
    deleteAllChildren();
}

void CLoadingComponent::setBackgroundColour (juce::Colour colour)
{
    backgroundColour = colour;
    hintLabel->setColour (juce::Label::textColourId, colour.contrasting (0.7f));
    progressBar->setColour (juce::ProgressBar::foregroundColourId, colour.contrasting (0.5f));
    progressBar->setColour (juce::ProgressBar::backgroundColourId, colour);
    repaint();
}

void CLoadingComponent::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void CLoadingComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    const int spinnerY = (h - blockHeight) / 2;
    spinner->setBounds ((w - spinnerSize) / 2, spinnerY, spinnerSize, spinnerSize);

    const int labelY = spinnerY + spinnerSize + gap;
    hintLabel->setBounds (0, labelY, w, labelHeight);

    progressBar->setBounds (barMargin, labelY + labelHeight + gap, w - 2 * barMargin, barHeight);
}
