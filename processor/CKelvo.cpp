// SPDX-License-Identifier: GPL-3.0-or-later
#include "processor/CKelvo.h"

#include "platform/Files.h"

CKelvo::BusesProperties CKelvo::makeBuses()
{
    BusesProperties buses;
    buses.addBus (false, "Main", juce::AudioChannelSet::stereo(), true);
    for (int k = 1; k < numOutputPairs; ++k)
        buses.addBus (false, "Aux " + juce::String (k), juce::AudioChannelSet::stereo(), true);
    return buses;
}

CKelvo::CKelvo() : juce::AudioProcessor (makeBuses()) {}

CKelvo::~CKelvo() = default;

const juce::String CKelvo::getName() const { return pluginName; }

void CKelvo::prepareToPlay (double, int) {}

bool CKelvo::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.inputBuses.isEmpty())
        return false;
    for (const auto& bus : layouts.outputBuses)
        if (! bus.isDisabled() && bus != juce::AudioChannelSet::stereo())
            return false;
    return true;
}

void CKelvo::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Large instruments keep many sample files open while they stream.
    platform::raiseOpenFileLimit (2048);
    return new CKelvo();
}
