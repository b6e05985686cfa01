// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one voice for one sample (MVoice::renderFrame), for each
// interpolation, with the zone in memory and streamed from disk, at 64 and 256
// sounding voices. Streamed voices have their refills served between blocks,
// outside the timed region, as the streaming thread would do beside the audio.
// At the end: nanoseconds per voice-sample and the streamed/memory ratios.
#include "engine/MDSVoice.h"
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MStreamThread.h"
#include "engine/MVoice.h"
#include "tests/support/EngineFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

namespace
{
constexpr int blockSize = 64;
constexpr double rate = 44100.0;

struct VoiceRig
{
    testsupport::TempFolder folder;
    MInstrument instrument;

    VoiceRig (int voices, bool streaming, int interpolation)
    {
        testsupport::setPool (instrument, voices, streaming, true, 44100);
        instrument.setSampleRate (static_cast<float> (rate));
        instrument.settings.interpolation = interpolation;
        MGroup* group = instrument.getGroup (0);
        const auto frames = static_cast<uint64_t> (rate * 4.0);
        // A looped stereo sample, so every voice keeps sounding for the whole run.
        MZone* zone = testsupport::addWavZone (instrument, *group, folder, "tone.wav", testsupport::wavFormat (2, 16),
                                               testsupport::sineSamples (frames, 2, 220.0, rate, 0.5, 16),
                                               [frames] (MZoneSettings& s) {
                                                   s.loopMode = MZoneLoopMode::Loop;
                                                   s.loopStartFrame = 1000;
                                                   s.loopEndFrame = frames - 1000;
                                               });
        for (int v = 0; v < voices; ++v)
        {
            // Notes off the root key: every read position is fractional.
            instrument.getVoice (v)->startNote (zone, static_cast<uint8_t> (61 + v % 11), 100, 0);
        }
        mstream::runSweepNow();
    }
};

void voiceRender (benchmark::State& state)
{
    const auto interpolation = static_cast<int> (state.range (0));
    const bool streaming = state.range (1) != 0;
    const auto voices = static_cast<int> (state.range (2));
    VoiceRig rig (voices, streaming, interpolation);

    float sum = 0.0f;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
            for (int v = 0; v < voices; ++v)
            {
                float l = 0.0f, r = 0.0f;
                rig.instrument.getVoice (v)->renderFrame (l, r);
                sum += l + r;
            }
        if (streaming)
        {
            state.PauseTiming();
            mstream::runSweepNow();
            state.ResumeTiming();
        }
    }
    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (static_cast<int64_t> (state.iterations()) * voices * blockSize);
    state.counters["ns_per_voice_sample"] = benchmark::Counter (
        static_cast<double> (state.iterations()) * voices * blockSize,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const char* interpolationName (int mode)
{
    switch (mode)
    {
        case 0: return "linear";
        case 1: return "cubic";
        default: return "optimal";
    }
}

class VoiceReporter : public benchmark::ConsoleReporter
{
public:
    VoiceReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const Run& run : runs)
            if (auto it = run.counters.find ("ns_per_voice_sample"); it != run.counters.end())
                nanoseconds[run.benchmark_name()] = it->second.value * 1e9;
    }

    std::map<std::string, double> nanoseconds;
};

std::string runName (int interpolation, int streaming, int voices)
{
    return "VoiceRender/" + std::to_string (interpolation) + "/" + std::to_string (streaming) + "/" + std::to_string (voices);
}
} // namespace

BENCHMARK (voiceRender)
    ->Name ("VoiceRender")
    ->ArgsProduct ({ { 0, 1, 2 }, { 0, 1 }, { 64, 256 } })
    ->ArgNames ({ "", "", "" })
    ->Unit (benchmark::kMicrosecond);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    VoiceReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    std::printf ("\nns per voice-sample   memory   streamed   streamed/memory\n");
    for (int voices : { 64, 256 })
        for (int mode : { 0, 1, 2 })
        {
            const auto memory = reporter.nanoseconds.find (runName (mode, 0, voices));
            const auto streamed = reporter.nanoseconds.find (runName (mode, 1, voices));
            if (memory == reporter.nanoseconds.end() || streamed == reporter.nanoseconds.end())
                continue;
            std::printf ("%3d voices %-8s %8.2f %10.2f %12.2f\n", voices, interpolationName (mode), memory->second,
                         streamed->second, streamed->second / memory->second);
        }
    benchmark::Shutdown();
    return 0;
}
