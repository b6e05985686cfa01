// SPDX-License-Identifier: GPL-3.0-or-later
// The render loop with 64 and 256 sounding voices (master filter on, effects
// off) in 64-sample blocks, next to the bare cost of the same voices: their
// renderFrame called directly, sample by sample, in the loop's order. Both are
// counted per voice-sample; the closing lines print what the loop adds.
#include "engine/MGroup.h"
#include "engine/MInstrument.h"
#include "engine/MVoice.h"
#include "engine/MZone.h"
#include "bench/RecordingReporter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WavWriter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 64;
constexpr double benchRate = 44100.0;

// One instrument whose pool is all sounding: every voice plays a looping sine
// at its own pitch, so none ends and the read positions are fractional.
struct SoundingInstrument
{
    testsupport::TempFolder folder;
    MInstrument instrument;
    std::vector<std::vector<float>> buffers = std::vector<std::vector<float>> (2, std::vector<float> (blockSize));
    std::vector<float*> pointers { buffers[0].data(), buffers[1].data() };
    std::vector<MVoice*> voices;

    explicit SoundingInstrument (int count)
    {
        auto& s = instrument.settings;
        s.requestedPolyphony = count;
        s.requestedDiskStreaming = 0;
        instrument.applyPendingSettings();
        instrument.buildVoicePool();
        instrument.setSampleRate (static_cast<float> (benchRate));
        s.filterMode = 1;
        s.filterCutoff = 0.4f;
        instrument.applySettings();

        const std::string path = folder.file ("loop.wav");
        const uint64_t frames = 44100;
        testsupport::simpleWav (testsupport::wavFormat (1, 16), testsupport::sineSamples (frames, 1, 441.0, benchRate, 0.3, 16)).write (path);
        auto zone = std::make_unique<MZone> (&instrument, path, nullptr, 0);
        auto& z = zone->settings;
        z.rootKey = 60;
        z.keyLow = z.velocityLow = 0;
        z.keyHigh = z.velocityHigh = 127;
        z.loopMode = MZoneLoopMode::Loop;
        z.startFrame = 0;
        z.endFrame = frames - 1;
        z.loopStartFrame = 0;
        z.loopEndFrame = frames - 1;
        z.attackMs = 1.0f;
        z.releaseMs = 100.0f;
        zone->prepare();
        instrument.getGroup (0)->addZone (zone.release());

        for (int i = 0; i < count; ++i)
            instrument.queueMidi (0x90, 0, static_cast<uint8_t> (36 + i % 60), 100, 0);
        instrument.render (pointers.data(), 2, blockSize);
        for (int i = 0; i < instrument.getVoiceCount(); ++i)
            if (instrument.getVoice (i)->isActive())
                voices.push_back (instrument.getVoice (i));
    }
};

void countVoiceSamples (benchmark::State& state, const SoundingInstrument& rig)
{
    if (static_cast<int64_t> (rig.voices.size()) != state.range (0))
        state.SkipWithError ("not every voice is sounding");
    const double voiceSamples = static_cast<double> (state.iterations()) * static_cast<double> (state.range (0)) * blockSize;
    state.SetItemsProcessed (static_cast<int64_t> (voiceSamples));
    // The inverse of a rate of voice-samples per nanosecond: nanoseconds per
    // voice-sample (the console shows it with an "s" all the same).
    state.counters["ns_per_voice_sample"] = benchmark::Counter (voiceSamples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bareVoices (benchmark::State& state)
{
    SoundingInstrument rig (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        float sumLeft = 0.0f, sumRight = 0.0f;
        for (int i = 0; i < blockSize; ++i)
            for (auto* voice : rig.voices)
            {
                float left = 0.0f, right = 0.0f;
                if (voice->renderFrame (left, right))
                {
                    sumLeft += left;
                    sumRight += right;
                }
            }
        benchmark::DoNotOptimize (sumLeft);
        benchmark::DoNotOptimize (sumRight);
    }
    countVoiceSamples (state, rig);
}

void renderLoop (benchmark::State& state)
{
    SoundingInstrument rig (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        rig.instrument.render (rig.pointers.data(), 2, blockSize);
        benchmark::DoNotOptimize (rig.buffers[0].data());
    }
    countVoiceSamples (state, rig);
}

BENCHMARK (bareVoices)->Name ("BareVoices")->Arg (64)->Arg (256);
BENCHMARK (renderLoop)->Name ("RenderLoop")->Arg (64)->Arg (256);

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchsupport::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    for (const char* voices : { "64", "256" })
    {
        const double bare = reporter.counter (std::string ("BareVoices/") + voices, "ns_per_voice_sample");
        const double loop = reporter.counter (std::string ("RenderLoop/") + voices, "ns_per_voice_sample");
        if (bare > 0.0 && loop > 0.0)
            std::printf ("%s voices: render loop %.2f ns per voice-sample, bare voices %.2f ns: the loop adds %.0f%%\n", voices,
                         loop, bare, (loop / bare - 1.0) * 100.0);
    }
    benchmark::Shutdown();
    return 0;
}
