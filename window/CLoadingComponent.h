// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "window/CSpinner.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The panel that covers the editor while an instrument loads: a plain coloured
    area with a spinner, the text "Please wait..." and a progress bar. It has no
    timers of its own and makes no decisions: the editor shows, hides, colours and
    feeds it. Message thread only. */
class CLoadingComponent : public juce::Component
{
public:
    CLoadingComponent();
    ~CLoadingComponent() override;

    /** The panel takes the colour; the label text its contrasting colour at 0.7,
        the bar's foreground the contrasting colour at 0.5 and the bar's background
        the colour itself. */
    void setBackgroundColour (juce::Colour colour);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The panel's colour until the editor gives the loading instrument's. */
    static constexpr juce::uint32 defaultBackgroundArgb = 0xffd3d3d3;

    /** The load's progress, 0..1; anything outside (the initial -1) shows the bar's
        busy animation. Written by the editor, never reset by the overlay. */
    double progress = -1.0;
    // Children, owned through the child list.
    juce::ProgressBar* progressBar = nullptr;
    juce::Label* hintLabel = nullptr;
    CSpinner* spinner = nullptr;
    juce::Colour backgroundColour { defaultBackgroundArgb };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CLoadingComponent)
};
