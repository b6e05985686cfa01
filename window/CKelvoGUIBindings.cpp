// SPDX-License-Identifier: GPL-3.0-or-later
// What each widget of the player is bound to: the control function in its
// property "2" and the groups of its property "9". Every engine field is read
// and written whole through mrecord (engine/MRecordAccess.h): the audio thread,
// the host's parameters and the window meet there.
#include "window/CKelvoGUI.h"

#include "engine/MGroup.h"
#include "engine/MRecordAccess.h"
#include "processor/CKelvo.h"
#include "processor/CTextFromFile.h"
#include "window/LayoutAttributes.h"

#include <array>
#include <cmath>
#include <limits>

float valueFromNormalised (float x, float lo, float hi)
{
    return (x - 1.0f) * std::abs (hi - lo) + (hi > 0.0f ? hi : 0.0f);
}

float normalisedFromValue (float v, float lo, float hi)
{
    return (hi > 0.0f ? v - hi : v) / std::abs (hi - lo) + 1.0f;
}

namespace
{
constexpr int noFunction = -1;

// Control function bands.
constexpr int firstController = 200, endOfControllers = 400;   // the band of controller bindings
constexpr int numMidiControllers = 128;                        // 200..327 name one; 328..399 name none
constexpr int midiChannelOne = 0;
constexpr uint8_t controlChange = 0xB0;
constexpr int lastOutputPair = 15;                             // "16": the sixteenth pair
constexpr double knobSkew = 0.2;                               // position p stands for p^5

/** The widget's control function when it is a number, noFunction otherwise
    (none, or a text such as a web address). */
int functionOf (const juce::var& value)
{
    if (value.isInt() || value.isInt64())
    {
        const auto number = static_cast<juce::int64> (value);
        return number >= 0 && number <= std::numeric_limits<int>::max() ? static_cast<int> (number) : noFunction;
    }
    return noFunction;
}

const juce::var& property (const juce::Component& widget, const char* key)
{
    static const juce::var none;
    const auto* value = widget.getProperties().getVarPointer (key);
    return value != nullptr ? *value : none;
}

int functionOf (const juce::Component& widget) { return functionOf (property (widget, layout::key::controlFunction)); }

juce::String maskOf (const juce::Component& widget) { return property (widget, layout::key::groupMask).toString(); }

bool isController (int function) { return function >= firstController && function < endOfControllers; }

/** The controller number a function names, or -1 for the part of the band past
    the 128 MIDI controllers. */
int controllerOf (int function)
{
    const int number = function - firstController;
    return isController (function) && number < numMidiControllers ? number : -1;
}

/** What a file or a bad value may leave in a field shows as 0. */
double shown (double position) { return std::isfinite (position) ? position : 0.0; }

/** A stored whole number from a position's value, truncated toward zero. */
int32_t truncated (double value)
{
    if (! std::isfinite (value))
        return 0;
    return static_cast<int32_t> (juce::jlimit (-2147483648.0, 2147483647.0, std::trunc (value)));
}

//==============================================================================
// Instrument and effect settings bound to knobs and faders.
struct SettingsBinding
{
    int function;
    float MInstrumentSettings::*floatField;       // one of the two fields is set
    int32_t MInstrumentSettings::*intField;
    double (*write) (double x);                   // the field's value for a position
    double (*show) (double v);                    // the position for the field's value
    double doubleClickDefault;                    // -1: none
    bool apply;                                   // MInstrument::applySettings afterwards
};

double same (double v) { return v; }
double magnitude (double x) { return std::abs (x); }

const SettingsBinding settingsBindings[] = {
    { 1, &MInstrumentSettings::glideTime, nullptr, [] (double x) { return std::abs (x) * 1000.0; }, [] (double v) { return v / 1000.0; }, 0.5, false },
    { 2, &MInstrumentSettings::volume, nullptr,
      [] (double x) { return static_cast<double> (valueFromNormalised (static_cast<float> (x), -30.0f, 6.0f)); },
      [] (double v) { return static_cast<double> (normalisedFromValue (static_cast<float> (v), -30.0f, 6.0f)); },
      1.0 - 6.0 / 36.0, true },
    { 3, &MInstrumentSettings::pan, nullptr, [] (double x) { return (x - 0.5) * 2.0; }, [] (double v) { return (v + 1.0) * 0.5; }, 0.5, true },
    { 4, &MInstrumentSettings::lfoRate, nullptr, [] (double x) { return std::abs (x + 0.001) * 20.0; }, [] (double v) { return v / 20.0; }, 0.0, true },
    { 5, &MInstrumentSettings::lfoDepth, nullptr, magnitude, same, 0.0, false },
    { 6, &MInstrumentSettings::reverbSend, nullptr, magnitude, same, 0.0, true },
    { 7, nullptr, &MInstrumentSettings::velocityMinDb, [] (double x) { return (x - 1.0) * 60.0; }, [] (double v) { return v / 60.0 + 1.0; }, 0.0, true },
    { 8, nullptr, &MInstrumentSettings::velocityOffsetDb, [] (double x) { return (x - 1.0) * 30.0; }, [] (double v) { return v / 30.0 + 1.0; }, 1.0, true },
    { 10, &MInstrumentSettings::filterCutoff, nullptr, same, same, 1.0, true },
    { 11, nullptr, &MInstrumentSettings::fixedVelocity, [] (double x) { return x * 127.0; }, [] (double v) { return v / 127.0; }, -1.0, false },
    { 400, &MInstrumentSettings::distortionDrive, nullptr, same, same, 0.5, true },
    { 401, &MInstrumentSettings::distortionGain, nullptr, same, same, 0.5, true },
    { 402, &MInstrumentSettings::distortionMix, nullptr, same, same, 0.5, true },
    { 405, &MInstrumentSettings::delayTime, nullptr, same, same, 0.25, true },
    { 406, &MInstrumentSettings::delayFeedback, nullptr, same, same, 0.3, true },
    { 407, &MInstrumentSettings::delayMix, nullptr, same, same, 0.5, true },
    { 408, &MInstrumentSettings::chorusFrequency, nullptr, same, same, 0.5, true },
    { 409, &MInstrumentSettings::chorusMod, nullptr, same, same, 0.5, true },
    { 410, &MInstrumentSettings::chorusMix, nullptr, same, same, 0.5, true },
    { 411, &MInstrumentSettings::reverbSize, nullptr, same, same, 0.5, true },
    { 412, &MInstrumentSettings::reverbDamping, nullptr, same, same, 0.5, true },
    { 413, &MInstrumentSettings::reverbWidth, nullptr, same, same, 0.5, true },
    { 414, &MInstrumentSettings::reverbMix, nullptr, same, same, 0.5, true },
};

// The pitch bend: not a field, the engine's own value.
constexpr int pitchBendFunction = 9;
constexpr double pitchBendDefault = 0.5;

// Group settings, written into every group of the widget's list.
struct GroupBinding
{
    int function;
    float MGroupSettings::*field;
    double (*write) (double x);
    double (*show) (double v);
    double doubleClickDefault;
    bool updateZones;   // the zones are recomputed afterwards
};

const GroupBinding groupBindings[] = {
    { 100, &MGroupSettings::level, [] (double x) { return (x - 1.0) * 36.0 + 6.0; }, [] (double v) { return (v - 6.0) / 36.0 + 1.0; }, 1.0 - 6.0 / 36.0, true },
    { 101, &MGroupSettings::attackScale, [] (double x) { return 2.0 * x; }, [] (double v) { return v / 2.0; }, 0.5, true },
    { 102, &MGroupSettings::decayScale, [] (double x) { return 2.0 * x; }, [] (double v) { return v / 2.0; }, 0.5, true },
    { 103, &MGroupSettings::sustainScale, [] (double x) { return 2.0 * x; }, [] (double v) { return v / 2.0; }, 0.5, true },
    { 104, &MGroupSettings::releaseScale, [] (double x) { return 2.0 * x; }, [] (double v) { return v / 2.0; }, 0.5, true },
    { 105, &MGroupSettings::releaseTriggerDecay, [] (double x) { return x * 1000.0; }, [] (double v) { return v / 1000.0; }, 0.0, true },
    { 106, &MGroupSettings::pan, [] (double x) { return (x - 0.5) * 2.0; }, [] (double v) { return (v + 1.0) * 0.5; }, 0.5, true },
    // The tune is read when a note starts.
    { 107, &MGroupSettings::tune, [] (double x) { return (x - 0.5) * 24.0; }, [] (double v) { return (v + 12.0) / 24.0; }, 0.5, false },
};

const SettingsBinding* settingsBindingFor (int function)
{
    for (const auto& binding : settingsBindings)
        if (binding.function == function)
            return &binding;
    return nullptr;
}

const GroupBinding* groupBindingFor (int function)
{
    for (const auto& binding : groupBindings)
        if (binding.function == function)
            return &binding;
    return nullptr;
}

//==============================================================================
// Combo boxes: each item's index is the value stored.
struct ComboBinding
{
    int function;
    int32_t MInstrumentSettings::*field;    // one of the two fields is set
    int32_t MGroupSettings::*groupField;
    bool apply;
};

const ComboBinding comboBindings[] = {
    { 1, &MInstrumentSettings::interpolation, nullptr, false },
    { 2, &MInstrumentSettings::velocityCurve, nullptr, false },
    { 3, &MInstrumentSettings::voiceMode, nullptr, false },
    { 4, &MInstrumentSettings::lfoShape, nullptr, true },
    { 5, &MInstrumentSettings::lfoTarget, nullptr, false },
    { 6, &MInstrumentSettings::modSource, nullptr, false },
    { 7, &MInstrumentSettings::filterMode, nullptr, true },
    { 100, nullptr, &MGroupSettings::trigger, false },
    { 101, nullptr, &MGroupSettings::playMode, false },
    { 102, nullptr, &MGroupSettings::outputPair, false },
    { 200, &MInstrumentSettings::delayDivisionLeft, nullptr, true },
    { 201, &MInstrumentSettings::delayDivisionRight, nullptr, true },
};
constexpr int outputPairFunction = 102;

const ComboBinding* comboBindingFor (int function)
{
    for (const auto& binding : comboBindings)
        if (binding.function == function)
            return &binding;
    return nullptr;
}

//==============================================================================
// Buttons.
namespace button
{
constexpr int instrumentMenu = 1, groupMenu = 2, loadInstrument = 3, previousInstrument = 4, nextInstrument = 5,
              previousGroup = 6, nextGroup = 7, about = 8, panic = 9, note = 10, website = 11,
              releaseTrigger = 100, disabled = 101, groupActive = 102;
} // namespace button

struct EffectToggle
{
    int function;
    int32_t MInstrumentSettings::*field;
};

const EffectToggle effectToggles[] = {
    { 200, &MInstrumentSettings::distortionEnable },
    { 201, &MInstrumentSettings::delayEnable },
    { 202, &MInstrumentSettings::chorusEnable },
    { 203, &MInstrumentSettings::reverbEnable },
    { 204, &MInstrumentSettings::cabinetEnable },
};

const EffectToggle* effectToggleFor (int function)
{
    for (const auto& toggle : effectToggles)
        if (toggle.function == function)
            return &toggle;
    return nullptr;
}

// Labels.
constexpr int instrumentNameLabel = 1, currentGroupLabel = 2, activeGroupsLabel = 3;

/** Each group name is decoded as the library's program names are. */
juce::String groupName (const MGroup& group) { return textFromFile (group.name); }

//==============================================================================
// The work of the bindings on the instrument, for callers inside the guard.

juce::Array<MGroup*> groupsForWidget (MInstrument& engine, const juce::String& groupMask)
{
    juce::Array<MGroup*> groups;
    if (groupMask.isNotEmpty())
    {
        juce::BigInteger mask;
        mask.parseString (groupMask, 10);
        const int count = engine.getGroupCount();
        for (int i = 0; i < count; ++i)
            if (mask[i])
                groups.add (engine.getGroup (i));
    }
    if (groups.isEmpty())
        if (auto* current = engine.getCurrentGroup())
            groups.add (current);
    return groups;
}

MGroup* firstGroupForWidget (MInstrument& engine, const juce::String& groupMask)
{
    const auto groups = groupsForWidget (engine, groupMask);
    return groups.isEmpty() ? nullptr : groups.getFirst();
}

/** The position that shows what the function is bound to, 0 for anything
    unbound and for controllers. */
double normalisedValue (const MInstrument& engine, const MGroup* group, int function)
{
    double position = 0.0;
    if (const auto* binding = settingsBindingFor (function))
    {
        const double value = binding->floatField != nullptr ? static_cast<double> (mrecord::load (engine.settings.*binding->floatField))
                                                             : static_cast<double> (mrecord::load (engine.settings.*binding->intField));
        position = binding->show (value);
    }
    else if (function == pitchBendFunction)
    {
        position = static_cast<double> (engine.getPitchBend()) * 0.5 + 0.5;
    }
    else if (const auto* groupBinding = groupBindingFor (function))
    {
        if (group != nullptr)
            position = groupBinding->show (static_cast<double> (mrecord::load (group->settings.*groupBinding->field)));
    }
    return shown (position);
}

/** Controllers and the bend go through the engine's own thread-safe ways in,
    outside the guard, and a load never drops them: a note's controllers stay as
    the user set them. False for any other function. */
bool sendControllerOrBend (MInstrument& engine, int function, double x)
{
    if (! isController (function) && function != pitchBendFunction)
        return false;
    if (! std::isfinite (x))
        return true;
    if (function == pitchBendFunction)
    {
        engine.setPitchBend (static_cast<float> ((x - 0.5) * 2.0));
        return true;
    }
    const int number = controllerOf (function);
    if (number >= 0)
        engine.queueMidi (controlChange, midiChannelOne, static_cast<uint8_t> (number),
                          static_cast<uint8_t> (juce::jlimit (0L, 127L, std::lround (x * 127.0))), -1);
    return true;
}

/** A settings field (then applySettings where it applies) or every listed
    group's field (then its zones); anything else writes nothing. */
void writeNormalisedValue (MInstrument& instrument, const juce::Array<MGroup*>& groups, int function, double x)
{
    if (! std::isfinite (x))
        return;
    if (const auto* binding = settingsBindingFor (function))
    {
        const double value = binding->write (x);
        if (binding->floatField != nullptr)
            mrecord::store (instrument.settings.*binding->floatField, static_cast<float> (value));
        else
            mrecord::store (instrument.settings.*binding->intField, truncated (value));
        if (binding->apply)
            instrument.applySettings();
    }
    else if (const auto* groupBinding = groupBindingFor (function))
    {
        const auto value = static_cast<float> (groupBinding->write (x));
        for (auto* group : groups)
        {
            mrecord::store (group->settings.*groupBinding->field, value);
            if (groupBinding->updateZones)
                instrument.updateGroupZones (group);
        }
    }
}
} // namespace

//==============================================================================
// Groups

juce::Array<MGroup*> CKelvoGUI::getGroupsForWidget (const juce::String& groupMask)
{
    return groupsForWidget (owner.engine, groupMask);
}

MGroup* CKelvoGUI::getFirstGroupForWidget (const juce::String& groupMask)
{
    return firstGroupForWidget (owner.engine, groupMask);
}

void CKelvoGUI::selectGroup (int index)
{
    // The engine changes the active set, which the audio thread walks at every
    // event, between two of its blocks: never half-changed under a note.
    withEngine ([index] (MInstrument& engine) { engine.selectGroup (index); });
}

//==============================================================================
// Knobs and faders

double CKelvoGUI::getNormalisedValue (MGroup* group, const juce::var& controlFunction)
{
    double position = 0.0;
    withEngine ([&] (MInstrument& engine) { position = normalisedValue (engine, group, functionOf (controlFunction)); });
    return position;
}

double CKelvoGUI::getDefaultNormalisedValue (const juce::var& controlFunction)
{
    const int function = functionOf (controlFunction);
    if (const auto* binding = settingsBindingFor (function))
        return binding->doubleClickDefault;
    if (function == pitchBendFunction)
        return pitchBendDefault;
    if (const auto* groupBinding = groupBindingFor (function))
        return groupBinding->doubleClickDefault;
    return -1.0;
}

void CKelvoGUI::applyNormalisedValue (const juce::Array<MGroup*>& groups, const juce::var& controlFunction, double x)
{
    const int function = functionOf (controlFunction);
    if (! std::isfinite (x) || sendControllerOrBend (owner.engine, function, x))
        return;
    withEngine ([&] (MInstrument& instrument) { writeNormalisedValue (instrument, groups, function, x); });
}

void CKelvoGUI::sliderValueChanged (juce::Slider& knob) { applyWidgetValue (knob, knob.getValue()); }

void CKelvoGUI::faderValueChanged (RFader& fader, bool)
{
    // Every change of a drag is written, not only its end.
    applyWidgetValue (fader, static_cast<double> (fader.value));
}

void CKelvoGUI::applyWidgetValue (const juce::Component& widget, double x)
{
    const int function = functionOf (widget);
    if (sendControllerOrBend (owner.engine, function, x))
        return;
    const auto mask = maskOf (widget);
    withEngine ([&] (MInstrument& engine) { writeNormalisedValue (engine, groupsForWidget (engine, mask), function, x); });
}

void CKelvoGUI::refreshKnobsAndFaders()
{
    if (player == nullptr)
        return;
    withEngine ([this] (MInstrument& engine) { showKnobsAndFaders (engine); });
}

void CKelvoGUI::showKnobsAndFaders (MInstrument& engine)
{
    // Controllers show the value the engine holds for them, on knobs and faders
    // alike; functions past the 128 controllers show 0.
    auto positionOf = [&] (const juce::Component& widget, int function) {
        if (isController (function))
        {
            const int number = controllerOf (function);
            return number >= 0 ? engine.getControllerValue (number) / 127.0 : 0.0;
        }
        return normalisedValue (engine, firstGroupForWidget (engine, maskOf (widget)), function);
    };

    for (auto* knob : player->knobs)
    {
        const int function = functionOf (*knob);
        if (function == 1 || function == 10)
            knob->setSkewFactor (knobSkew, false);
        knob->setValue (positionOf (*knob, function), juce::dontSendNotification);
        if (isController (function))
            continue;
        const double doubleClick = getDefaultNormalisedValue (property (*knob, layout::key::controlFunction));
        if (doubleClick >= 0.0)
            knob->setDoubleClickReturnValue (true, doubleClick);
        else
            knob->setDoubleClickReturnValue (false, 0.0);
    }
    for (auto* fader : player->faders)
    {
        const auto position = static_cast<float> (positionOf (*fader, functionOf (*fader)));
        if (position != fader->value)
            fader->setValue (juce::jlimit (0.0f, 1.0f, position), true, false);
    }
}

void CKelvoGUI::updateMeters()
{
    // Every peak is taken once and cleared in the same step, so a peak the audio
    // thread records meanwhile waits for the next tick instead of being lost, and
    // meters sharing a channel all see it.
    std::array<float, CKelvo::numMeters> peaks {};
    for (int c = 0; c < CKelvo::numMeters; ++c)
        peaks[static_cast<size_t> (c)] = owner.takeMeterLevel (c);
    if (player == nullptr)
        return;

    for (auto* meter : player->meters)
    {
        const int channel = functionOf (*meter);
        const float peak = channel >= 1 && channel <= CKelvo::numMeters ? peaks[static_cast<size_t> (channel - 1)] : 0.0f;
        meter->setLinearLevel (peak);
    }
}

//==============================================================================
// Combo boxes

void CKelvoGUI::comboBoxChanged (juce::ComboBox& comboBox)
{
    const auto* binding = comboBindingFor (functionOf (comboBox));
    const int index = comboBox.getSelectedItemIndex();
    if (binding == nullptr || index < 0)
        return;
    const auto mask = maskOf (comboBox);

    withEngine ([&] (MInstrument& engine) {
        if (binding->field != nullptr)
        {
            mrecord::store (engine.settings.*binding->field, index);
            if (binding->apply)
                engine.applySettings();
            return;
        }
        const int value = binding->function == outputPairFunction ? std::min (index, lastOutputPair) : index;
        for (auto* group : groupsForWidget (engine, mask))
            mrecord::store (group->settings.*binding->groupField, value);
    });
}

void CKelvoGUI::refreshComboBoxes()
{
    if (player == nullptr)
        return;
    withEngine ([this] (MInstrument& engine) { showComboBoxes (engine); });
}

void CKelvoGUI::showComboBoxes (MInstrument& engine)
{
    for (auto* comboBox : player->comboBoxes)
    {
        const auto* binding = comboBindingFor (functionOf (*comboBox));
        if (binding == nullptr)
            continue;
        int value = 0;
        if (binding->field != nullptr)
        {
            value = mrecord::load (engine.settings.*binding->field);
        }
        else
        {
            auto* group = firstGroupForWidget (engine, maskOf (*comboBox));
            if (group == nullptr)
                continue;
            value = mrecord::load (group->settings.*binding->groupField);
        }
        // A value without an item shows no selection.
        if (value >= 0 && value < comboBox->getNumItems())
            comboBox->setSelectedItemIndex (value, juce::dontSendNotification);
        else
            comboBox->setSelectedId (0, juce::dontSendNotification);
    }
}

//==============================================================================
// Buttons

void CKelvoGUI::buttonClicked (juce::Button& clicked)
{
    const auto& value = property (clicked, layout::key::controlFunction);
    if (value.isString())
    {
        const auto address = value.toString();
        if (address.isNotEmpty())
            openWebAddress (address);
        return;
    }
    const int function = functionOf (value);
    if (function == noFunction)
        return;

    const bool on = clicked.getToggleState();
    const auto mask = maskOf (clicked);
    auto& engine = owner.engine;

    switch (function)
    {
        case button::instrumentMenu:  showInstrumentMenu(); break;
        case button::groupMenu:       showGroupMenu(); break;
        case button::loadInstrument:  chooseInstrumentFile(); break;
        case button::about:           showAboutBox(); break;
        case button::website:
            if (player != nullptr && player->website.isNotEmpty())
                openWebAddress (player->website);
            break;
        case button::previousInstrument:
        case button::nextInstrument:
            // Past either end of the library names no file, so nothing loads.
            owner.loadInstrument (owner.getCurrentInstrumentIndex() + (function == button::nextInstrument ? 1 : -1), {}, {}, false);
            break;
        case button::previousGroup:
        case button::nextGroup:
        {
            const int step = function == button::nextGroup ? 1 : -1;
            // Between two of the audio thread's blocks, as selectGroup says.
            withEngine ([step] (MInstrument& instrument) { instrument.selectGroup (instrument.getCurrentGroupIndex() + step); });
            break;
        }
        case button::panic:
            // Served by the audio thread at its next block: every sounding voice
            // takes the fast release; sustain and controllers stay.
            engine.releaseVoices (false, true);
            break;
        case button::note:
            // Latching note buttons; momentary ones play on press and release.
            noteInput->buttonClicked (clicked);
            break;
        case button::releaseTrigger:
        case button::disabled:
            withEngine ([&] (MInstrument& instrument) {
                const auto field = function == button::releaseTrigger ? &MGroupSettings::releaseTrigger : &MGroupSettings::disabled;
                for (auto* group : groupsForWidget (instrument, mask))
                    mrecord::store (group->settings.*field, on ? 1 : 0);
            });
            break;
        case button::groupActive:
            withEngine ([&] (MInstrument& instrument) {
                for (auto* group : groupsForWidget (instrument, mask))
                {
                    if (on)
                        instrument.activateGroup (group);
                    else
                        instrument.deactivateGroup (group);
                }
            });
            break;
        default:
            break;
    }

    // Effect switches act only on buttons that toggle.
    if (const auto* toggle = effectToggleFor (function); toggle != nullptr && clicked.isToggleable())
        withEngine ([&] (MInstrument& instrument) {
            mrecord::store (instrument.settings.*toggle->field, clicked.getToggleState() ? 1 : 0);
            instrument.applySettings();
        });
}

void CKelvoGUI::buttonStateChanged (juce::Button& button) { noteInput->buttonStateChanged (button); }

void CKelvoGUI::refreshButtons()
{
    if (player == nullptr)
        return;
    withEngine ([this] (MInstrument& engine) { showButtons (engine); });
}

void CKelvoGUI::showButtons (MInstrument& engine)
{
    for (auto* button : player->buttons)
    {
        const int function = functionOf (*button);
        if (const auto* toggle = effectToggleFor (function))
        {
            button->setToggleState (mrecord::load (engine.settings.*toggle->field) != 0, juce::dontSendNotification);
            continue;
        }
        if (function != button::releaseTrigger && function != button::disabled && function != button::groupActive)
            continue;
        auto* group = firstGroupForWidget (engine, maskOf (*button));
        if (group == nullptr)
            continue;
        bool on = false;
        if (function == button::releaseTrigger)
            on = mrecord::load (group->settings.releaseTrigger) != 0;
        else if (function == button::disabled)
            on = mrecord::load (group->settings.disabled) != 0;
        else
            on = engine.isGroupActive (group);
        button->setToggleState (on, juce::dontSendNotification);
    }
}

//==============================================================================
// Labels

void CKelvoGUI::refreshInstrumentLabels()
{
    if (player == nullptr)
        return;
    withEngine ([this] (MInstrument& engine) { showInstrumentLabels (engine); });
}

void CKelvoGUI::showInstrumentLabels (const MInstrument& engine)
{
    const auto name = textFromFile (engine.name);
    for (auto* label : player->labels)
        if (functionOf (*label) == instrumentNameLabel)
            label->setText (name, juce::dontSendNotification);
}

void CKelvoGUI::refreshGroupLabels()
{
    if (player == nullptr)
        return;
    withEngine ([this] (MInstrument& engine) { showGroupLabels (engine); });
}

void CKelvoGUI::showGroupLabels (MInstrument& engine)
{
    for (auto* label : player->labels)
    {
        const int function = functionOf (*label);
        if (function == currentGroupLabel)
        {
            // A restored state may leave no group current: the first one becomes it.
            if (engine.getCurrentGroup() == nullptr && engine.getGroupCount() > 0)
                engine.setCurrentGroup (0);
            if (const auto* current = engine.getCurrentGroup())
                label->setText (groupName (*current), juce::dontSendNotification);
        }
        else if (function == activeGroupsLabel)
        {
            juce::String names;
            for (int i = 0; i < engine.getGroupCount(); ++i)
                if (const auto* group = engine.getGroup (i); engine.isGroupActive (group))
                    names << groupName (*group) << " ";
            label->setText (names, juce::dontSendNotification);
        }
    }
}

void CKelvoGUI::refreshAllWidgets()
{
    refreshWanted = false;
    if (player == nullptr)
        return;
    // One pass through the guard: a load never starts halfway through.
    withEngine ([this] (MInstrument& engine) {
        showKnobsAndFaders (engine);
        showComboBoxes (engine);
        showButtons (engine);
        showInstrumentLabels (engine);
        showGroupLabels (engine);
    });
}

void CKelvoGUI::labelMouseDown (juce::Label& label, const juce::MouseEvent&)
{
    const int function = functionOf (label);
    if (function == instrumentNameLabel)
        showInstrumentMenu();
    else if (function == currentGroupLabel)
        showGroupMenu();
}

void CKelvoGUI::labelDoubleClicked (juce::Label& label, const juce::MouseEvent&)
{
    if (functionOf (label) == instrumentNameLabel)
        openInstrumentFile();
}

// On the thread that changed the keyboard state: the message thread, for keys
// played and for the host's notes alike; the note input plays only the first.
void CKelvoGUI::keyboardNoteOn (int midiChannel, int note, float velocity) { noteInput->keyboardNoteOn (midiChannel, note, velocity); }

void CKelvoGUI::keyboardNoteOff (int midiChannel, int note, float velocity) { noteInput->keyboardNoteOff (midiChannel, note, velocity); }
