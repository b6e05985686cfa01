// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one host block on the processor itself: an instrument of 64 voices
// loaded, no note, 512-frame blocks at 44.1 kHz on all sixteen pairs, meters on.
// Idle with the effects off and with every effect on; the references, measured
// in the same run, hand the main pair on one sample at a time and walk every
// voice at every sample (as before runs), and, with the effects on, run every
// stage on silence. At the end: microseconds per block, the ratio to the
// reference and the goal.
#include "bench/LoadedProcessor.h"
#include "bench/RecordingReporter.h"
#include "engine/MRecordAccess.h"
#include "processor/CKelvo.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/RenderSeam.h"
#include "tests/support/TestFiles.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace
{
using namespace testsupport;

constexpr double rate = 44100.0;
constexpr int blockSize = 512;
constexpr int voices = 64;

/** A processor that has loaded a small instrument of 64 voices, prepared as a host would. */
struct LoadedProcessor
{
    explicit LoadedProcessor (bool effectsOn)
    {
        auto file = embeddedInstrument ("Bench", 2);
        file.settings = instrumentRecord (false, true, voices);
        processor = benchsupport::openProcessorWith (folder, file);
        processor->prepareToPlay (rate, blockSize);

        if (effectsOn)
        {
            auto& s = processor->engine.settings;
            for (int32_t* flag : { &s.distortionEnable, &s.cabinetEnable, &s.delayEnable, &s.chorusEnable, &s.reverbEnable })
                mrecord::store (*flag, int32_t { 1 });
        }
        processor->engine.applySettings();   // before any block: handed over at once
        buffer.setSize (processor->getTotalNumOutputChannels(), blockSize);
    }

    void block()
    {
        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    TempFolder folder;
    std::unique_ptr<CKelvo> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

LoadedProcessor& effectsOff()
{
    static LoadedProcessor loaded (false);
    return loaded;
}

LoadedProcessor& effectsOn()
{
    static LoadedProcessor loaded (true);
    return loaded;
}

enum Path { runs = 0, runsWithoutSkipping, perSample };

void setPath (LoadedProcessor& loaded, int path)
{
    MRenderSeam::setSamplePerRun (loaded.processor->engine, path == perSample);
    MRenderSeam::setSkipSilentStages (loaded.processor->engine.getEffects(), path == runs);
}

void idleBlock (benchmark::State& state, LoadedProcessor& (*instance)(), int path)
{
    auto& loaded = instance();
    setPath (loaded, path);
    for (auto _ : state)
        loaded.block();
    setPath (loaded, runs);
    state.counters["blocks/s"] = benchmark::Counter (static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK_CAPTURE (idleBlock, effectsOff, effectsOff, runs)->Name ("IdleBlock")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (idleBlock, effectsOffPerSample, effectsOff, perSample)->Name ("IdleBlockPerSample")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (idleBlock, effectsOn, effectsOn, runs)->Name ("EffectsOnBlock")->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (idleBlock, effectsOnRunning, effectsOn, runsWithoutSkipping)
    ->Name ("EffectsOnBlockNoSkipping")
    ->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (idleBlock, effectsOnPerSample, effectsOn, perSample)
    ->Name ("EffectsOnBlockPerSample")
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    auto ratio = [&reporter] (const char* name, const char* reference, const char* goal) {
        const double us = reporter.time (name), base = reporter.time (reference);
        if (us <= 0.0 || base <= 0.0)
            return;
        std::printf ("%-26s %8.2f us per block  %6.3f x %-26s %s\n", name, us, us / base, reference, goal);
    };
    std::printf ("\n");
    ratio ("IdleBlock", "IdleBlockPerSample", "(goal: at most 10 us)");
    ratio ("EffectsOnBlock", "EffectsOnBlockPerSample", "(goal: at most 60 us)");
    ratio ("EffectsOnBlockNoSkipping", "EffectsOnBlockPerSample", "(every stage run on silence)");
    effectsOff().processor.reset();
    effectsOn().processor.reset();
    benchmark::Shutdown();
    return 0;
}
