// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the effects block per stereo sample, one sample per call as the render
// loop makes it: every stage on, and each stage alone. The reference, measured in
// the same run, is the cabinet's two convolvers alone (left and right, one sample
// each). At the end: nanoseconds per sample, the ratio to the reference and the
// share of one core at 48 kHz.
// And the block of 512 samples in which every stage is switched off (each fades
// out, and once silent its lines, filters and convolvers are emptied) beside a
// block with every stage on, at 48 and 192 kHz: emptying must cost no spike.
#include "effects/MAmpStage.h"
#include "effects/MEffects.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
    const std::vector<float> response = MAmpStage::impulseResponseAt (rate);
    for (auto* cabinet : { left.get(), right.get() })
        cabinet->loadImpulseResponse (rate, response);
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

/** One block of 512 samples with every stage on (off 0), or the block in which
    every stage, switched off a few blocks before, ends its fade and is emptied
    (off 1); the stages have played noise for a while. */
void switchBlock (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const auto blockRate = static_cast<double> (state.range (0));
    const bool switchedOff = state.range (1) != 0;
    constexpr int block = 512;
    auto fx = std::make_unique<MEffects>();
    fx->prepare (blockRate);
    MInstrumentSettings on = settingsFor (all);
    MInstrumentSettings off = settingsFor (all);
    off.distortionEnable = off.cabinetEnable = off.delayEnable = off.chorusEnable = off.reverbEnable = 0;
    static const Noise noise;
    float left[block], right[block];
    const auto fill = [&] {
        std::copy_n (noise.left, block, left);
        std::copy_n (noise.right, block, right);
    };

    for (auto _ : state)
    {
        state.PauseTiming();
        fx->updateParameters (on);
        for (int k = 0; k < 4; ++k)   // on, its switch settled, sounding
        {
            fill();
            fx->processRun (left, right, block);
        }
        if (switchedOff)
            fx->updateParameters (off);
        // The fades end in the block timed below.
        const auto fade = static_cast<int> (MEffects::switchSeconds * blockRate);
        for (int done = block; done < fade; done += block)
        {
            fill();
            fx->processRun (left, right, block);
        }
        fill();
        state.ResumeTiming();
        fx->processRun (left, right, block);
        benchmark::DoNotOptimize (left);
    }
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
BENCHMARK (switchBlock)->Name ("SwitchBlock")->ArgsProduct ({ { 48000, 192000 }, { 0, 1 } })->ArgNames ({ "rate", "off" })
    ->Unit (benchmark::kMicrosecond);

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

    for (const char* blockRate : { "48000", "192000" })
    {
        const auto steady = reporter.nanoseconds.find (std::string ("SwitchBlock/rate:") + blockRate + "/off:0");
        const auto off = reporter.nanoseconds.find (std::string ("SwitchBlock/rate:") + blockRate + "/off:1");
        if (steady != reporter.nanoseconds.end() && off != reporter.nanoseconds.end())
            std::printf ("512 samples at %s Hz: every stage on %.1f us, every stage switched off and emptied %.1f us (%.2f x)\n",
                         blockRate, steady->second, off->second, off->second / steady->second);
    }
    benchmark::Shutdown();
    return 0;
}
