// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/CKelvoParameters.h"

#include "engine/MGroup.h"
#include "processor/CKelvo.h"

#include <cmath>

namespace
{
// Glide Time and Filter Cutoff Frequency give the low end of their range more travel.
constexpr float lowEndSkew = 0.2f;
// The host offers glide in seconds; the engine (and the window's glide knob) keep milliseconds.
constexpr float millisecondsPerSecond = 1000.0f;

// Builds the attributes that every float parameter here uses: the given unit label plus the
// generic parameter category.
juce::AudioParameterFloatAttributes floatAttributes (const juce::String& label)
{
    return juce::AudioParameterFloatAttributes().withLabel (label).withCategory (
        juce::AudioProcessorParameter::genericParameter);
}

// An interval of 0 allows continuous values, and a skew of 1 maps the normalised position
// linearly. The constructor overrides the skew for glide time and filter cutoff.
juce::NormalisableRange<float> linearRange (float minimum, float maximum)
{
    return { minimum, maximum, 0.0f, 1.0f };
}

// For example, the ID "2 5" yields 5. The text before the last space, the group index, is ignored.
int codeFromGroupId (const juce::String& id)
{
    // "<group index> <code>": the code is the last blank-separated token.
    return id.fromLastOccurrenceOf (" ", false, false).getIntValue();
}
} // namespace

// The parameter ID is the bare code with version hint 0. Setting accepted to the default lets
// getValue report a sensible value before the host ever sets one.
CKelvoParameter::CKelvoParameter (CKelvo& ownerToUse, int code, const juce::String& name, const juce::String& label,
                                  float minimum, float maximum, float defaultValue, float* targetField, float scaleToUse)
    : juce::AudioParameterFloat (juce::ParameterID (juce::String (code), 0), name, linearRange (minimum, maximum),
                                 defaultValue, floatAttributes (label)),
      target (targetField),
      owner (ownerToUse),
      scale (scaleToUse),
      accepted (defaultValue)
{
    // A skew below 1 stretches the low end. With skew 0.2, half the knob travel gives 0.5^5 ≈
    // 0.031 of the range, so glide time reaches about 31 ms at mid position.
    if (code == parametercode::glideTime || code == parametercode::filterCutoff)
        range.skew = lowEndSkew;
}

// Takes a plain value in the range's own units, not a normalised one. It records the value for
// getValue and writes a scaled copy into the engine field. With a null target, only the recorded
// value changes.
void CKelvoParameter::valueChanged (float newValue)
{
    accepted.store (newValue, std::memory_order_relaxed);
    if (target != nullptr)
    {
        // Shared with the audio thread, the window and loads: written whole. The
        // host may call from any of its threads, audio workers among them: the
        // next block plays the value (handed over through the engine's
        // mailboxes), the slow rest and the window's refresh come from the
        // streaming thread, and nothing here waits, allocates or posts.
        mrecord::store (*target, newValue * scale);
        // The request comes after the store, so whatever it triggers reads the new value. For
        // example, a glide time of 0.25 s reaches the engine as 250 after scaling by 1000.
        owner.engine.requestSettingsApply();
    }
}

// The framework's own setValue would store the value where only its get()
// reads it; this class keeps the value it took itself, so it reads it back.
void CKelvoParameter::setValue (float newValue)
{
    // A NaN or infinite normalised value is ignored, so both accepted and the engine field keep
    // their previous values. Otherwise the value is converted through the skewed range before it
    // is recorded.
    if (std::isfinite (newValue))
        valueChanged (convertFrom0to1 (newValue));
}

// Converts the stored plain value back through the same range, so the host reads back the value
// that was accepted.
float CKelvoParameter::getValue() const { return range.convertTo0to1 (accepted.load (std::memory_order_relaxed)); }

// A bool keeps its normalised state as a float: 1 for true and 0 for false.
CKelvoBoolParameter::CKelvoBoolParameter (CKelvo& ownerToUse, int code, const juce::String& name, bool defaultValue,
                                          int32_t* targetField)
    : juce::AudioParameterBool (juce::ParameterID (juce::String (code), 0), name, defaultValue),
      target (targetField),
      owner (ownerToUse),
      accepted (defaultValue ? 1.0f : 0.0f)
{
}

// The raw normalised value is stored unrounded, and only the engine sees the threshold. A host
// value of 0.4 is recorded as 0.4, but it switches the effect off.
void CKelvoBoolParameter::setValue (float newValue)
{
    if (! std::isfinite (newValue))
        return;
    accepted.store (newValue, std::memory_order_relaxed);
    valueChanged (newValue >= 0.5f);
}

// Returns exactly what the host last sent, for example 0.7 rather than 1, because setValue stores
// the raw value.
float CKelvoBoolParameter::getValue() const { return accepted.load (std::memory_order_relaxed); }

void CKelvoBoolParameter::valueChanged (bool newValue)
{
    // The engine field holds the integer 1 or 0, never the host's raw float.
    if (target != nullptr)
    {
        // As for the other parameters.
        mrecord::store (*target, newValue ? 1 : 0);
        owner.engine.requestSettingsApply();
    }
}

// The ID is "<zero-based group index> <code>", for example "0 3". The code member is parsed back
// from that ID rather than taken from the argument.
CKelvoGroupParameter::CKelvoGroupParameter (CKelvo& ownerToUse, int codeToUse, const juce::String& name,
                                            const juce::String& label, float minimum, float maximum,
                                            float defaultValue, int groupIndexToUse)
    : juce::AudioParameterFloat (juce::ParameterID (juce::String (groupIndexToUse) + " " + juce::String (codeToUse), 0),
                                 name, linearRange (minimum, maximum), defaultValue, floatAttributes (label)),
      owner (ownerToUse),
      groupIndex (groupIndexToUse),
      code (codeFromGroupId (getParameterID())),
      accepted (defaultValue)
{
}

// Same handling as the float parameter: non-finite values are dropped, and the rest are converted
// to plain units.
void CKelvoGroupParameter::setValue (float newValue)
{
    if (std::isfinite (newValue))
        valueChanged (convertFrom0to1 (newValue));
}

// Like the other float parameters, it reports the stored plain value in normalised form.
float CKelvoGroupParameter::getValue() const { return range.convertTo0to1 (accepted.load (std::memory_order_relaxed)); }

// The value is recorded before any group lookup. As a result, getValue reflects it even when the
// code matches no field or the write into the group is dropped.
void CKelvoGroupParameter::valueChanged (float newValue)
{
    accepted.store (newValue, std::memory_order_relaxed);

    // A pointer to a member picks which MGroupSettings float to write. A code outside the seven
    // listed leaves it null, so the value is only recorded.
    float MGroupSettings::*field = nullptr;
    switch (code)
    {
        case gainCode: field = &MGroupSettings::level; break;
        case panCode: field = &MGroupSettings::pan; break;
        case tuneCode: field = &MGroupSettings::tune; break;
        case attackCode: field = &MGroupSettings::attackScale; break;
        case decayCode: field = &MGroupSettings::decayScale; break;
        case sustainCode: field = &MGroupSettings::sustainScale; break;
        case releaseCode: field = &MGroupSettings::releaseScale; break;
        default: break;
    }

    if (field != nullptr)
    {
        // A load replaces the groups; a value that arrives while one is on its
        // way would land in a group about to be destroyed, so it is dropped (the
        // loaded file's record wins either way). Nothing else keeps it out: the
        // window may hold the instrument meanwhile. The streaming thread
        // recomputes the zones (offline, the next block does) and refreshes
        // the window.
        const CAudioGate::Reading read (owner.gate);
        // getGroup can return null for this index. In that case the value is recorded here but
        // reaches no group.
        if (read.isReading())
            if (MGroup* group = owner.engine.getGroup (groupIndex))
            {
                mrecord::store (group->settings.*field, newValue);
                // The zones are refreshed after the store, so they are built from the new setting.
                owner.engine.updateGroupZones (group);
            }
    }
}

// Builds the parameter tree from three groups of parameters: instrument-wide, effects and
// per-group. Each instrument or effect parameter holds a pointer into engine.settings and writes
// straight into that field.
void CKelvo::buildParameters()
{
    // The addresses taken from s become the parameters' targets, so each field is written in place
    // on every change.
    auto& s = engine.settings;
    using Group = juce::AudioProcessorParameterGroup;
    namespace code = parametercode;

    auto instrument = std::make_unique<Group> ("instrument", "Instrument Parameters", "-");
    instrument->addChild (std::make_unique<CKelvoParameter> (*this, code::gain, "Gain", "dB", -60.0f, 6.0f, 0.0f, &s.volume));
    instrument->addChild (std::make_unique<CKelvoParameter> (*this, code::pan, "Pan", "", -1.0f, 1.0f, 0.0f, &s.pan));
    // The host sees 0–1 seconds, and the scale of 1000 turns 0.4 s into 400 in the engine's
    // millisecond field.
    instrument->addChild (std::make_unique<CKelvoParameter> (*this, code::glideTime, "Glide Time", "s", 0.0f, 1.0f, 0.0f,
                                                             &s.glideTime, millisecondsPerSecond));
    // Range 0–1 with a default of 1 and no unit label. The constructor gives this one the same
    // low-end skew as glide time.
    instrument->addChild (std::make_unique<CKelvoParameter> (*this, code::filterCutoff, "Filter Cutoff Frequency", "",
                                                             0.0f, 1.0f, 1.0f, &s.filterCutoff));
    instrument->addChild (std::make_unique<CKelvoParameter> (*this, code::lfoRate, "LFO Rate", "hz", 0.001f, 20.0f, 1.0f, &s.lfoRate));
    instrument->addChild (std::make_unique<CKelvoParameter> (*this, code::lfoDepth, "LFO Depth", "", 0.0f, 1.0f, 1.0f, &s.lfoDepth));

    // The unit helper gives a label-less 0–1 parameter defaulting to 0. The toggle helper gives a
    // switch that defaults to off.
    auto unit = [this] (int c, const char* name, float* field) {
        return std::make_unique<CKelvoParameter> (*this, c, name, "", 0.0f, 1.0f, 0.0f, field);
    };
    auto toggle = [this] (int c, const char* name, int32_t* field) {
        return std::make_unique<CKelvoBoolParameter> (*this, c, name, false, field);
    };

    auto distortion = std::make_unique<Group> ("dist", "Distortion Parameters", "-");
    distortion->addChild (toggle (code::distortionEnable, "Distortion Enable", &s.distortionEnable));
    distortion->addChild (unit (code::distortionDrive, "Distortion Drive", &s.distortionDrive));
    distortion->addChild (unit (code::distortionGain, "Distortion Gain", &s.distortionGain));
    distortion->addChild (unit (code::distortionMix, "Distortion Mix", &s.distortionMix));

    auto delay = std::make_unique<Group> ("delay", "Delay Parameters", "-");
    delay->addChild (toggle (code::delayEnable, "Delay Enable", &s.delayEnable));
    // Unlike glide time, delay time has no scale, so the engine receives seconds in the range 0–8.
    delay->addChild (std::make_unique<CKelvoParameter> (*this, code::delayTime, "Delay Time", "s", 0.0f, 8.0f, 0.0f, &s.delayTime));
    delay->addChild (unit (code::delayFeedback, "Delay Feedback", &s.delayFeedback));
    delay->addChild (unit (code::delayMix, "Delay Mix", &s.delayMix));

    auto chorus = std::make_unique<Group> ("chorus", "Chorus Parameters", "-");
    chorus->addChild (toggle (code::chorusEnable, "Chorus Enable", &s.chorusEnable));
    chorus->addChild (unit (code::chorusMod, "Chorus Mod", &s.chorusMod));
    chorus->addChild (unit (code::chorusFrequency, "Chorus Frequency", &s.chorusFrequency));
    chorus->addChild (unit (code::chorusMix, "Chorus Mix", &s.chorusMix));

    auto reverb = std::make_unique<Group> ("reverb", "Reverb Parameters", "-");
    reverb->addChild (toggle (code::reverbEnable, "Reverb Enable", &s.reverbEnable));
    reverb->addChild (unit (code::reverbSize, "Reverb Size", &s.reverbSize));
    reverb->addChild (unit (code::reverbDamping, "Reverb Damping", &s.reverbDamping));
    reverb->addChild (unit (code::reverbWidth, "Reverb Width", &s.reverbWidth));
    reverb->addChild (unit (code::reverbMix, "Reverb Mix", &s.reverbMix));

    auto effects = std::make_unique<Group> ("fxs", "Effect Parameters", "-");
    // The four effect subgroups are nested under one "fxs" group. After this move the local
    // pointers are empty.
    effects->addChild (std::move (distortion), std::move (delay), std::move (chorus), std::move (reverb));

    // Describes one per-group parameter. Each code must match a case in
    // CKelvoGroupParameter::valueChanged; an unmatched code creates a parameter that only records
    // its value.
    struct GroupField
    {
        int code;
        const char* shortName;
        const char* label;
        float minimum, maximum, defaultValue;
    };
    // The envelope entries are multipliers from 0 to 2 with a neutral default of 1, matching the
    // attackScale to releaseScale fields they drive.
    static constexpr GroupField groupFields[] = {
        { CKelvoGroupParameter::gainCode, "Gain", "dB", -60.0f, 6.0f, 0.0f },
        { CKelvoGroupParameter::panCode, "Pan", "", -1.0f, 1.0f, 0.0f },
        { CKelvoGroupParameter::tuneCode, "Tune", "semitone", -12.0f, 12.0f, 0.0f },
        { CKelvoGroupParameter::attackCode, "Attack", "", 0.0f, 2.0f, 1.0f },
        { CKelvoGroupParameter::decayCode, "Decay", "", 0.0f, 2.0f, 1.0f },
        { CKelvoGroupParameter::sustainCode, "Sustain", "", 0.0f, 2.0f, 1.0f },
        { CKelvoGroupParameter::releaseCode, "Release", "", 0.0f, 2.0f, 1.0f },
    };

    auto groups = std::make_unique<Group> ("groups", "Group Parameters", "-");
    // k counts from 1 for display, while the group index passed on is k − 1. So k = 1 gives "Group
    // 1 Gain" with an ID starting "0 ".
    for (int k = 1; k <= climits::numParameterGroups; ++k)
    {
        const juce::String prefix = "Group " + juce::String (k) + " ";
        // The prefix doubles as the subgroup's ID, so each subgroup ID differs only by its number.
        auto subgroup = std::make_unique<Group> (prefix, prefix + " Parameters", "-");
        for (const auto& field : groupFields)
            subgroup->addChild (std::make_unique<CKelvoGroupParameter> (*this, field.code, prefix + field.shortName, field.label,
                                                                        field.minimum, field.maximum, field.defaultValue, k - 1));
        groups->addChild (std::move (subgroup));
    }

    // The groups are added in this order, which fixes the processor's parameter order: instrument
    // first, then effects, then the per-group parameters.
    addParameterGroup (std::move (instrument));
    addParameterGroup (std::move (effects));
    addParameterGroup (std::move (groups));
}
