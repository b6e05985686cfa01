// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An image level meter. It holds a level in dB that rises only when a higher peak
    arrives and otherwise falls by 1 dB per tick of the process-wide driver. The
    level uncovers the part of the image that stands for it, from the bottom (or
    from the left for an image wider than tall); in LED mode the whole image fades
    in with the level instead. Message thread only. */
class RLevelMeter : public juce::Component
{
public:
    /** Takes the image's size, shows full scale (0 dB) and registers with the driver. */
    explicit RLevelMeter (juce::Image image);
    ~RLevelMeter() override;

    /** Sizes the meter to the image; an image wider than tall grows from the left. */
    void setImage (juce::Image newImage);
    void setLedMode (bool on);
    /** Non-finite values are refused. */
    void setMinimumDb (float dB);
    /** Stored only while the present top lies above the present bottom; the new
        value itself is not compared. Non-finite values are refused. */
    void setMaximumDb (float dB);

    /** Raises the level to dB when that is higher; levels never fall through this
        call. A NaN is refused and the level is limited to maximumLevelDb. */
    void setLevel (float dB);
    /** A linear peak (1.0 full scale) as dB, at least -100 (also for 0, negative or
        NaN peaks), then setLevel. */
    void setLinearLevel (float peak);
    /** One driver tick: 1 dB down while the level is at or above the bottom, so a
        falling level stops one step below it. */
    void decayStep();

    /** Fraction of the image a bar meter uncovers for the present level, 0..1. */
    float getBarFraction() const;
    /** Opacity of the whole image in LED mode for the present level, 0..1. */
    float getLedOpacity() const;

    void paint (juce::Graphics&) override;

    /** Quietest level a meter holds: a silent channel reads this. */
    static constexpr float silenceDb = -100.0f;
    /** Loudest level a meter holds. Without a ceiling an infinite peak would stay
        infinite through every 1 dB fall and freeze the meter. */
    static constexpr float maximumLevelDb = 100.0f;

    juce::Image image;
    bool ledMode = false;
    float minimumDb = -30.0f;
    float maximumDb = 0.0f;
    float level = silenceDb;       // dB
    bool isHorizontal = false;     // image wider than tall: grows from the left

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RLevelMeter)
};

/** A VU meter: one frame of a filmstrip (frames stacked top to bottom) chosen by
    the level, the last frame at 0 dB and the first at the bottom of the range. Its
    scale is measured from 0 dB in both directions. */
class RVUMeter : public RLevelMeter
{
public:
    /** Frames are square: the frame count is the image height over its width and
        the meter becomes one square frame. */
    explicit RVUMeter (juce::Image image);

    /** Ignored below 2; otherwise the meter takes the new frame's size. */
    void setFrameCount (int count);

    /** Height in pixels of one frame (0 when the strip holds no whole frame). */
    int getFrameHeight() const;
    /** Top row in the strip of the frame shown for the present level. */
    int getSourceRow() const;

    void paint (juce::Graphics&) override;

    int frameCount = 1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RVUMeter)
};

/** Lowers every meter of the process by 1 dB every 50 ms. One instance per
    process, created on first use and deleted when the framework shuts its GUI
    support down. Its timer runs exactly while at least one meter is registered. */
class RLevelMeterDriver : public juce::Timer,
                          public juce::DeletedAtShutdown
{
public:
    static RLevelMeterDriver* getInstance();
    /** The instance, or null when none exists (none yet, or after shutdown). */
    static RLevelMeterDriver* getInstanceWithoutCreating();

    ~RLevelMeterDriver() override;

    void addMeter (RLevelMeter* meter);
    /** Removes every entry of the meter, keeping the order of the others. */
    void removeMeter (RLevelMeter* meter);
    int getNumMeters() const;

    void timerCallback() override;

    /** One decay step per tick: 1 dB per 50 ms is a fall of 20 dB per second. */
    static constexpr int tickIntervalMs = 50;

private:
    RLevelMeterDriver() = default;

    // Guards the list only: never held while a meter decays or repaints.
    juce::CriticalSection lock;
    juce::Array<RLevelMeter*> meters;

    JUCE_DECLARE_NON_COPYABLE (RLevelMeterDriver)
};
