// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary slider drawn from a filmstrip: a strip of equally sized frames showing
    the knob at increasing positions, stacked top to bottom or side by side. Frames
    are square unless a frame count says otherwise. Everything but the painting
    (dragging, skew, double-click value, listeners) is the slider's own. */
class CKnob : public juce::Slider
{
public:
    /** Rotary with vertical drag, no text box, range 0..1 with interval 0. */
    CKnob();

    /** Derives the frames from the image's shape: wider than tall gives square
        frames side by side, otherwise square frames stacked. The knob takes the
        frame's size. An empty image clears the strip and changes nothing else. */
    void setFilmstrip (juce::Image image);
    /** Ignored below 1; otherwise divides the strip into count frames and the knob
        takes the frame's size (0 x 0 when there is no strip). */
    void setFrameCount (int count);

    /** The frame shown for the present value (and skew), 0..frameCount - 1. Frame 0
        covers the proportions below 2/N and the last frame only the maximum. */
    int getFrameIndex();
    /** Where the shown frame lies in the strip. */
    juce::Rectangle<int> getFrameSource();

    void paint (juce::Graphics&) override;

    juce::Image filmstrip;
    int frameCount = 0;
    int frameWidth = 0;
    int frameHeight = 0;
    bool isVerticalStrip = false;   // true: frames stacked top to bottom

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKnob)
};
