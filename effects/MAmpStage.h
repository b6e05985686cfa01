// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/MOnePoleLowPass.h"
#include "effects/convolution/StagedConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <vector>

/** One channel of amplifier colouring. A distortion unit runs processDistortion():
    8 times oversampled input gain, a drive filter whose mid-band gain rises with the
    drive, a table-read diode clipper, a one-pole anti-alias low-pass, decimation by
    keeping the last sub-sample, make-up gain and a wet/dry mix. A cabinet unit runs
    processCabinet(): a zero-latency convolution with the built-in cabinet response.
    Every unit is built whole, with both paths. */
class MAmpStage
{
public:
    /** Sub-samples per base sample. */
    static constexpr int32_t oversampling = 8;

    MAmpStage();

    /** Audio thread (from the block's parameter hand-over): aims the drive ramp at a
        drive 0..1 and takes one step of it; while the ramp moves, every call designs
        the drive filter again from the drive itself at the rate. */
    void setDrive (float drive, double rate);

    /** Audio thread: targets of the input gain ramp and of the wet share ramp. */
    void setGain (float target) { gainRamp.setTargetValue (target); }
    void setMix (float target) { mixRamp.setTargetValue (target); }

    /** Designs the anti-alias low-pass for half the unit's rate at the oversampled
        rate and clears both filters' states. Not while the unit processes. */
    void updateAntiAliasFilter();

    /** Audio thread: one base-rate sample, in place. A non-finite drive filter
        output clears the filter, so one bad sample cannot silence the stage for good. */
    void processDistortion (float& x);

    /** Audio thread: one base-rate sample through the cabinet, in place. A unit
        impulse comes out as 0.054 times the built-in response. */
    void processCabinet (float& x)
    {
        x *= cabinetInputScale;
        convolver.process (&x, &x, 1);
        x *= cabinetOutputScale;
    }

    /** Audio thread: a run of base-rate samples through the cabinet, in place;
        the same output as one sample at a time, for any run length. */
    void processCabinet (float* samples, std::size_t count);

    /** Copies the built-in response and builds the convolver over it: the first
        128 samples applied directly, the rest in FFT stages of 64 and 256-sample
        blocks. Allocates; not on the audio thread. */
    void loadImpulseResponse();

    /** The saturation curve at a drive filter output: clamped to +-4.5 (a NaN reads
        the centre, 0) and read from the table with 4-point interpolation. */
    static float readWaveshaper (float y);

    struct DriveFilter
    {
        float a0, a1, a2, b0, b1, b2;   // not normalised: the output is divided by a0
    };
    DriveFilter getDriveFilter() const { return { a0, a1, a2, b0, b1, b2 }; }
    /** Base rate of the last drive filter design. */
    float getSampleRate() const { return sampleRate; }

private:
    void clearDriveFilter() { x1 = x2 = y1 = y2 = 0.0f; }

    float previousInput = 0.0f;                     // start of this sample's upsampling ramp
    float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    MOnePoleLowPass antiAlias;
    float oversampled[oversampling] {};
    float makeupGain = 6.2215986f;
    float lastDrive = 0.99f;                        // ramp value at the last drive design
    juce::SmoothedValue<float> driveRamp;
    juce::SmoothedValue<float> gainRamp;
    juce::SmoothedValue<float> mixRamp;
    float sampleRate = 44100.0f;
    fftconvolver::StagedConvolver convolver;
    std::vector<float> impulseResponse;             // this unit's copy of the built-in response

    // Cabinet level: 0.02 into the convolver, 2.7 out of it.
    static constexpr float cabinetInputScale = 0.02f;
    static constexpr float cabinetOutputScale = 2.7f;
};
