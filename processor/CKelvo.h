// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/MInstrument.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The plug-in's audio processor: the object the host's VST2 wrapper creates.
    It owns the engine, offers the sixteen stereo output buses and hands host
    MIDI and audio blocks to the engine. */
class CKelvo : public juce::AudioProcessor
{
public:
    static constexpr int numOutputPairs = 16;

    CKelvo();
    ~CKelvo() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    static BusesProperties makeBuses();

    /** The sample engine; the window and the loaders use it directly. */
    MInstrument engine;

private:
    juce::String pluginName { "Ostrel_Pellmoor" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CKelvo)
};
