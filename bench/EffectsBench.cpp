// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the effects block per stereo sample, one sample per call as the render
// loop makes it: every stage on, and each stage alone. The reference, measured in
// the same run, is the cabinet's two convolvers alone (left and right, one sample
// each). At the end: nanoseconds per sample, the ratio to the reference and the
// share of one core at 48 kHz.
#include "effects/MAmpStage.h"
#include "effects/MEffects.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int samplesPerRound = 4096;   // noise buffer cycled through, as a block would be

enum Stages { all = 0, distortion, cabinet, delay, chorus, reverb, stageCount };

const char* stageName (int stage)
{
    switch (stage)
    {
        case all: return "every stage";
        case distortion: return "distortion";
        case cabinet: return "cabinet";
        case delay: return "delay";
        case chorus: return "chorus";
        default: return "reverb";
    }
}

MInstrumentSettings settingsFor (int stage)
{
    MInstrumentSettings s;
    std::memset (&s, 0, sizeof (s));
    resetEffectSettings (s);
    s.delayFeedback = 0.3f;
    s.distortionEnable = stage == all || stage == distortion;
    s.cabinetEnable = stage == all || stage == cabinet;
    s.delayEnable = stage == all || stage == delay;
    s.chorusEnable = stage == all || stage == chorus;
    s.reverbEnable = stage == all || stage == reverb;
    return s;
}

struct Noise
{
    float left[samplesPerRound], right[samplesPerRound];

    Noise()
    {
        uint32_t seed = 1;
        for (int i = 0; i < samplesPerRound; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            left[i] = static_cast<float> (static_cast<int32_t> (seed)) / 4294967296.0f;
            seed = seed * 1664525u + 1013904223u;
            right[i] = static_cast<float> (static_cast<int32_t> (seed)) / 4294967296.0f;
        }
    }
};

void effectsPerSample (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;   // as the host's audio thread runs
    const auto stage = static_cast<int> (state.range (0));
    auto fx = std::make_unique<MEffects>();
    fx->prepare (rate);
    MInstrumentSettings s = settingsFor (stage);
    fx->updateParameters (s);
    static const Noise noise;

    int i = 0;
    for (auto _ : state)
    {
        float l = noise.left[i], r = noise.right[i];
        fx->processSample (l, r);
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
        i = (i + 1) & (samplesPerRound - 1);
    }
    state.SetItemsProcessed (state.iterations());
}

void twoCabinetConvolvers (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    // The cabinet's own convolution, as the effects block builds it for each side.
    auto left = std::make_unique<MAmpStage>();
    auto right = std::make_unique<MAmpStage>();
    for (auto* cabinet : { left.get(), right.get() })
        cabinet->loadImpulseResponse();
    static const Noise noise;

    int i = 0;
    for (auto _ : state)
    {
        float l = noise.left[i], r = noise.right[i];
        left->processCabinet (l);
        right->processCabinet (r);
        benchmark::DoNotOptimize (l);
        benchmark::DoNotOptimize (r);
        i = (i + 1) & (samplesPerRound - 1);
    }
    state.SetItemsProcessed (state.iterations());
}

class EffectsReporter : public benchmark::ConsoleReporter
{
public:
    EffectsReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();   // in the run's unit: ns
    }

    std::map<std::string, double> nanoseconds;
};
} // namespace

BENCHMARK (effectsPerSample)->Name ("Effects")->DenseRange (0, stageCount - 1)->ArgName ("stage");
BENCHMARK (twoCabinetConvolvers)->Name ("TwoCabinetConvolvers");

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    EffectsReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const auto reference = reporter.nanoseconds.find ("TwoCabinetConvolvers");
    if (reference == reporter.nanoseconds.end())
        return 0;
    std::printf ("\nper stereo sample        ns     x two convolvers   share of one core at 48 kHz\n");
    std::printf ("%-18s %9.1f %12.2f %18.2f %%\n", "two convolvers", reference->second, 1.0,
                 reference->second * 48000.0 * 1e-7);
    for (int stage = 0; stage < stageCount; ++stage)
    {
        const auto it = reporter.nanoseconds.find ("Effects/stage:" + std::to_string (stage));
        if (it == reporter.nanoseconds.end())
            continue;
        std::printf ("%-18s %9.1f %12.2f %18.2f %%\n", stageName (stage), it->second, it->second / reference->second,
                     it->second * 48000.0 * 1e-7);
    }
    std::printf ("goal: every stage at most 1.25 x two convolvers\n");
    benchmark::Shutdown();
    return 0;
}
