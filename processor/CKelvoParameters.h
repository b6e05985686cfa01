// SPDX-License-Identifier: GPL-3.0-or-later
// The host parameters. Each writes the host's value straight into one field of
// the engine's records and makes the engine apply it; none reads the field back,
// so loads, restores and the window's edits leave the host's values alone.
// valueChanged runs on whatever thread the host sets parameters from. Fields are
// written through engine/MRecordAccess.h; on the audio thread it neither
// allocates nor waits (the engine hands the slow part of applying to its
// streaming thread, and the window's refresh waits for the message thread). A
// value that is not a finite number is ignored before the framework reads it
// (it would take an infinity as the end of the range): the field keeps its
// value and the host reads back the last number it sent.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>

class CKelvo;

/** A float field of the instrument settings record. */
class CKelvoParameter : public juce::AudioParameterFloat
{
public:
    /** scale converts the host value into the field's unit. */
    CKelvoParameter (CKelvo& owner, int code, const juce::String& name, const juce::String& label, float minimum,
                     float maximum, float defaultValue, float* target, float scale = 1.0f);

    /** Ignores a value that is not a finite number. */
    void setValue (float newValue) override;
    void valueChanged (float newValue) override;
    /** The last value taken: an ignored one is never read back or shown. */
    float getValue() const override;

    float* const target;
    CKelvo& owner;

private:
    const float scale;
    // Written by valueChanged (host threads), read by the host (any thread).
    std::atomic<float> accepted;
};

/** An on/off field (int32, 1 or 0) of the instrument settings record. */
class CKelvoBoolParameter : public juce::AudioParameterBool
{
public:
    CKelvoBoolParameter (CKelvo& owner, int code, const juce::String& name, bool defaultValue, int32_t* target);

    /** Ignores a value that is not a finite number (the framework would read a
        NaN as off). */
    void setValue (float newValue) override;
    void valueChanged (bool newValue) override;
    /** The last value taken, as the host sent it. */
    float getValue() const override;

    int32_t* const target;
    CKelvo& owner;

private:
    // Written by setValue (host threads), read by the host (any thread).
    std::atomic<float> accepted;
};

/** A float field of one group's settings record; the group is looked up at
    every change, so a parameter of a group the instrument lacks writes nothing. */
class CKelvoGroupParameter : public juce::AudioParameterFloat
{
public:
    // Codes of the group fields, as in the parameter IDs.
    static constexpr int gainCode = 100, attackCode = 101, decayCode = 102, sustainCode = 103,
                         releaseCode = 104, panCode = 106, tuneCode = 107;

    CKelvoGroupParameter (CKelvo& owner, int code, const juce::String& name, const juce::String& label, float minimum,
                          float maximum, float defaultValue, int groupIndex);

    /** Ignores a value that is not a finite number. */
    void setValue (float newValue) override;
    void valueChanged (float newValue) override;
    /** The last value taken: an ignored one is never read back or shown. */
    float getValue() const override;

    CKelvo& owner;
    const int groupIndex;

private:
    // Taken from the ID once: the audio thread must not parse text.
    const int code;
    // Written by valueChanged (host threads), read by the host (any thread).
    std::atomic<float> accepted;
};

/** Codes of the instrument parameters, as in their IDs. */
namespace parametercode
{
constexpr int glideTime = 1, gain = 2, pan = 3, lfoRate = 4, lfoDepth = 5, filterCutoff = 10;
constexpr int distortionEnable = 200, delayEnable = 201, chorusEnable = 202, reverbEnable = 203;
constexpr int distortionDrive = 400, distortionGain = 401, distortionMix = 402, delayTime = 405,
              delayFeedback = 406, delayMix = 407, chorusFrequency = 408, chorusMod = 409, chorusMix = 410,
              reverbSize = 411, reverbDamping = 412, reverbWidth = 413, reverbMix = 414;
} // namespace parametercode
