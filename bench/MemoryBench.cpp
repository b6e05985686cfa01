// SPDX-License-Identifier: GPL-3.0-or-later
// Heap memory of one plug-in instance, in bytes held once it is ready to play:
//   InstanceMemory   a CKelvo that has loaded a small embedded instrument (two
//                    groups, 8 voices, no streaming), prepared for a host rate
//                    and run for a few blocks (goal at 44.1 and 48 kHz: at most
//                    12 MB);
// and what its large parts hold, each made alone the same way:
//   EngineMemory     the engine with a small instrument of its own, prepared;
//   FreshEngine      the engine as constructed, before any instrument: its default
//                    pool of 32 disk-streaming voices with 44100-frame halves;
//   EffectsMemory    the effects block, prepared;
//   DelayMemory      the stereo delay, prepared;
//   CabinetUnit      one amp stage with its convolver (the block holds four);
//   ReverbMemory     the framework's reverb, prepared.
// The reference in the same run is the delay as it was before its lines followed
// the rate: two lines of 8 s at 192 kHz whatever the rate (12,288,000 bytes).
// Each figure is the growth of the process's heap (every thread) across
// construction; a first instance made and dropped beforehand keeps process-wide
// set-up (framework singletons, shared tables, the streaming thread) out of it.
#include "bench/LoadedProcessor.h"
#include "bench/RecordingReporter.h"
#include "effects/MAmpStage.h"
#include "effects/MEffects.h"
#include "effects/MStereoDelay.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "processor/CKelvo.h"
#include "tests/support/EngineFixtures.h"
#include "tests/support/HeapPeak.h"
#include "tests/support/InstrumentFiles.h"
#include "tests/support/TestFiles.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace testsupport;

constexpr int hostBlock = 512;
constexpr double goalBytes = 12.0 * 1024.0 * 1024.0;
constexpr double oldDelayBytes = 2.0 * 1536000.0 * sizeof (float);   // 8 s at 192 kHz, two lines

/** A processor that has loaded a small instrument and played a few blocks at a rate. */
struct ReadyInstance
{
    explicit ReadyInstance (double rate)
    {
        processor = benchsupport::openProcessorWith (folder, embeddedInstrument ("Small", 2));

        processor->prepareToPlay (rate, hostBlock);
        juce::AudioBuffer<float> buffer (32, hostBlock);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        for (int block = 0; block < 8; ++block)
        {
            processor->processBlock (buffer, midi);
            midi.clear();
        }
    }

    TempFolder folder;
    std::unique_ptr<CKelvo> processor;
};

/** The engine alone with one zone of a short sample, prepared for a rate. */
struct ReadyEngine
{
    explicit ReadyEngine (double rate)
    {
        setPool (instrument, 8, false);
        addWavZone (instrument, *instrument.getGroup (0), folder, "tone.wav", wavFormat (1, 16),
                    sineSamples (4410, 1, 441.0, 44100.0, 0.3, 16), plainZone);
        instrument.setSampleRate (static_cast<float> (rate));
    }

    TempFolder folder;
    MInstrument instrument;
};

/** The engine as constructed, prepared for a rate. */
struct FreshEngine
{
    explicit FreshEngine (double rate) { instrument.setSampleRate (static_cast<float> (rate)); }
    MInstrument instrument;
};

/** Bytes the heap grew by while `make` built something, kept until after the reading. */
void measure (benchmark::State& state, const std::function<std::shared_ptr<void> (double)>& make)
{
    const double rate = static_cast<double> (state.range (0));
    double bytes = 0.0;
    for (auto _ : state)
    {
        const auto before = static_cast<double> (HeapPeak::bytesInUse());
        auto kept = make (rate);
        bytes = static_cast<double> (HeapPeak::bytesInUse()) - before;
        state.PauseTiming();
        kept.reset();
        state.ResumeTiming();
    }
    state.counters["bytes"] = bytes;
    state.counters["megabytes"] = bytes / (1024.0 * 1024.0);
}

void instanceMemory (benchmark::State& state)
{
    measure (state, [] (double rate) { return std::make_shared<ReadyInstance> (rate); });
}

void engineMemory (benchmark::State& state)
{
    measure (state, [] (double rate) { return std::make_shared<ReadyEngine> (rate); });
}

void freshEngine (benchmark::State& state)
{
    measure (state, [] (double rate) { return std::make_shared<FreshEngine> (rate); });
}

void effectsMemory (benchmark::State& state)
{
    measure (state, [] (double rate) {
        auto fx = std::make_shared<MEffects>();
        fx->prepare (rate);
        return fx;
    });
}

void delayMemory (benchmark::State& state)
{
    measure (state, [] (double rate) {
        auto delay = std::make_shared<MStereoDelay>();
        delay->prepare (rate);
        return delay;
    });
}

void cabinetUnit (benchmark::State& state)
{
    measure (state, [] (double) { return std::make_shared<MAmpStage>(); });
}

void reverbMemory (benchmark::State& state)
{
    measure (state, [] (double rate) {
        auto reverb = std::make_shared<juce::Reverb>();
        reverb->setSampleRate (rate);
        return reverb;
    });
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    const std::vector<int64_t> rates { 44100, 48000, 96000, 192000 };
    // One measurement each: the figures are counts of bytes, not times.
    for (auto* b : { benchmark::RegisterBenchmark ("InstanceMemory", instanceMemory),
                     benchmark::RegisterBenchmark ("EngineMemory", engineMemory),
                     benchmark::RegisterBenchmark ("FreshEngine", freshEngine),
                     benchmark::RegisterBenchmark ("EffectsMemory", effectsMemory),
                     benchmark::RegisterBenchmark ("DelayMemory", delayMemory),
                     benchmark::RegisterBenchmark ("ReverbMemory", reverbMemory) })
        b->ArgName ("rate")->ArgsProduct ({ rates })->Iterations (1)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("CabinetUnit", cabinetUnit)->Arg (48000)->Iterations (1)->Unit (benchmark::kMillisecond);

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    // Process-wide set-up happens once, with the first instance: not in the figures.
    std::make_unique<ReadyInstance> (48000.0).reset();

    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto megabytes = [&reporter] (const std::string& name) { return reporter.counter (name, "bytes") / (1024.0 * 1024.0); };
    std::printf ("\nheap held, MB          44.1 kHz   48 kHz   96 kHz  192 kHz\n");
    for (const char* name : { "InstanceMemory", "EngineMemory", "FreshEngine", "EffectsMemory", "DelayMemory", "ReverbMemory" })
    {
        std::printf ("  %-18s", name);
        for (const int64_t rate : rates)
            std::printf (" %8.2f", megabytes (std::string (name) + "/rate:" + std::to_string (rate)));
        std::printf ("\n");
    }
    std::printf ("  %-18s %8.2f (any rate)\n", "CabinetUnit", megabytes ("CabinetUnit/48000"));
    for (const char* rate : { "44100", "48000" })
    {
        const double bytes = reporter.counter (std::string ("InstanceMemory/rate:") + rate, "bytes");
        if (bytes > 0.0)
            std::printf ("instance at %s Hz: %.2f MB, %s the goal of at most 12 MB\n", rate, bytes / (1024.0 * 1024.0),
                         bytes <= goalBytes ? "within" : "ABOVE");
    }
    const double delay48 = reporter.counter ("DelayMemory/rate:48000", "bytes");
    if (delay48 > 0.0)
        std::printf ("delay lines at 48 kHz: %.2f x smaller than the fixed 192 kHz lines (%.2f MB)\n",
                     oldDelayBytes / delay48, oldDelayBytes / (1024.0 * 1024.0));
    return 0;
}
