// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RFader;

/** Told of every change a user makes to a fader. The editor implements it. */
class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;

    /** isFinal is false for the changes made while dragging the thumb, true for
        clicks beside the thumb, double clicks and wheel moves. */
    virtual void faderValueChanged (RFader* fader, bool isFinal) = 0;
};

/** An image fader: a thumb image sliding along the fader's length, standing for a
    value from 0 (bottom or left end) to 1 (top or right end). It paints nothing
    but its thumb. Message thread only. */
class RFader : public juce::Component,
               public juce::SettableTooltipClient
{
public:
    RFader();
    ~RFader() override = default;

    /** The fader keeps its size; the image's height (vertical) or width
        (horizontal) becomes the thumb length. */
    void setThumbImage (juce::Image image);

    void setVertical (bool vertical);

    /** The change rule every change goes through: a value exactly equal to the
        present one (compared before clamping) changes nothing; otherwise the value
        takes newValue limited to 0..1, the fader repaints and, with notify, the
        delegate hears of it. A NaN is refused. */
    void setValue (float newValue, bool isFinal, bool notify);

    /** Thumb length in pixels along the travel axis (0 without an image). */
    int getThumbLength() const;
    /** Pixels the thumb can travel: the fader's length less the thumb length. */
    int getTravel() const;
    /** Pixels from the top (vertical) or left (horizontal) to the thumb's edge for
        the present value. */
    int getThumbPosition() const;
    /** The value a thumb edge at position q stands for. With no travel (a fader no
        longer than its thumb) a position says nothing about a value: the present
        value is returned. */
    float valueAtPosition (int q) const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

    // The editor and the player read and write these directly.
    juce::Image thumbImage;
    float value = 1.0f;                 // 0..1
    int dragThumbPosition = 0;          // thumb position when the present drag began
    bool isDragging = false;            // a drag that began on the thumb is under way
    bool isVertical = true;
    float doubleClickValue = 1.0f;      // what a double click sets
    RFaderDelegate* delegate = nullptr; // not owned

private:
    float axisPosition (juce::Point<float> p) const { return isVertical ? p.y : p.x; }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RFader)
};
