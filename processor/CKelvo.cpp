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

void CKelvo::prepareToPlay (double sampleRate, int)
{
    engine.setSampleRate (static_cast<float> (sampleRate));
}

bool CKelvo::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! layouts.inputBuses.isEmpty())
        return false;
    for (const auto& bus : layouts.outputBuses)
        if (! bus.isDisabled() && bus != juce::AudioChannelSet::stereo())
            return false;
    return true;
}

void CKelvo::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    for (const auto metadata : midi)
    {
        if (metadata.numBytes < 1 || metadata.numBytes > 3)
            continue;   // system exclusive and longer messages mean nothing to the engine
        uint8_t bytes[3] = {};
        std::copy (metadata.data, metadata.data + metadata.numBytes, bytes);
        engine.queueRawMidi (bytes, metadata.samplePosition);
    }

    engine.render (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Large instruments keep many sample files open while they stream.
    platform::raiseOpenFileLimit (2048);
    return new CKelvo();
}
