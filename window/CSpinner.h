// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A busy indicator: twelve dim petals around a pivot, and every 75 ms the next
    position lights up and fades out over 500 ms, so a trail of fading petals runs
    round the circle. Its timer runs while the spinner itself is visible, whether
    or not it is showing on screen. */
class CSpinner : public juce::Component,
                 private juce::Timer
{
public:
    CSpinner();
    ~CSpinner() override;

    /** One lit petal: painted at its rotation, and faded out by the desktop's
        animator when it is deleted while showing. */
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal (juce::Path petalShape, juce::AffineTransform rotation);
        ~ProgressPetal() override;
        void paint (juce::Graphics&) override;

        juce::AffineTransform transform;
        juce::Path path;

    private:
        JUCE_DECLARE_NON_COPYABLE (ProgressPetal)
    };

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    /** One step: lights the next petal position (1..12, then 1 again). */
    void timerCallback() override;

    bool isSpinning() const { return isTimerRunning(); }
    int getStepIntervalMs() const { return getTimerInterval(); }
    /** Rotation of a petal position about the pivot the last paint found. */
    juce::AffineTransform rotationFor (int position) const;

    /** A new petal lights up this often. */
    static constexpr int stepIntervalMs = 75;
    /** A lit petal fades out over this long. */
    static constexpr int fadeOutMs = 500;
    static constexpr juce::uint32 restingPetalArgb = 0x4c555555;
    static constexpr juce::uint32 litPetalArgb = 0xcc555555;

    // Set by every paint.
    float petalWidth = 0.0f;
    float petalHeight = 0.0f;
    float petalX = 0.0f;
    float petalY = 0.0f;
    juce::Path petalPath;

    int currentPetal = 0;               // position that lit last
    juce::Array<float> petalAngles;     // fractions of a full turn

private:
    juce::Point<float> pivot() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CSpinner)
};
