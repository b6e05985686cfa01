// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "effects/MOnePoleLowPass.h"
#include "effects/convolution/StagedConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** One channel of amplifier colouring. A distortion unit runs processDistortion():
    8 times oversampled input gain, a drive filter whose mid-band gain rises with the
    drive, a table-read diode clipper, a one-pole anti-alias low-pass, decimation by
    keeping the last sub-sample, make-up gain and a wet/dry mix. A cabinet unit runs
    processCabinet(): a zero-latency convolution with the built-in cabinet response,
    resampled to the rate it runs at.
    Every unit is built whole, with both paths. */
class MAmpStage
{
public:
    /** Sub-samples per base sample. */
    static constexpr int32_t oversampling = 8;

    MAmpStage();

    /** Audio thread (from the block's parameter hand-over): aims the drive ramp at a
        drive 0..1 and takes one step of it; while the ramp moves, and whenever the
        rate is not the one of the last design, the call designs the drive filter
        again from the drive itself at the rate. */
    void setDrive (float drive, double rate);

    /** A new host rate: designs the drive filter again for the drive it was last
        designed from, at that rate (the ramp does not move), designs the
        anti-alias low-pass and clears the distortion's state. Not while the unit
        processes. */
    void prepareDistortion (double rate);

    /** Audio thread: the distortion forgets its input so far (filters, the
        upsampling ramp's start), as after silence. */
    void clearDistortion();

    /** Audio thread: the cabinet forgets its input so far. Costs a pass over the
        convolver's state (some tens of kilobytes), whatever it holds. */
    void clearCabinet() { convolver->clearState(); }

    /** Audio thread: targets of the input gain ramp and of the wet share ramp. */
    void setGain (float target) { gainRamp.setTargetValue (target); }
    void setMix (float target) { mixRamp.setTargetValue (target); }
    /** The distortion's wet share ramp, one step a sample. */
    const juce::SmoothedValue<float>& getMixRamp() const { return mixRamp; }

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
        convolver->process (&x, &x, 1);
        x *= cabinetOutputScale;
    }

    /** Audio thread: a run of base-rate samples through the cabinet, in place;
        the same output as one sample at a time, for any run length. */
    void processCabinet (float* samples, std::size_t count);

    /** Copies the built-in response and builds the convolver over it: the first
        128 samples applied directly, the rest in FFT stages of 64 and 256-sample
        blocks. Allocates; not on the audio thread. */
    void loadImpulseResponse();

    /** The built-in response at a rate (impulseResponseAt (rate), which the caller
        works out once for all its units) and the convolver built over it; nothing
        is built again when the response is already at that rate. When memory runs
        out the unit keeps its cabinet and false comes back. Allocates; not on the
        audio thread. */
    bool loadImpulseResponse (double rate, const std::vector<float>& response);

    /** A cabinet's convolver built before a unit takes it (buildCabinet), so
        that a rate change that runs out of memory can change nothing. */
    struct Cabinet
    {
        std::unique_ptr<fftconvolver::StagedConvolver> convolver;
        double rate = 0.0;
        int64_t length = 0;   // of the response, in samples
    };

    /** A convolver over a response at a rate (impulseResponseAt (rate)) into
        `cabinet`; false when memory runs out. Allocates; not on the audio thread. */
    static bool buildCabinet (double rate, const std::vector<float>& response, Cabinet& cabinet);

    /** Takes a cabinet from buildCabinet in place of its own, which it frees.
        Not while the unit processes. */
    void takeCabinet (Cabinet&& cabinet);

    /** The built-in response at a rate: band-limited resampling from its own
        rate, scaled so that the cabinet's frequency response stays the same. At
        its own rate, the response itself. Allocates (std::bad_alloc when memory
        runs out). */
    static std::vector<float> impulseResponseAt (double rate);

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
    /** Rate the cabinet's response is built for, and its length in samples. */
    double getResponseRate() const { return responseRate; }
    int64_t getResponseLength() const { return responseLength; }

private:
    void clearDriveFilter() { x1 = x2 = y1 = y2 = 0.0f; }
    void designDriveFilter (float drive, double rate);

    float previousInput = 0.0f;                     // start of this sample's upsampling ramp
    float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    MOnePoleLowPass antiAlias;
    float oversampled[oversampling] {};
    float makeupGain = 6.2215986f;
    float lastDrive = 0.99f;                        // ramp value at the last drive design
    float designedDrive = 0.9f;                     // drive the last design was made from
    juce::SmoothedValue<float> driveRamp;
    juce::SmoothedValue<float> gainRamp;
    juce::SmoothedValue<float> mixRamp;
    float sampleRate = 44100.0f;
    std::unique_ptr<fftconvolver::StagedConvolver> convolver;   // over the built-in response at responseRate
    int64_t responseLength = 0;
    double responseRate = 0.0;

    // Cabinet level: 0.02 into the convolver, 2.7 out of it.
    static constexpr float cabinetInputScale = 0.02f;
    static constexpr float cabinetOutputScale = 2.7f;
};
